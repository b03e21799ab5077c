/*
 * Drives ClusterSim inside the test process through real loopback connections made by SimClient.
 * Most tests share a fixture whose cluster echoes two request types. A test sends frames, checks
 * what comes back, and then compares it with what the cluster recorded about the same request.
 * Handlers, scripted faults and records belong to one cluster object and stay until they are
 * replaced or cleared, so tests that loop over cases clear them between rounds. The tests at the
 * end build clusters of their own to cover several roles, servers and handler tables.
 */
#include "cluster-sim/ClusterSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SimClient.h"
#include "SimTestMessages.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/channel/ChannelMsgs.h"
#include "net/sock/SocketExceptions.h"

namespace {

using namespace std::chrono_literals;
using sim::ClusterSim;
using sim::SimFault;
using sim::SimRequest;
using sim::SimRole;
using simtest::Answer;
using simtest::OtherMsg;
using simtest::OtherRespMsg;
using simtest::PingMsg;
using simtest::PingRespMsg;
using simtest::SimClient;

// The number of the ping request; its answer is 2002. The cluster's texts call this type MkDir and
// 2007 UnlinkFile, as the test of unanswered requests shows.
constexpr uint16_t kPing = 2001;
constexpr uint16_t kOther = 2007;

// The answer every handler of these tests gives: the request's text and
// number, so that a mixed-up answer shows.
template <typename Resp>
std::unique_ptr<NetMessage> Echo(const SimRequest& req) {
  auto resp = std::make_unique<Resp>();
  const auto* ping = req.As<PingMsg>();
  // The name "alpha" with value 41 gives "alpha/41".
  resp->echo = ping->name + "/" + std::to_string(ping->value);
  return resp;
}

// Gives each test a fresh cluster listening as mds, with echo handlers for both request types.
// Records and faults therefore do not leak from one test to the next.
class ClusterSimTest : public testing::Test {
 protected:
  ClusterSimTest() : cluster_(ClusterSim::Options{&simtest::CreateSimTestMessage, 2000}) {
    // Handlers are set before Listen opens the port, so that even the first request finds them.
    cluster_.SetHandler(kPing, &Echo<PingRespMsg>);
    cluster_.SetHandler(kOther, &Echo<OtherRespMsg>);
    port_ = cluster_.Listen(SimRole::kMds);
  }

  static PingMsg Ping(uint32_t value, std::string name) {
    PingMsg msg;
    msg.value = value;
    msg.name = std::move(name);
    return msg;
  }

  ClusterSim cluster_;
  uint16_t port_ = 0;
};

TEST_F(ClusterSimTest, RequestGetsItsTypedAnswerAndIsRecorded) {
  SimClient client(port_);
  PingMsg ping = Ping(41, "alpha");
  // Taken before the send and again after the answer, so the two moments enclose the arrival time
  // that the cluster must have stamped.
  const auto before_send = std::chrono::steady_clock::now();
  // Send returns the bytes it put on the wire; the record must hold exactly the same ones.
  std::vector<char> sent = client.Send(ping, 77);

  Answer answer = client.Receive();
  const auto after_answer = std::chrono::steady_clock::now();
  ASSERT_EQ(answer.kind, Answer::Kind::kMessage);
  ASSERT_NE(answer.As<PingRespMsg>(), nullptr) << answer.msg->msg_type;
  EXPECT_EQ(answer.msg->msg_type, 2002);
  // The client's number comes back in the answer, which lets a caller match answers to requests.
  EXPECT_EQ(answer.msg->sequence, 77u);
  EXPECT_EQ(answer.As<PingRespMsg>()->echo, "alpha/41");

  auto requests = cluster_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const SimRequest& req = *requests[0];
  EXPECT_EQ(req.msg_type, kPing);
  EXPECT_EQ(req.sequence, 77u);
  EXPECT_EQ(req.role, SimRole::kMds);
  EXPECT_EQ(req.peer, client.LocalEndpoint());
  EXPECT_EQ(req.fault, SimFault::Kind::kNone);
  EXPECT_EQ(req.frame, sent);
  // Stamped as it arrived, between the send and the answer.
  EXPECT_GE(req.received, before_send);
  EXPECT_LE(req.received, after_answer);
  ASSERT_NE(req.As<PingMsg>(), nullptr);
  EXPECT_EQ(req.As<PingMsg>()->value, 41u);
  EXPECT_EQ(req.As<PingMsg>()->name, "alpha");
  EXPECT_TRUE(cluster_.UnexpectedTypes().empty());
}

// Set-up messages get a record but no reply, and they do not count as unexpected types either. A
// client that waited for a reply to one of them would hang.
TEST_F(ClusterSimTest, ChannelSetUpFramesAreRecordedAndNeverAnswered) {
  SimClient client(port_);
  AuthenticateChannelMsg auth(0x1122334455667788);
  SetChannelDirectMsg indirect(0);
  // The four bytes between the two sizes are the difference between a 64-bit and a 32-bit value.
  EXPECT_EQ(client.Send(auth).size(), 48u);
  EXPECT_EQ(client.Send(indirect).size(), 44u);
  PeerInfoMsg peer_info(NODETYPE_Agent, 2);
  client.Send(peer_info);
  PingMsg ping = Ping(1, "first");
  client.Send(ping, 5);

  // The first frame back answers the request: nothing came for the set-up.
  Answer answer = client.Receive();
  ASSERT_EQ(answer.kind, Answer::Kind::kMessage);
  EXPECT_EQ(answer.msg->msg_type, 2002);
  EXPECT_EQ(answer.msg->sequence, 5u);
  // A short extra wait shows that no late reply to the set-up frames follows the answer.
  EXPECT_EQ(client.Receive(200).kind, Answer::Kind::kTimeout);

  auto requests = cluster_.Requests();
  // Three set-up frames and the ping, kept in the order they were sent.
  ASSERT_EQ(requests.size(), 4u);
  ASSERT_NE(requests[0]->As<AuthenticateChannelMsg>(), nullptr);
  EXPECT_EQ(requests[0]->As<AuthenticateChannelMsg>()->int64_value, 0x1122334455667788);
  ASSERT_NE(requests[1]->As<SetChannelDirectMsg>(), nullptr);
  EXPECT_EQ(requests[1]->As<SetChannelDirectMsg>()->int_value, 0);
  ASSERT_NE(requests[2]->As<PeerInfoMsg>(), nullptr);
  EXPECT_EQ(requests[2]->As<PeerInfoMsg>()->node_type, static_cast<uint32_t>(NODETYPE_Agent));
  EXPECT_EQ(requests[2]->As<PeerInfoMsg>()->node_id, 2u);
  EXPECT_EQ(requests[3]->msg_type, kPing);
  // All frames of one connection share its id.
  EXPECT_EQ(requests[0]->conn_id, requests[3]->conn_id);
  EXPECT_TRUE(cluster_.UnexpectedTypes().empty());
}

// A take hands over the requests since the last one and forgets them, so
// that a reader going forward (the process's request log) keeps no history.
TEST_F(ClusterSimTest, ATakeHandsOverTheRequestsSinceTheLastOne) {
  SimClient client(port_);
  for (uint32_t round = 1; round <= 2; ++round) {
    PingMsg ping = Ping(round, "take");
    client.Send(ping, round);
    ASSERT_EQ(client.Receive().kind, Answer::Kind::kMessage);
    // Exactly one record per round: the second take must not return the first request again.
    std::vector<sim::SimRequestPtr> taken = cluster_.TakeRequests();
    ASSERT_EQ(taken.size(), 1u) << round;
    EXPECT_EQ(taken[0]->sequence, round);
    EXPECT_TRUE(cluster_.Requests().empty());
  }
}

// Requests the cluster cannot answer get the control response with the
// unhandled code and are listed as unexpected; the frame is kept either way.
TEST_F(ClusterSimTest, UnansweredRequestsGetTheControlResponse) {
  struct Case {
    const char* what;
    std::vector<char> frame;
    uint16_t type;
    bool decoded;
    std::string details;
  };
  // Without its handler this type still decodes, which separates a missing handler from a frame
  // that cannot be read.
  cluster_.ClearHandler(kOther);
  OtherMsg other;
  other.name = "x";
  std::vector<char> truncated = MsgLib::CreateMsgBuf(Ping(3, "long enough name"));
  // Keeps the header and two bytes of payload, too little for the fields of a ping. The size is
  // then written to byte 0, so that the frame states the length it really has and is treated as
  // complete.
  truncated.resize(kNetMessageHeaderSize + 2);
  truncated[0] = static_cast<char>(truncated.size());
  SimpleMsg unknown(1234);
  const Case cases[] = {
      {"no handler", MsgLib::CreateMsgBuf(other), kOther, true, "No handler for UnlinkFile"},
      {"payload cut short", truncated, kPing, false, "Undecodable request MkDir"},
      {"type of no catalogue row", MsgLib::CreateMsgBuf(unknown), 1234, false, "Undecodable request 1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Records add up over the life of the cluster. Clearing them lets each row expect exactly one
    // request and one unexpected type.
    cluster_.ClearRecords();
    SimClient client(port_);
    client.SendBytes(c.frame);
    Answer answer = client.Receive();
    ASSERT_EQ(answer.kind, Answer::Kind::kMessage);
    const auto* control = answer.As<SpecialRespMsg>();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->int_value, sim::kSimUnhandledCode);
    EXPECT_EQ(control->text_value.View(), c.details);
    EXPECT_EQ(cluster_.UnexpectedTypes(), std::vector<uint16_t>{c.type});
    auto requests = cluster_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->msg_type, c.type);
    // A request that could not be decoded is recorded with a null message, so readers must check
    // it and use the type and the frame instead.
    EXPECT_EQ(requests[0]->msg != nullptr, c.decoded);
    EXPECT_EQ(requests[0]->frame, c.frame);
  }
}

// No request class decodes the OSD-state frame; the stand-in answers it
// with the result the test set for the address the connection reached.
TEST_F(ClusterSimTest, AnOsdStateFrameGetsTheResultSetForTheAddressItReached) {
  SimpleMsg osd_state(sim::kSimOsdStateReqType);
  // Zero comes first, while no result has been set, and shows the default answer. The 5 set in the
  // second round stays in the cluster.
  for (int32_t result : {0, 5}) {
    SCOPED_TRACE(result);
    if (result != 0) cluster_.SetOsdStateResult("127.0.0.1", result);
    cluster_.ClearRecords();
    SimClient client(port_);
    client.Send(osd_state);
    Answer answer = client.Receive();
    ASSERT_EQ(answer.kind, Answer::Kind::kMessage);
    const auto* resp = answer.As<ChangeOsdConsistencyStatesRespMsg>();
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->int_value, result);
    auto requests = cluster_.Requests(sim::kSimOsdStateReqType);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->local_ip, "127.0.0.1");
    // The type has no request class, yet it must not be listed as unexpected.
    EXPECT_TRUE(cluster_.UnexpectedTypes().empty());
  }
}

TEST_F(ClusterSimTest, ThrowingHandlerIsAnsweredWithTheControlResponse) {
  // Replaces the echo handler from the fixture. The exception must not escape from the cluster:
  // its text goes into the answer, and the client gets a reply to its own sequence number.
  cluster_.SetHandler(kPing, [](const SimRequest&) -> std::unique_ptr<NetMessage> { throw std::runtime_error("boom"); });
  SimClient client(port_);
  PingMsg ping = Ping(1, "a");
  client.Send(ping, 9);
  Answer answer = client.Receive();
  ASSERT_NE(answer.As<SpecialRespMsg>(), nullptr);
  EXPECT_EQ(answer.msg->sequence, 9u);
  EXPECT_EQ(answer.As<SpecialRespMsg>()->text_value.View(), "Handler failed: boom");
}

// What a client sees for one request.
enum class Seen { kAnswer, kLate, kSilent, kClosed, kControl };

// What one request of a case should meet. The code is compared for control responses only.
struct Expect {
  Seen seen;
  int32_t code = 0;  // kControl
};

// One scripted fault and the outcome of each request sent under it, in order. The length of
// per_request decides how many requests are sent.
struct FaultCase {
  const char* what;
  // Scripted on kOther when not global and other_type is set, else on kPing.
  SimFault fault;
  // When true, the fault applies to all types and other_type is not looked at.
  bool global;
  bool other_type;
  std::vector<Expect> per_request;
  // A second fault, set globally, to show which one wins.
  std::optional<SimFault> also_global = std::nullopt;
};

// Translates what the client saw into the fault kind the cluster should have recorded, so both
// sides are checked from one expectation.
SimFault::Kind RecordedKind(Seen seen) {
  switch (seen) {
    case Seen::kAnswer:
      return SimFault::Kind::kNone;
    case Seen::kLate:
      return SimFault::Kind::kDelay;
    case Seen::kSilent:
      return SimFault::Kind::kNoAnswer;
    case Seen::kClosed:
      return SimFault::Kind::kClose;
    case Seen::kControl:
      return SimFault::Kind::kControl;
  }
  // Reached only by a value outside the enum, and keeps every path returning something.
  return SimFault::Kind::kNone;
}

// A count in a fault limits how many requests it hits. With Close(1), request 0 loses its
// connection and request 1 is answered; with Control(0, "later", 2), requests 0 and 1 get the
// control response and request 2 the echo. A fault without a count goes on for every request of
// its case.
TEST_F(ClusterSimTest, ScriptedFaultsHitTheirRequestsThenWearOff) {
  const FaultCase cases[] = {
      {"answer late", SimFault::Delay(400), false, false, {{Seen::kLate}, {Seen::kLate}}},
      {"never answer once", SimFault::NoAnswer(1), false, false, {{Seen::kSilent}, {Seen::kAnswer}}},
      {"close every connection", SimFault::Close(), true, false, {{Seen::kClosed}, {Seen::kClosed}}},
      {"close once, then answer", SimFault::Close(1), false, false, {{Seen::kClosed}, {Seen::kAnswer}}},
      {"control response", SimFault::Control(3, "not the master"), false, false,
       {{Seen::kControl, 3}, {Seen::kControl, 3}}},
      {"fail twice, then succeed", SimFault::Control(0, "later", 2), true, false,
       {{Seen::kControl, 0}, {Seen::kControl, 0}, {Seen::kAnswer}}},
      {"another type's fault spares this one", SimFault::Close(), false, true, {{Seen::kAnswer}, {Seen::kAnswer}}},
      {"own type's fault before the global one", SimFault::Control(4, "busy"), false, false,
       {{Seen::kControl, 4}, {Seen::kControl, 4}}, SimFault::Close()},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults without a count never wear off, so without this they would reach into the next case.
    cluster_.ClearFaults();
    cluster_.ClearRecords();
    if (c.global)
      cluster_.SetGlobalFault(c.fault);
    else
      cluster_.SetFault(c.other_type ? kOther : kPing, c.fault);
    // Set after the type's own fault, so the case shows that the specific fault wins whichever was
    // set last.
    if (c.also_global) cluster_.SetGlobalFault(*c.also_global);

    SimClient client(port_);
    for (size_t i = 0; i < c.per_request.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const Expect& expect = c.per_request[i];
      PingMsg ping = Ping(static_cast<uint32_t>(i), "req");
      client.Send(ping, 100 + i);
      // The wait depends on the outcome. A late answer must not be there after 100 ms, well below
      // its 400 ms delay; silence is accepted after 300 ms; anything else may take up to 5 s.
      Answer answer = client.Receive(expect.seen == Seen::kLate ? 100 : (expect.seen == Seen::kSilent ? 300 : 5000));
      switch (expect.seen) {
        case Seen::kAnswer:
          ASSERT_NE(answer.As<PingRespMsg>(), nullptr);
          EXPECT_EQ(answer.As<PingRespMsg>()->echo, "req/" + std::to_string(i));
          break;
        case Seen::kLate:
          ASSERT_EQ(answer.kind, Answer::Kind::kTimeout);
          // The second, longer wait picks up the delayed answer, which also leaves the connection
          // empty for the next request.
          answer = client.Receive(5000);
          ASSERT_NE(answer.As<PingRespMsg>(), nullptr);
          break;
        case Seen::kSilent:
          ASSERT_EQ(answer.kind, Answer::Kind::kTimeout);
          break;
        case Seen::kClosed:
          ASSERT_EQ(answer.kind, Answer::Kind::kClosed);
          // The old connection is gone, so the next request of the case needs a new one.
          client.Connect(port_);
          break;
        case Seen::kControl:
          ASSERT_NE(answer.As<SpecialRespMsg>(), nullptr);
          EXPECT_EQ(answer.As<SpecialRespMsg>()->int_value, expect.code);
          EXPECT_FALSE(answer.As<SpecialRespMsg>()->text_value.View().empty());
          break;
      }
      // Timeouts and closed connections carry no message, so there is no sequence number to
      // compare.
      if (answer.msg) {
        EXPECT_EQ(answer.msg->sequence, 100 + i);
      }
      // The index picks the i-th ping since the records were cleared, even if earlier ones met a
      // fault. Requests are recorded whether or not they were answered.
      auto recorded = cluster_.WaitForRequest(kPing, 5s, i);
      ASSERT_NE(recorded, nullptr);
      EXPECT_EQ(recorded->fault, RecordedKind(expect.seen));
    }
  }
}

TEST_F(ClusterSimTest, ControlFaultCarriesItsDetails) {
  cluster_.SetFault(kPing, SimFault::Control(3, "mgr 2 is the master"));
  SimClient client(port_);
  PingMsg ping = Ping(1, "a");
  client.Send(ping);
  Answer answer = client.Receive();
  ASSERT_NE(answer.As<SpecialRespMsg>(), nullptr);
  EXPECT_EQ(answer.As<SpecialRespMsg>()->text_value.View(), "mgr 2 is the master");
}

// Both waits give up after their limit, one with false and the other with null, so a test fails
// instead of hanging when a request does not come.
TEST_F(ClusterSimTest, WaitsForRecordsAreBounded) {
  EXPECT_FALSE(cluster_.WaitForRequests(1, 50ms));
  EXPECT_EQ(cluster_.WaitForRequest(kPing, 50ms), nullptr);

  SimClient client(port_);
  PingMsg first = Ping(1, "one");
  PingMsg second = Ping(2, "two");
  client.Send(first);
  client.Send(second);
  // The last argument skips that many matches: 1 asks for the second ping, so the wait must not be
  // content with the first.
  auto later = cluster_.WaitForRequest(kPing, 5s, 1);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->As<PingMsg>()->name, "two");
  EXPECT_TRUE(cluster_.WaitForRequests(2, 5s));
  EXPECT_EQ(cluster_.Requests(kPing).size(), 2u);
  EXPECT_TRUE(cluster_.Requests(kOther).empty());
}

TEST_F(ClusterSimTest, StopEndsPendingAnswersAndConnections) {
  // Ten minutes, far beyond any wait in this test, so the answer is certainly still pending when
  // Stop is called.
  cluster_.SetFault(kPing, SimFault::Delay(600000));
  SimClient client(port_);
  SimClient idle(port_);
  PingMsg ping = Ping(1, "a");
  client.Send(ping);
  // Without this wait Stop might run before the request has arrived, and no pending answer would
  // be tested.
  ASSERT_NE(cluster_.WaitForRequest(kPing, 5s), nullptr);

  EXPECT_TRUE(cluster_.Stop());
  EXPECT_EQ(client.Receive().kind, Answer::Kind::kClosed);
  EXPECT_EQ(idle.Receive().kind, Answer::Kind::kClosed);
  // A stopped cluster reports port 0 for its roles but keeps its records for later checks.
  EXPECT_EQ(cluster_.Port(SimRole::kMds), 0);
  EXPECT_EQ(cluster_.Requests().size(), 1u);
}

TEST(ClusterSimRolesTest, EachRoleListensOnItsOwnPortAndIsRecorded) {
  ClusterSim cluster(ClusterSim::Options{&simtest::CreateSimTestMessage, 2000});
  cluster.SetHandler(kPing, &Echo<PingRespMsg>);
  std::map<SimRole, uint16_t> ports;
  for (SimRole role : sim::kAllRoles) ports[role] = cluster.Listen(role);
  EXPECT_NE(ports[SimRole::kMgr], ports[SimRole::kMds]);
  EXPECT_NE(ports[SimRole::kMds], ports[SimRole::kOss]);
  // Each role can be opened once through Listen; a second call is an error, not another port.
  EXPECT_THROW(cluster.Listen(SimRole::kOss), std::invalid_argument);

  for (SimRole role : sim::kAllRoles) {
    SCOPED_TRACE(sim::SimRoleToStr(role));
    EXPECT_EQ(cluster.Port(role), ports[role]);
    SimClient client(ports[role]);
    PingMsg ping;
    // The role's name travels as the message, so each record can be compared with the role that
    // the cluster noted for it.
    ping.name = sim::SimRoleToStr(role);
    client.Send(ping);
    ASSERT_NE(client.Receive().As<PingRespMsg>(), nullptr);
  }
  auto requests = cluster.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& req : requests) EXPECT_EQ(sim::SimRoleToStr(req->role), req->As<PingMsg>()->name);
  EXPECT_EQ(cluster.ConnectionCount(), 3u);

  // A port that is taken cannot be bound twice.
  ClusterSim second;
  // Asks for a fixed port that the first cluster still holds, so the failure comes from the socket
  // and not from the check on roles.
  EXPECT_THROW(second.Listen(SimRole::kMgr, ports[SimRole::kMgr]), SocketException);
}

// Several servers can stand behind one role, each with its own port, next to the shared port of
// the role. Asking again for server 11 returns the same port, so callers need not remember it.
TEST(ClusterSimServersTest, EachServerOfARoleGetsAPortOfItsOwn) {
  ClusterSim cluster(ClusterSim::Options{&simtest::CreateSimTestMessage, 2000});
  cluster.SetHandler(kPing, &Echo<PingRespMsg>);
  const uint16_t shared = cluster.Listen(SimRole::kMds);
  const uint16_t first = cluster.ListenAsServer(SimRole::kMds, 11);
  const uint16_t second = cluster.ListenAsServer(SimRole::kMds, 12);
  EXPECT_EQ(cluster.ListenAsServer(SimRole::kMds, 11), first) << "made once per server";
  EXPECT_NE(first, second);
  EXPECT_NE(first, shared);
  EXPECT_EQ(cluster.Port(SimRole::kMds), shared);

  for (uint16_t port : {first, second, shared}) {
    SimClient client(port);
    PingMsg ping;
    ping.name = "mds";
    client.Send(ping);
    ASSERT_NE(client.Receive().As<PingRespMsg>(), nullptr) << port;
  }
  std::vector<uint16_t> reached;
  // Each request was answered before the next one was sent, so the records follow the order of the
  // loop. The role is the same for all three; only the local port tells the servers apart.
  for (const auto& req : cluster.Requests(kPing)) {
    EXPECT_EQ(req->role, SimRole::kMds);
    reached.push_back(req->local_port);
  }
  EXPECT_EQ(reached, (std::vector<uint16_t>{first, second, shared}));

  EXPECT_TRUE(cluster.Stop());
  EXPECT_THROW(SimClient late(first), SocketException) << "the server's listener ends with the cluster";
}

// Two tables answer different forms of one request type, whichever of them
// is installed first; a form neither takes is answered as unhandled.
TEST(ClusterSimServersTest, FormsOfOneTypeGoToTheirOwnTables) {
  for (bool odd_first : {true, false}) {
    // A new cluster per round, since the handlers of the first order would otherwise still be
    // installed in the second.
    ClusterSim cluster(ClusterSim::Options{&simtest::CreateSimTestMessage, 2000});
    auto install = [&cluster](bool odd) {
      // The first function decides whether this table takes the request and the second builds the
      // answer. Both copy odd, because they run long after install has returned.
      cluster.SetHandlerFor(
          kPing, [odd](const SimRequest& req) { return req.As<PingMsg>()->value % 2 == (odd ? 1u : 0u); },
          [odd](const SimRequest& req) {
            auto resp = std::make_unique<PingRespMsg>();
            resp->echo = std::string(odd ? "odd" : "even") + "/" + std::to_string(req.As<PingMsg>()->value);
            return resp;
          });
    };
    install(odd_first);
    install(!odd_first);
    SimClient client(cluster.Listen(SimRole::kMgr));
    // Value 3 must come back as "odd/3" and 4 as "even/4", in both orders of installation.
    for (uint32_t value : {3u, 4u}) {
      PingMsg ping;
      ping.value = value;
      client.Send(ping);
      Answer answer = client.Receive();
      ASSERT_NE(answer.As<PingRespMsg>(), nullptr);
      EXPECT_EQ(answer.As<PingRespMsg>()->echo, (value % 2 ? "odd/" : "even/") + std::to_string(value));
    }
  }
  ClusterSim lonely(ClusterSim::Options{&simtest::CreateSimTestMessage, 2000});
  // The only table refuses each form, so the request ends in the control response although its
  // type has a handler.
  lonely.SetHandlerFor(kPing, [](const SimRequest&) { return false; }, &Echo<PingRespMsg>);
  SimClient client(lonely.Listen(SimRole::kMgr));
  PingMsg ping;
  client.Send(ping);
  EXPECT_NE(client.Receive().As<SpecialRespMsg>(), nullptr);
}

// Each role's text must lead back to the same role, and unknown or empty text gives no value
// instead of a default role.
TEST(SimRoleTest, TextsRoundTrip) {
  for (SimRole role : sim::kAllRoles) EXPECT_EQ(sim::SimRoleFromStr(sim::SimRoleToStr(role)), role);
  EXPECT_FALSE(sim::SimRoleFromStr("client").has_value());
  EXPECT_FALSE(sim::SimRoleFromStr("").has_value());
}

}  // namespace
