// The request exchange against the stand-in cluster: typed answers, each
// failure class with its result code, the resend, what becomes of the
// connection, and the master mark of management nodes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RpcTestSupport.h"
#include "cluster-sim/ClusterSim.h"
#include "net/rpc/MsgLib.h"
#include "net/sock/SocketTestSupport.h"
#include "nodes/ExchangeRegistry.h"
#include "support/WaitUntil.h"

namespace msg_lib_test {
namespace {

using namespace std::chrono_literals;
using rpctest::EchoMsg;
using rpctest::EchoRespMsg;
using sim::ClusterSim;
using sim::SimFault;
using sim::SimRequest;
using sim::SimRole;

// The log names this message type MkDir, which the test of the logged control answers depends on.
constexpr uint16_t kEcho = 2001;
constexpr uint32_t kEchoResp = 2002;
// Short enough that a never-answered request costs little, long enough for
// a loaded machine to answer the others.
constexpr RpcTimeoutCfg kShortWait{1500, false, true};

// Answers with text and value joined, so "alpha" and 41 give "alpha/41" and a test can tell which
// request an answer belongs to. The cast result is used unchecked, so this handler fits kEcho
// requests only.
std::unique_ptr<NetMessage> Echo(const SimRequest& req) {
  auto resp = std::make_unique<EchoRespMsg>();
  const auto* msg = req.As<EchoMsg>();
  resp->text = msg->text + "/" + std::to_string(msg->value);
  return resp;
}

class MsgLibTest : public testing::Test {
 protected:
  MsgLibTest() : cluster_(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000}) {
    cluster_.SetHandler(kEcho, &Echo);
    // Nodes of any type are pointed at this one port; the type given to LoopbackNode decides how
    // the caller treats the peer, not what answers.
    port_ = cluster_.Listen(SimRole::kMds);
  }

  static EchoMsg Request(int32_t value, std::string text) {
    EchoMsg msg;
    msg.value = value;
    msg.text = std::move(text);
    return msg;
  }

  // Counts the requests that reached the cluster since the last ClearRecords, so a resend counts
  // as a second one.
  size_t EchoRequests() const { return cluster_.Requests(kEcho).size(); }

  rpctest::RpcNodeEnv node_env_;
  ClusterSim cluster_;
  uint16_t port_ = 0;
};

TEST_F(MsgLibTest, TypedAnswerIsHandedOverAndTheConnectionStaysPooled) {
  auto node = rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 7, port_);
  EchoMsg req = Request(41, "alpha");
  // The context owns the answer: resp_msg may be used only while ctx lives, which the last check
  // of this test relies on.
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &req, kEchoResp, kShortWait);
  ASSERT_EQ(ctx.err, LormErr_OK);
  ASSERT_NE(ctx.recv_buf, nullptr);
  auto* resp = dynamic_cast<EchoRespMsg*>(ctx.resp_msg);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp->text, "alpha/41");
  EXPECT_EQ(node->conn_pool()->estab_conns(), 1u);
  // Established counts every open connection and available only the idle ones, so equal numbers
  // mean that the exchange gave its connection back.
  EXPECT_EQ(node->conn_pool()->avail_conns(), 1u);

  // The next request reuses the connection.
  EchoMsg again = Request(42, "beta");
  MsgLib::RpcCtx second = MsgLib::SendReq(*node, &again, kEchoResp, kShortWait);
  ASSERT_EQ(second.err, LormErr_OK);
  EXPECT_EQ(dynamic_cast<EchoRespMsg*>(second.resp_msg)->text, "beta/42");
  EXPECT_EQ(cluster_.ConnectionCount(), 1u);
  // The first answer is still readable while its context lives.
  EXPECT_EQ(resp->text, "alpha/41");
}

// Failures that end as RpcSendFailed are tried twice, while a definite refusal such as "try again"
// or "not the master" is taken at its word after one request. Control codes 0, 1 and 4 leave the
// connection usable; after codes 2 and 3 it is closed.
TEST_F(MsgLibTest, EachFailureClassHasItsCodeResendAndConnectionFate) {
  struct Case {
    const char* what;
    std::function<void(ClusterSim&)> script;
    LormErr err;
    size_t requests;  // how many times the request reached the cluster
    bool pooled;      // the connection is still in the pool afterwards
  };
  // In "indirect error once" the last argument limits the fault to one request: the first gets the
  // error, the resend gets the echo, so the result is OK with 2 requests counted.
  const Case cases[] = {
      {"no answer within the time-out", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::NoAnswer()); },
       LormErr_RpcSendFailed, 2, false},
      {"connection closed", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Close()); }, LormErr_RpcSendFailed, 2,
       false},
      {"answer of another type",
       [](ClusterSim& c) {
         c.SetHandler(kEcho, [](const SimRequest&) { return std::make_unique<rpctest::OtherRespMsg>(); });
       },
       LormErr_RpcSendFailed, 2, false},
      {"try again", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Control(0, "later")); }, LormErr_TryAgain, 1, true},
      {"indirect error", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Control(1, "hop")); }, LormErr_RpcSendFailed,
       2, true},
      {"indirect error once, then an answer", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Control(1, "", 1)); },
       LormErr_OK, 2, true},
      {"not the master", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Control(3, "")); }, LormErr_MgrNotMaster, 1,
       false},
      {"worker busy", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Control(4, "")); }, LormErr_S3WorkerBusy, 1,
       true},
      {"unknown control code", [](ClusterSim& c) { c.SetFault(kEcho, SimFault::Control(2, "")); },
       LormErr_InternalError, 1, false},
      {"request nobody handles", [](ClusterSim& c) { c.ClearHandler(kEcho); }, LormErr_InternalError, 1, false},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Everything a previous case may have changed is restored before the script runs: faults, the
    // handler (one case replaces it, another removes it) and the request records.
    cluster_.ClearFaults();
    cluster_.SetHandler(kEcho, &Echo);
    cluster_.ClearRecords();
    c.script(cluster_);
    // A new node for each case starts with an empty pool, so the counts below belong to this
    // exchange alone.
    auto node = rpctest::LoopbackNode(node_env_, NODETYPE_Meta, id++, port_);
    EchoMsg req = Request(1, "x");
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &req, kEchoResp, kShortWait);
    EXPECT_EQ(ctx.err, c.err) << LormErrToStr(ctx.err);
    // The buffer and the message come together or not at all; a failed exchange must leave neither
    // behind.
    EXPECT_EQ(ctx.recv_buf != nullptr, c.err == LormErr_OK);
    EXPECT_EQ(ctx.resp_msg != nullptr, c.err == LormErr_OK);
    EXPECT_EQ(EchoRequests(), c.requests);
    EXPECT_EQ(node->conn_pool()->estab_conns(), c.pooled ? 1u : 0u);
    // Whatever the outcome, no connection may remain checked out.
    EXPECT_EQ(node->conn_pool()->avail_conns(), node->conn_pool()->estab_conns());
  }
}

TEST_F(MsgLibTest, RefusedConnectionGivesRpcSendFailed) {
  uint16_t closed_port = 0;
  {
    // Listening and then destroying the cluster gives a port number on which nothing listens any
    // more.
    ClusterSim gone;
    closed_port = gone.Listen(SimRole::kMds);
  }
  auto node = rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 3, closed_port);
  EchoMsg req = Request(1, "x");
  // Both pointers start as non-null junk, so the nulls below prove that SendReq clears its outputs
  // on failure too. They must never be dereferenced.
  char* buf = reinterpret_cast<char*>(1);
  NetMessage* resp = reinterpret_cast<NetMessage*>(1);
  EXPECT_FALSE(MsgLib::SendReq(*node, &req, kEchoResp, &buf, &resp, kShortWait));
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(resp, nullptr);
  EXPECT_EQ(node->conn_pool()->estab_conns(), 0u);
}

// The mark goes when the whole exchange ends in RpcSendFailed or MgrNotMaster. A lost connection
// made good by the resend keeps it, and so does "try again", which shows that the peer still
// answers. Nodes of another type keep the flag in any case.
TEST_F(MsgLibTest, ManagementNodeLosesItsMasterMarkOnlyOnAFinalFailure) {
  struct Case {
    const char* what;
    SimFault fault;
    uint16_t role_type;
    LormErr err;
    bool still_master;
  };
  const Case cases[] = {
      {"answered", SimFault{}, NODETYPE_Mgmt, LormErr_OK, true},
      {"not the master", SimFault::Control(3, ""), NODETYPE_Mgmt, LormErr_MgrNotMaster, false},
      {"send failed twice", SimFault::Close(), NODETYPE_Mgmt, LormErr_RpcSendFailed, false},
      {"send failed once", SimFault::Close(1), NODETYPE_Mgmt, LormErr_OK, true},
      {"try again", SimFault::Control(0, ""), NODETYPE_Mgmt, LormErr_TryAgain, true},
      {"metadata node keeps its flag", SimFault::Control(3, ""), NODETYPE_Meta, LormErr_MgrNotMaster, true},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    socktest::LogCapture log;
    cluster_.ClearFaults();
    // A default SimFault has the kind kNone and stands for the answered case, so nothing is set
    // for it.
    if (c.fault.kind != SimFault::Kind::kNone) cluster_.SetFault(kEcho, c.fault);
    auto node = rpctest::LoopbackNode(node_env_, static_cast<NodeType>(c.role_type), id++, port_);
    node->is_master.store(true);
    EchoMsg req = Request(1, "x");
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &req, kEchoResp, kShortWait);
    EXPECT_EQ(ctx.err, c.err) << LormErrToStr(ctx.err);
    EXPECT_EQ(node->is_master.load(), c.still_master);
    // The log line must appear exactly when the mark was removed, so a silent removal or a false
    // report fails as well.
    const bool marked = log.Log().find("Mark mgr to slave as rpc failed peer=" + node->ToStr()) != std::string::npos;
    EXPECT_EQ(marked, !c.still_master);
  }
}

TEST_F(MsgLibTest, ControlAnswersAreLoggedOncePerRecord) {
  socktest::LogCapture log;
  cluster_.SetFault(kEcho, SimFault::Control(1, "hop"));
  auto node = rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 9, port_);
  EchoMsg req = Request(1, "x");
  ReqRespArgs args;
  rpctest::FillArgs(args, req, kEchoResp, kShortWait, node.get());
  EXPECT_FALSE(MsgLib::SendReq(&args));
  EXPECT_EQ(EchoRequests(), 2u);
  // The flag is kept in the record and so survives the resend: both requests get the control
  // answer, but only the first one writes the line.
  EXPECT_EQ(args.log_flags & ReqRespArgs::kLoggedIndirectErr, ReqRespArgs::kLoggedIndirectErr);
  const std::string text = log.Log();
  const std::string line = "Peer reported indirect rpc error node=" + node->ToStr() + " details=hop op=MkDir";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  // Searching again from just behind the first hit finds any second copy of the line.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to rpc peer=" + node->ToStr() + " msg=MkDir"), std::string::npos) << text;
  EXPECT_EQ(args.resp_msg, nullptr);
  EXPECT_EQ(args.recv_buf, nullptr);
}

TEST_F(MsgLibTest, SendOnlyRequestIsCollectedLaterAndPolledWhileUnanswered) {
  auto node = rpctest::LoopbackNode(node_env_, NODETYPE_Storage, 4, port_);
  // Only the first answer is held back, by 300 ms, which is long enough for many polls of 1 ms.
  cluster_.SetFault(kEcho, SimFault::Delay(300, 1));
  EchoMsg req = Request(5, "later");
  ReqRespArgs args;
  rpctest::FillArgs(args, req, kEchoResp, RpcTimeoutCfg{}, node.get());
  ASSERT_EQ(MsgLib::SendReqWithoutResp(&args), LormErr_OK);
  // Between sending and receiving the record holds the connection, which is why the pool has none
  // available.
  ASSERT_NE(args.sock, nullptr);
  EXPECT_EQ(node->conn_pool()->avail_conns(), 0u);

  // Polls of 1 ms until the delayed answer is there, bounded by the limit.
  const RpcTimeoutCfg limit{5000, false, true};
  // AdjustRecvTimeoutMs counts this up on each call and compares it with the limit, so the 5000 ms
  // act as 5000 polls of 1 ms.
  int polls = 0;
  LormErr err = LormErr_TryAgain;
  while (err == LormErr_TryAgain) {
    const bool allowed = MsgLib::AdjustRecvTimeoutMs(limit, &args, polls);
    // When the limit is reached, one last receive is still made with allowed set to false, and the
    // loop then ends whatever it returns.
    err = MsgLib::RecvResp(&args, allowed);
    if (!allowed) break;
  }
  ASSERT_EQ(err, LormErr_OK) << LormErrToStr(err);
  EXPECT_GT(polls, 1);
  // A finished receive takes the connection out of the record, and the pool has it again below.
  EXPECT_EQ(args.sock, nullptr);
  EXPECT_EQ(dynamic_cast<EchoRespMsg*>(args.resp_msg)->text, "later/5");
  EXPECT_EQ(node->conn_pool()->avail_conns(), 1u);
}

TEST_F(MsgLibTest, AStopAbortsTheExchangesInProgressAndRefusesNewOnes) {
  // The environment of an application that stops, with its own registry.
  rpctest::RpcNodeEnv stopping;
  cluster_.SetFault(kEcho, SimFault::NoAnswer());
  auto node = rpctest::LoopbackNode(stopping, NODETYPE_Meta, 11, port_);
  // Far longer than the test may take: only the abort ends the waits.
  constexpr RpcTimeoutCfg kLongWait{600000, true, false};
  constexpr int kExchanges = 3;
  std::vector<std::future<LormErr>> results;
  for (int i = 0; i < kExchanges; i++) {
    // The loop variable is captured by copy because it changes while the tasks run; the node is
    // shared by all three exchanges.
    results.push_back(std::async(std::launch::async, [&, i] {
      EchoMsg req = Request(i, "hung");
      return MsgLib::SendReq(*node, &req, kEchoResp, kLongWait).err;
    }));
  }
  // All three wait for their answers before the stop comes.
  (void)WaitUntil([&] { return EchoRequests() >= static_cast<size_t>(kExchanges); }, std::chrono::seconds(10));
  // An exchange that had not yet sent its request would be refused at the start, and the test
  // would no longer show that a waiting receive is woken.
  ASSERT_EQ(EchoRequests(), static_cast<size_t>(kExchanges));
  stopping.exchanges().AbortAll();
  for (auto& result : results) {
    // 60 s is a tenth of the configured wait, so finishing in time can only be due to the abort.
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(result.get(), LormErr_RpcSendFailed);
  }
  // Once aborted, no exchange starts: nothing more reaches the peer.
  cluster_.ClearFaults();
  EchoMsg later = Request(9, "late");
  EXPECT_EQ(MsgLib::SendReq(*node, &later, kEchoResp, kShortWait).err, LormErr_RpcSendFailed);
  // The count still being 3 also shows that the aborted exchanges were not resent, unlike other
  // exchanges that end in RpcSendFailed.
  EXPECT_EQ(EchoRequests(), static_cast<size_t>(kExchanges));
  // The registry of another environment is untouched by it.
  auto elsewhere = rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 11, port_);
  EchoMsg after = Request(10, "after");
  EXPECT_EQ(MsgLib::SendReq(*elsewhere, &after, kEchoResp, kShortWait).err, LormErr_OK);
}

// Records for SendReqsAtOnce: request i carries value i.
struct EchoBatch {
  // Both vectors get their final size here and must not grow later, because `records` points into
  // `args`. For the same reason a copy of the batch would still point at the original's records.
  explicit EchoBatch(Node* node, size_t n) : reqs(n), args(n) {
    for (size_t i = 0; i < n; i++) {
      reqs[i].value = static_cast<int32_t>(i);
      reqs[i].text = "b";
      rpctest::FillArgs(args[i], reqs[i], kEchoResp, kShortWait, node);
      records.push_back(&args[i]);
    }
  }
  // The cast gives null for a missing answer and for one of another type, and both appear as
  // "(none)".
  std::string Text(size_t i) const {
    const auto* resp = dynamic_cast<const EchoRespMsg*>(args[i].resp_msg);
    return resp ? resp->text : "(none)";
  }

  std::vector<EchoMsg> reqs;
  std::vector<ReqRespArgs> args;
  std::vector<ReqRespArgs*> records;
};

TEST_F(MsgLibTest, RequestsSentAtOnceAllLeaveBeforeTheFirstAnswerIsRead) {
  auto node = rpctest::LoopbackNode(node_env_, NODETYPE_Mgmt, 21, port_);
  // One answer held back a second: the requests still all arrive at once,
  // each on a connection of its own.
  cluster_.SetFault(kEcho, SimFault::Delay(1000, 1));
  EchoBatch batch(node.get(), 4);
  ASSERT_EQ(MsgLib::SendReqsAtOnce(batch.records), 4u);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(batch.Text(i), "b/" + std::to_string(i));
  auto requests = cluster_.Requests(kEcho);
  ASSERT_EQ(requests.size(), 4u);
  std::set<uint64_t> conns;
  // Finds the earliest and the latest arrival, since the order of the recorded requests need not
  // be the order of sending.
  auto first = requests.front()->received;
  auto last = first;
  for (const auto& r : requests) {
    conns.insert(r->conn_id);
    first = std::min(first, r->received);
    last = std::max(last, r->received);
  }
  EXPECT_EQ(conns.size(), 4u);
  // Had sending waited for the delayed answer, a later request would have arrived at least 1000 ms
  // after the first.
  EXPECT_LT(last - first, 1000ms) << "a request waited for an earlier answer";
  EXPECT_EQ(node->conn_pool()->avail_conns(), 4u);
  EXPECT_EQ(node->conn_pool()->estab_conns(), 4u);
}

TEST_F(MsgLibTest, RequestsSentAtOnceEndAtTheFirstFailure) {
  // The second request is refused: the first stays answered, the third,
  // already sent, is left unread and its connection closed; the refusal
  // also closes the idle connection of the first (as any failed exchange).
  cluster_.SetHandler(kEcho, [](const SimRequest& req) {
    // EchoBatch numbers its requests from 0, so value 1 is the second one.
    if (req.As<EchoMsg>()->value == 1) throw std::runtime_error("refused");
    return Echo(req);
  });
  auto node = rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 22, port_);
  EchoBatch batch(node.get(), 3);
  // The result counts the answers read before the first failure, here that of request 0 alone.
  EXPECT_EQ(MsgLib::SendReqsAtOnce(batch.records), 1u);
  EXPECT_EQ(batch.Text(0), "b/0");
  EXPECT_EQ(batch.args[1].resp_msg, nullptr);
  EXPECT_EQ(batch.args[2].resp_msg, nullptr);
  EXPECT_EQ(batch.args[2].sock, nullptr);
  // The third request is sent but its answer is not read, so the call may return before the
  // cluster has recorded it; hence the wait.
  EXPECT_TRUE(cluster_.WaitForRequests(3, 5000ms));
  EXPECT_EQ(node->conn_pool()->estab_conns(), 0u);

  // A peer that cannot be reached costs the first record's two tries only.
  uint16_t closed_port = 0;
  {
    ClusterSim gone;
    closed_port = gone.Listen(SimRole::kMds);
  }
  auto lost = rpctest::LoopbackNode(node_env_, NODETYPE_Mgmt, 23, closed_port);
  lost->is_master.store(true);
  socktest::LogCapture log;
  EchoBatch unreachable(lost.get(), 3);
  EXPECT_EQ(MsgLib::SendReqsAtOnce(unreachable.records), 0u);
  // A batch that fails for good takes the master mark away, just as a single request does.
  EXPECT_FALSE(lost->is_master.load());
  const std::string text = log.Log();
  size_t connects = 0;
  for (size_t at = text.find("Failed to connect node="); at != std::string::npos;
       at = text.find("Failed to connect node=", at + 1))
    connects++;
  EXPECT_LE(connects, 2u) << text;
}

TEST_F(MsgLibTest, RequestsSentAtOnceResendOnceAfterALostConnection) {
  cluster_.SetFault(kEcho, SimFault::Close(1));
  auto node = rpctest::LoopbackNode(node_env_, NODETYPE_Meta, 24, port_);
  EchoBatch batch(node.get(), 4);
  ASSERT_EQ(MsgLib::SendReqsAtOnce(batch.records), 4u);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(batch.Text(i), "b/" + std::to_string(i));
  // Four requests plus one resend for the connection that was closed; the other three are not
  // repeated.
  EXPECT_EQ(EchoRequests(), 5u);
}

// Pools of at most two connections.
class TwoConnNodeEnv : public rpctest::RpcNodeEnv {
 public:
  // Only the number of connections per node is changed; the other settings keep their defaults.
  PoolSettings Settings() const override {
    PoolSettings s;
    s.nr_conn_socks_pernode = 2;
    return s;
  }
};

TEST(MsgLibPoolLimitTest, RequestsSentAtOnceBeyondThePoolsLimitWaitForAConnection) {
  TwoConnNodeEnv env;
  ClusterSim cluster(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000});
  cluster.SetHandler(kEcho, &Echo);
  auto node = rpctest::LoopbackNode(env, NODETYPE_Meta, 1, cluster.Listen(SimRole::kMds));
  socktest::LogCapture log;
  EchoBatch batch(node.get(), 4);
  // Four requests over two connections can succeed only if connections come back from earlier
  // requests, so here the batch cannot send everything before it reads an answer.
  ASSERT_EQ(MsgLib::SendReqsAtOnce(batch.records), 4u);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(batch.Text(i), "b/" + std::to_string(i));
  EXPECT_EQ(cluster.ConnectionCount(), 2u);
  EXPECT_EQ(log.Log().find("Failed to acquire"), std::string::npos) << "a full pool is no fault here";
}

// The poll being asked about is counted first and then compared: with an exact limit of 3, two
// earlier polls make 3 and are allowed, three make 4 and are not. A negative time-out has no
// limit, and with neither flag the first poll is already the last.
TEST(AdjustRecvTimeoutTest, PollLimitFollowsTheTimeoutRule) {
  struct Case {
    const char* what;
    RpcTimeoutCfg cfg;
    int polls_before;
    bool allowed;
  };
  const Case cases[] = {
      {"neither flag: the first poll is final", {5000, false, false}, 0, false},
      {"exact: within", {3, false, true}, 2, true},
      {"exact: beyond", {3, false, true}, 3, false},
      {"exact -1: no limit", {-1, false, true}, 1000000, true},
      {"at least with 0 ms: 120000 polls", {0, true, false}, 119999, true},
      {"at least with 0 ms: one more is too many", {0, true, false}, 120000, false},
      {"at least, negative: no limit", {-5, true, false}, 1000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReqRespArgs args;
    int polls = c.polls_before;
    EXPECT_EQ(MsgLib::AdjustRecvTimeoutMs(c.cfg, &args, polls), c.allowed);
    // The counter goes up even when the poll is not allowed.
    EXPECT_EQ(polls, c.polls_before + 1);
    // Each poll waits exactly 1 ms whatever the configuration says; the configured time only
    // bounds the number of polls.
    EXPECT_EQ(args.timeout.ms, 1);
    EXPECT_TRUE(args.timeout.exact);
  }
}

TEST(PoolChoiceTest, ResyncResponsesTravelOverTheSyncPool) {
  for (uint32_t t : {2084u, 2090u, 2092u, 2114u, 2116u}) EXPECT_TRUE(MsgLib::UsesSyncPool(t)) << t;
  for (uint32_t t : {2086u, 2002u, 0u}) EXPECT_FALSE(MsgLib::UsesSyncPool(t)) << t;
  rpctest::RpcNodeEnv env;
  // Nothing is sent in this test, so the port is never contacted and its number does not matter.
  auto node = rpctest::LoopbackNode(env, NODETYPE_Storage, 1, 9);
  EXPECT_EQ(MsgLib::PoolFor(*node, 2084), node->sync_pool());
  EXPECT_EQ(MsgLib::PoolFor(*node, 2086), node->conn_pool());
}

// A NIC detector runs: failed NIC pairs are recorded and their pools handed
// to it.
class DetectingNodeEnv : public rpctest::RpcNodeEnv {
 public:
  bool HasNicDetector() const override { return true; }
  // Counts the hand-over without keeping the pool, so no pointer outlives the node.
  void RegisterDetectPool(NodeConnPool*) override { ++registered; }
  std::atomic<int> registered{0};
};

// A connection that has answered before proves that its NIC pair works, so its later loss is not
// held against the pair. One that fails on first use has proved nothing, and its pool goes to the
// detector.
TEST(MsgLibNicPairTest, OnlyAConnectionThatNeverAnsweredIsBlamedOnItsNicPair) {
  for (bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "reused connection" : "fresh connection");
    DetectingNodeEnv env;
    ClusterSim cluster(ClusterSim::Options{&rpctest::CreateRpcTestMessage, 2000});
    cluster.SetHandler(kEcho, &Echo);
    auto node = rpctest::LoopbackNode(env, NODETYPE_Meta, 1, cluster.Listen(SimRole::kMds));
    EchoMsg req;
    if (reused) {
      // A completed exchange leaves an idle connection in the pool, and the request under test
      // then picks it up.
      ASSERT_EQ(MsgLib::SendReq(*node, &req, kEchoResp, kShortWait).err, LormErr_OK);
    }
    // Set after the warm-up exchange, so that the single close hits the request under test.
    cluster.SetFault(kEcho, SimFault::Close(1));
    ReqRespArgs args;
    rpctest::FillArgs(args, req, kEchoResp, kShortWait, node.get());
    // SendReqComm makes one attempt without the resend: through SendReq a single close would end
    // in LormErr_OK.
    EXPECT_EQ(MsgLib::SendReqComm(&args), LormErr_RpcSendFailed);
    EXPECT_EQ(env.registered.load(), reused ? 0 : 1);
  }
}

}  // namespace
}  // namespace msg_lib_test
