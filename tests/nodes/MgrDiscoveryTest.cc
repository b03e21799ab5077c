#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cluster-sim/SimUdpMgr.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/CatalogueCreator.h"
#include "net/msg/MsgFrame.h"
#include "net/udp/UDPServer.h"
#include "nodes/HeartbeatMsgEx.h"
#include "nodes/MgrDiscovery.h"
#include "support/LoopbackNodeEnv.h"
#include "support/UdpTestEnv.h"
#include "support/WaitUntil.h"

namespace {

// The management address list of the stand-in's management server.
std::string Loopback() {
  return "127.0.0.1";
}

// Band edges are tested on both sides: 2999 still gives the jittered first delay, 3000 the fixed
// 2000. Where low equals high the random source must have no influence; only the first and last
// bands spread, by 100 around 1000 and by 2000 around 30000.
TEST(MgrDiscoveryTest, RetryScheduleBacksOff) {
  struct Case {
    int elapsed;
    int low;
    int high;
  } cases[] = {
      {0, 900, 1100},        {2999, 900, 1100},      {3000, 2000, 2000},     {9999, 2000, 2000},
      {10000, 5000, 5000},   {29999, 5000, 5000},    {30000, 7000, 7000},    {59999, 7000, 7000},
      {60000, 10000, 10000}, {299999, 10000, 10000}, {300000, 28000, 32000},
  };
  for (const auto& c : cases) {
    // 200 and 4000 are the largest offsets of the two jittered bands, and 201 is the first value
    // past the smaller one. The huge value checks that an arbitrary random number is reduced into
    // the band without overflow or a negative delay.
    for (unsigned r : {0u, 200u, 201u, 4000u, 0xFFFFFFFFu}) {
      int pause = NodesTk::GetRetryDelayMS(c.elapsed, [r] { return r; });
      EXPECT_GE(pause, c.low) << c.elapsed << " r=" << r;
      EXPECT_LE(pause, c.high) << c.elapsed << " r=" << r;
    }
  }
  // The upper ends are reachable: 900 + 200 = 1100 and 28000 + 4000 = 32000. The range checks
  // above would also accept a jitter that stops short of them.
  EXPECT_EQ(NodesTk::GetRetryDelayMS(0, [] { return 200u; }), 1100);
  EXPECT_EQ(NodesTk::GetRetryDelayMS(300000, [] { return 4000u; }), 32000);
}

TEST(MgrDiscoveryTest, DownOsdRequestTriesTwiceAndSucceedsOnlyOnResultZero) {
  struct Case {
    const char* what;
    bool master;
    // The scripted replies in order: a number is the result code carried by an answer, nullopt
    // means that no answer came.
    std::deque<std::optional<int32_t>> answers;
    bool ok;
    int exchanges;
    size_t mgr_errors;
  } cases[] = {
      {"answered 0", true, {0}, true, 1, 0},
      {"no answer, then 0", true, {std::nullopt, 0}, true, 2, 0},
      {"an error twice", true, {5, 5}, false, 2, 2},
      {"no answer twice", true, {std::nullopt, std::nullopt}, false, 2, 0},
      {"no master", false, {}, false, 0, 0},
  };
  LoopbackNodeEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log{Log_DBG};
    auto master = std::make_shared<Node>(env, "mgr1", 1, 0, 0, NicAddressList{}, nullptr);
    // The row is const and the exchange callback consumes its script, so it works on a copy.
    std::deque<std::optional<int32_t>> answers = c.answers;
    int exchanges = 0;
    // The two callbacks replace the network: the first supplies the master or null, the second
    // performs one exchange. With a null master the second must not run at all, which the row
    // expecting 0 exchanges checks.
    bool ok = NodesTk::StopServerSendDownOsd(
        NODETYPE_Storage, 12, [&]() -> NodeRef { return c.master ? master : nullptr; },
        [&](Node& to, DownOsdMsg& request) -> std::optional<int32_t> {
          ++exchanges;
          EXPECT_EQ(&to, master.get());
          EXPECT_EQ(request.feature_flags, 0);
          EXPECT_EQ(request.node_type, 2u);
          EXPECT_EQ(request.node_id, 12u);
          // An exchange beyond the script counts as unanswered instead of popping an empty deque,
          // so a surplus attempt shows up in the exchange count.
          if (answers.empty()) return std::nullopt;
          std::optional<int32_t> answer = answers.front();
          answers.pop_front();
          return answer;
        });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(exchanges, c.exchanges);
    EXPECT_EQ(log.Find("WARN", "Mgr reported a error. err=5").size(), c.mgr_errors);
    EXPECT_EQ(log.Find("WARN", "Failed to reference master mgr").size(), c.master ? 0u : 1u);
    // One warning is due for each failed exchange. No answer followed by 0 makes 2 exchanges and 1
    // warning; two failures make 2; without a master there are 0 exchanges and so 0 warnings.
    EXPECT_EQ(log.Find("WARN", "DownOsdResp msg not receive or error, NodeType=oss, node_id=12").size(),
              static_cast<size_t>(c.ok ? c.exchanges - 1 : c.exchanges));
  }
}

TEST(MgrDiscoveryTest, DownOsdPayloadFollowsItsFeatureBit) {
  DownOsdMsg request(NODETYPE_Meta, 0x01020304);
  std::vector<char> frame = MsgLib::CreateMsgBuf(request);
  ASSERT_EQ(frame.size(), 48u);
  // The frame is a 40-byte header followed by two 32-bit fields, lowest byte first: node type 1,
  // then 0x01020304 as 04 03 02 01. The explicit length 8 is needed because the literal contains
  // zero bytes that would otherwise end the string.
  EXPECT_EQ(std::string(frame.data() + 40, 8), std::string("\x01\0\0\0\x04\x03\x02\x01", 8));

  // The feature bit selects the layout. Without it 8 bytes are required: 9 are accepted with the
  // last ignored, 6 are rejected. With kShortForm two bytes make one value, 09 01 giving 0x109,
  // and the node fields keep their zero defaults.
  struct Case {
    uint16_t feature_flags;
    std::string payload;
    bool ok;
    uint16_t value;
    uint32_t node_type, node_id;
  } cases[] = {
      {0, std::string("\x02\0\0\0\x07\0\0\0", 8), true, 0, 2, 7},
      {0, std::string("\x02\0\0\0\x07\0\0\0\xff", 9), true, 0, 2, 7},
      {0, std::string("\x02\0\0\0\x07\0", 6), false, 0, 0, 0},
      {DownOsdMsg::kShortForm, std::string("\x09\x01", 2), true, 0x109, 0, 0},
      {DownOsdMsg::kShortForm, std::string("\x09", 1), false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    DownOsdMsg got;
    got.feature_flags = c.feature_flags;
    EXPECT_EQ(got.DecodePayload(c.payload.data(), c.payload.size()), c.ok) << c.payload.size();
    // After a failed decode the fields carry no promise, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.node_type, c.node_type);
    EXPECT_EQ(got.node_id, c.node_id);
  }
}

// A management contact names its server, its addresses and their port:
// one without any of them does not compile.
template <typename C>
concept ContactWithoutServer = requires { C{.cluster_addr = [] { return std::string(); }, .port = 1}; };
template <typename C>
concept ContactWithoutClusterAddr = requires(AbstractUDPServer* server) { C{.server = server, .port = 1}; };
template <typename C>
concept ContactWithoutPort = requires(AbstractUDPServer* server) {
  C{.server = server, .cluster_addr = [] { return std::string(); }};
};
// The control for the three concepts above: it shows that the same initializer compiles once every
// field is present. Without it they would also be unsatisfied if the initializer were wrong for
// some unrelated reason.
template <typename C>
concept ContactWithEveryField = requires(AbstractUDPServer* server) {
  C{.server = server, .cluster_addr = [] { return std::string(); }, .port = 1};
};
static_assert(!ContactWithoutServer<NodesTk::MgrUdpContact>);
static_assert(!ContactWithoutClusterAddr<NodesTk::MgrUdpContact>);
static_assert(!ContactWithoutPort<NodesTk::MgrUdpContact>);
static_assert(ContactWithEveryField<NodesTk::MgrUdpContact>);

// The catalogue's messages with heartbeats created as the handler over
// `ctx`, as the agent's own factory creates them.
class HeartbeatFactory : public NetMessageFactory {
 public:
  // Keeps only a reference, so the context must outlive the factory. In the fixture it does, being
  // declared before it.
  explicit HeartbeatFactory(const HeartbeatContext& ctx) : NetMessageFactory(&CreateCatalogueMessage), ctx_(ctx) {}
  // Heartbeats are the one type intercepted here; other types fall through to the catalogue
  // function given to the base class.
  std::unique_ptr<NetMessage> CreateMessage(uint16_t type) const override {
    if (type == HeartbeatMsg::kType) return std::make_unique<HeartbeatMsgEx>(ctx_);
    return NetMessageFactory::CreateMessage(type);
  }
  using NetMessageFactory::CreateMessage;

 private:
  // Being a reference, it lets a test set the management port in the context after the factory is
  // built and still have later heartbeats judged by the new value.
  const HeartbeatContext& ctx_;
};

// The agent's main UDP server with the heartbeat handler over one
// management store, against the stand-in's management server.
class MgrDiscoveryClusterTest : public ::testing::Test {
 protected:
  // The server thread starts inside the constructor, so what it works on must already exist. That
  // holds because server_ is the last member, after the filter, the stores, the context and the
  // factory.
  MgrDiscoveryClusterTest() : server_(&filter_, NicAddressList{}, &acks_, 0, Env()) { server_.Start(); }
  // The thread is joined before the members go away; otherwise it could still be handling a
  // heartbeat on stores that are being destroyed.
  ~MgrDiscoveryClusterTest() override {
    server_.TerminateSelf();
    EXPECT_TRUE(server_.TimedJoin(5000));
  }
  UdpServerEnv Env() { return UdpTestEnv(&factory_, 65536); }

  // Declared first and therefore destroyed last, so it captures what the other members log from
  // construction to destruction.
  LogCapture log_{Log_DBG};
  NetFilter filter_;
  AckCache acks_;
  LoopbackNodeEnv env_;
  NodeStoreServers meta_nodes_{NODETYPE_Meta, env_};
  NodeStoreServers storage_nodes_{NODETYPE_Storage, env_};
  NodeStoreMgmtEx mgr_nodes_{env_};
  // Each test names the stand-in's port.
  HeartbeatContext context_{.meta_nodes = &meta_nodes_,
                            .storage_nodes = &storage_nodes_,
                            .mgr_nodes = &mgr_nodes_,
                            .cluster_addr = [] { return std::string("127.0.0.1"); },
                            .mgr_udp_port = 0,
                            .net_filter = &filter_,
                            .local_rdma = false};
  HeartbeatFactory factory_{context_};
  // Must stay the last member: it is initialized from the members above, and its thread uses them
  // while running.
  UDPServer server_;
};

// Nor does a contact without a server or with an empty address source
// come into being: it would ask nobody.
TEST_F(MgrDiscoveryClusterTest, AContactWithoutAServerOrAddressesIsRefused) {
  AbstractUDPServer* const no_server = nullptr;
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces. The server is the only faulty field here, the address source the only one in the next
  // check.
  EXPECT_THROW(
      (NodesTk::MgrUdpContact{.server = no_server, .cluster_addr = [] { return std::string("127.0.0.1"); }, .port = 1}),
      std::invalid_argument);
  EXPECT_THROW((NodesTk::MgrUdpContact{.server = &server_, .cluster_addr = NodesTk::ClusterAddrSource(), .port = 1}),
               std::invalid_argument);
  const NodesTk::MgrUdpContact contact{.server = &server_, .cluster_addr = context_.cluster_addr, .port = 1};
  EXPECT_EQ(contact.server.get(), &server_);
}

TEST_F(MgrDiscoveryClusterTest, SweepFindsTheMasterAfterItsSecondHeartbeatThenFollowsAMasterChange) {
  sim::SimUdpMgr mgr(sim::SimMgrIdentity{3, "mgr03", 8008});
  // Heartbeats are taken from the management port only: the stand-in's.
  context_.mgr_udp_port = mgr.port();
  mgr.Start();

  // The round bound only ends the test on a fault; a busy host may need many rounds.
  ASSERT_TRUE(NodesTk::UpdateMgrNodes(nullptr, &server_, &mgr_nodes_, Loopback, mgr.port(), 40));
  // The first heartbeat stores it without the master flag. The stand-in counts
  // an answer after sending it, so its count may trail the agent a moment.
  EXPECT_TRUE(WaitUntil([&] { return mgr.RequestsAnswered() >= 2u; }));
  EXPECT_FALSE(log_.Find("DBG", "Send HeartbeatRequestMsg to peer_ip=127.0.0.1 port=").empty());
  EXPECT_EQ(log_.Find("WARN", "New node. node_id=mgr.mgr03.3").size(), 1u);
  EXPECT_EQ(log_.Find("INFO", "Master mgr is coming online name=mgr03").size(), 1u);
  EXPECT_EQ(log_.Find("INFO", "Found master mgr=mgr03").size(), 1u);
  // Yields the master, not merely the first stored entry: after the demotion below the node is
  // still listed by RefAllNodes, but this call returns nothing.
  NodeRef master = mgr_nodes_.RefFirstNode();
  ASSERT_TRUE(master);
  // The store must build its own node class from a heartbeat, not a plain Node.
  EXPECT_NE(dynamic_cast<MgrNodeEx*>(master.get()), nullptr);
  EXPECT_EQ(master->port_tcp(), 8008);
  EXPECT_EQ(master->version_text(), "7.3.0.1.20261215.sim");

  mgr.SetMaster(false);
  mgr.SendHeartbeat(server_.own_port());
  // The heartbeat is handled on the server's thread, so the effect has to be awaited. The node
  // itself stays in the store, which is why front() may be used here.
  EXPECT_TRUE(WaitUntil([&] { return !mgr_nodes_.RefAllNodes().front()->is_master.load(); }));
  EXPECT_TRUE(
      WaitUntil([&] { return !log_.Find("WARN", "Update existing node name=mgr03 from=master to=slave").empty(); }));
  EXPECT_FALSE(mgr_nodes_.RefFirstNode());
  EXPECT_FALSE(mgr_nodes_.WaitForMgr(1));

  mgr.SetMaster(true);
  mgr.SendHeartbeat(server_.own_port());
  // One heartbeat is enough this time, since the node is already stored.
  EXPECT_TRUE(mgr_nodes_.WaitForMgr(5000));
}

// The management servers may replace the address list while a search runs:
// each attempt sweeps the list of its own moment.
TEST_F(MgrDiscoveryClusterTest, EachAttemptSweepsTheAddressListOfItsMoment) {
  sim::SimUdpMgr mgr(sim::SimMgrIdentity{3, "mgr03", 8008});
  context_.mgr_udp_port = mgr.port();
  mgr.Start();
  // The list the search starts with names a server that is gone; it is
  // replaced by the stand-in's once the first attempt has read it.
  std::atomic<int> reads{0};
  auto cluster_addr = [&reads] { return std::string(reads++ == 0 ? "127.0.0.3" : "127.0.0.1"); };

  ASSERT_TRUE(NodesTk::UpdateMgrNodes(nullptr, &server_, &mgr_nodes_, cluster_addr, mgr.port(), 40));
  EXPECT_EQ(reads.load(), 2);
  EXPECT_EQ(log_.Find("WARN", "Cant find master mgr from=127.0.0.3 nr=0").size(), 1u);
  EXPECT_TRUE(log_.Find("WARN", "Skipped an entry of cluster_addr").empty());
  EXPECT_FALSE(log_.Find("DBG", "Send HeartbeatRequestMsg to peer_ip=127.0.0.3 port=").empty());
  EXPECT_EQ(log_.Find("INFO", "Found master mgr=mgr03").size(), 1u);
}

TEST(MgrDiscoveryTest, AddressListPiecesAreTrimmedAndWhatIsNoAddressIsDropped) {
  struct Case {
    const char* list;
    std::vector<std::string> addrs;
    std::vector<std::string> dropped;
  };
  // Only commas separate entries. Blanks and tabs at the ends of a piece are removed and empty
  // pieces vanish unreported, but a blank inside a piece does not split it: two addresses with a
  // space between them are one bad entry, reported as a whole.
  const Case cases[] = {
      {"10.0.0.1,10.0.0.2", {"10.0.0.1", "10.0.0.2"}, {}},
      {" 10.0.0.1 ,\t::1", {"10.0.0.1", "::1"}, {}},
      {"10.0.0.1, b", {"10.0.0.1"}, {"b"}},
      {"mgr-a,,  ,10.0.0.3,", {"10.0.0.3"}, {"mgr-a"}},
      {" 10.0.0.1 10.0.0.2 ", {}, {"10.0.0.1 10.0.0.2"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> dropped;
    std::vector<std::string> addrs;
    for (const IpAddr& addr : NodesTk::ParseAddrList(c.list, &dropped)) addrs.push_back(addr.ToStr());
    EXPECT_EQ(addrs, c.addrs) << c.list;
    EXPECT_EQ(dropped, c.dropped) << c.list;
  }
}

// A list written with blanks after its commas still reaches the master;
// what is no address is named.
TEST_F(MgrDiscoveryClusterTest, TheSearchTrimsItsListAndNamesEachEntryItDrops) {
  sim::SimUdpMgr mgr(sim::SimMgrIdentity{3, "mgr03", 8008});
  context_.mgr_udp_port = mgr.port();
  mgr.Start();
  auto cluster_addr = [] { return std::string("mgr-b, 127.0.0.1 ,no address"); };
  ASSERT_TRUE(NodesTk::UpdateMgrNodes(nullptr, &server_, &mgr_nodes_, cluster_addr, mgr.port(), 40));
  const std::string dropped = "Skipped an entry of cluster_addr that is no IP address. entry=";
  EXPECT_EQ(log_.Find("WARN", dropped + "mgr-b").size(), 1u);
  EXPECT_EQ(log_.Find("WARN", dropped + "no address").size(), 1u);
  EXPECT_EQ(log_.Find("WARN", dropped).size(), 2u);
  EXPECT_EQ(log_.Find("INFO", "Found master mgr=mgr03").size(), 1u);
}

TEST_F(MgrDiscoveryClusterTest, AHeartbeatFromOutsideTheManagementAddressesOrPortIsRefused) {
  sim::SimUdpMgr master(sim::SimMgrIdentity{3, "mgr03", 8008});
  context_.mgr_udp_port = master.port();
  // Another address, and the management address with another port: a
  // program beside the master that claims to be it, on another port.
  sim::SimUdpMgr elsewhere(sim::SimMgrIdentity{9, "forged", 1}, 2);
  sim::SimUdpMgr beside(sim::SimMgrIdentity{3, "mgr03", 9999}, 1);
  master.SendHeartbeat(server_.own_port());
  master.SendHeartbeat(server_.own_port());
  // The real master must be in place first, so that the heartbeats after it try to add to or
  // change an existing entry.
  ASSERT_TRUE(WaitUntil([&] { return mgr_nodes_.RefFirstNode() != nullptr; }));
  elsewhere.SendHeartbeat(server_.own_port());
  beside.SendHeartbeat(server_.own_port());
  // Waiting for both refusals proves that the two heartbeats have been handled. Without it the
  // checks below could pass simply because nothing had arrived yet.
  EXPECT_TRUE(WaitUntil([&] { return log_.Find("WARN", "Refused heartbeat").size() == 2; }));
  EXPECT_FALSE(
      log_.Find("WARN", "from=127.0.0.2, port=" + std::to_string(elsewhere.port()) + ", node_type=mgr, node_id=9")
          .empty());
  EXPECT_FALSE(log_.Find("WARN", "from=127.0.0.1, port=" + std::to_string(beside.port()) + ", node_type=mgr, node_id=3")
                   .empty());
  EXPECT_EQ(mgr_nodes_.GetSize(), 1u);
  // The heartbeat from the other port used the same id 3 with TCP port 9999; had it been taken, it
  // would have overwritten 8008.
  EXPECT_EQ(mgr_nodes_.RefFirstNode()->port_tcp(), 8008);
  EXPECT_TRUE(log_.Find("WARN", "Master mgr changed").empty());
}

TEST_F(MgrDiscoveryClusterTest, SweepSkipsWhatIsNoAddressAndEndsAtItsLimitOrStop) {
  // Nobody answers on this port: the sweep only sends.
  NodesTk::WaitForMgrHeartbeats(nullptr, &server_, &mgr_nodes_, "127.0.0.1,,no-address,::1,", 9, 1);
  EXPECT_EQ(log_.Find("DBG", "Send HeartbeatRequestMsg to peer_ip=").size(), 2u);
  EXPECT_EQ(log_.Find("DBG", "got master mgr timeout").size(), 1u);

  // Cleared so that the last check sees only what the stopped sweep logs.
  log_.Clear();
  // A thread object that is never started but already carries the stop request, so the sweep has
  // to notice it before its first send.
  struct Stopped : Thread {
    Stopped() : Thread("stopped") { TerminateSelf(); }
    void Run() override {}
  } stopped;
  EXPECT_FALSE(NodesTk::WaitForMgrHeartbeats(&stopped, &server_, &mgr_nodes_, "127.0.0.1", 9, 0));
  EXPECT_TRUE(log_.Find("DBG", "Send HeartbeatRequestMsg").empty());
}

TEST_F(MgrDiscoveryClusterTest, WithoutAMainServerARegistrationServerCarriesTheSearchAndIsGoneAfterIt) {
  sim::SimUdpMgr mgr(sim::SimMgrIdentity{3, "mgr03", 8008});
  // Heartbeats are taken from the management port only: the stand-in's.
  context_.mgr_udp_port = mgr.port();
  mgr.Start();
  // Only compared with null after the search. The search owns the server through the unique_ptr
  // and has ended it by then, so this pointer must not be dereferenced.
  RegistrationUDPServer* made = nullptr;
  auto make = [&]() -> std::unique_ptr<AbstractUDPServer> {
    auto server = std::make_unique<RegistrationUDPServer>(&filter_, NicAddressList{}, &acks_, 0, 0, Env());
    made = server.get();
    return server;
  };

  ASSERT_TRUE(NodesTk::UpdateMgrNodesOrRegister(nullptr, nullptr, make, &mgr_nodes_, Loopback, mgr.port(), 40));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(log_.Find("INFO", "Found master mgr=mgr03").size(), 1u);
  ASSERT_TRUE(mgr_nodes_.RefFirstNode());
  // The heartbeats were taken on the registration server's thread.
  std::vector<std::string> online = log_.Find("INFO", "Master mgr is coming online name=mgr03");
  ASSERT_EQ(online.size(), 1u);
  EXPECT_NE(online[0].find("regudp"), std::string::npos) << online[0];

  // With a main server no registration server is made.
  bool made_again = false;
  // Records the call and hands back nothing, so an unwanted call is reported by the check below.
  auto must_not_make = [&]() -> std::unique_ptr<AbstractUDPServer> {
    made_again = true;
    return nullptr;
  };
  EXPECT_TRUE(
      NodesTk::UpdateMgrNodesOrRegister(nullptr, &server_, must_not_make, &mgr_nodes_, Loopback, mgr.port(), 40));
  EXPECT_FALSE(made_again);
}

}  // namespace
