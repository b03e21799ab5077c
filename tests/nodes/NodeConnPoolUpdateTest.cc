// A newer NIC list for a pool's node: which owners carry marks over, report
// NICs that went down and log state changes, and when the update closes
// streams.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/sock/SocketTestSupport.h"
#include "common/threading/Mutex.h"
#include "nodes/NodeConnPool.h"
#include "nodes/NodesTestSupport.h"

namespace node_conn_pool_update_test {
namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;
using socktest::Listener;
using socktest::LogCapture;

// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The level of the line holding `what`, "[INFO]" say; "" when none.
std::string LevelOf(const std::string& text, const std::string& what) {
  // Only the first hit counts. Its line starts after the newline before it, or at 0 when the hit
  // is in the first line, and the level is the text from there up to the first space.
  const size_t at = text.find(what);
  if (at == std::string::npos) return "";
  const size_t start = text.rfind('\n', at);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  return text.substr(begin, text.find(' ', begin) - begin);
}

// The pointer leads into `list`, so the list must outlive it. Type and address must both match,
// because one address can stand in the list as tcp and as rdma.
NicAddress* FindNic(NicAddressList& list, NicAddrType type, const std::string& ip) {
  for (NicAddress& nic : list) {
    if (nic.type == type && nic.ip.ToStr() == ip) return &nic;
  }
  return nullptr;
}

// Starts from a tcp NIC and changes the type alone, so it differs from TcpNic on the same address
// in nothing else.
NicAddress RdmaNic(IpAddr ip, uint32_t state = 0) {
  NicAddress nic = TcpNic(ip, state);
  nic.type = NICADDRTYPE_RDMA;
  return nic;
}

// Holds the NIC's own mutex while it reads the size of the set of marks.
size_t MarksOf(const NicAddress& nic) {
  ScopedLock guard(nic.mutex);
  return nic.unreachable.size();
}

// The log capture is declared first, so it is in place before the environment is built and goes
// away after it.
class NodeConnPoolUpdateTest : public ::testing::Test {
 protected:
  LogCapture log_;
  FakeNodeEnv env_;
};

// Old list: 10.0.0.1 up (marked unreachable), .2 up, .3 down. New list:
// .1 up, .2 down, .3 up, .4 down (new) and an rdma NIC on .1 (new).
TEST_F(NodeConnPoolUpdateTest, OnlyServerOwnersCarryMarksReportNicsThatWentDownAndLogStateChanges) {
  // `detector` is the input and `server` the expected answer: whether this owner is treated as a
  // server.
  struct Case {
    NodeType owner;
    bool detector;
    bool server;
  } cases[] = {
      {NODETYPE_Meta, true, true},     {NODETYPE_Storage, true, true}, {NODETYPE_Mgmt, true, true},
      {NODETYPE_Meta, false, true},    {NODETYPE_Client, true, false}, {NODETYPE_Agent, true, false},
      {NODETYPE_Invalid, true, false},
  };
  uint32_t id = 0;
  for (const Case& c : cases) {
    // The log is not cleared between cases, so each case gets its own node id, which tells its
    // lines from those of earlier cases.
    ++id;
    SCOPED_TRACE(NodeTypeToStr(c.owner) + (c.detector ? "" : " without a NIC detector"));
    // The detector is on while the node is built and the mark is set. The case's own value comes
    // later, so only the update meets it.
    env_.SetNicDetector(true);
    Node node(env_, "n", id, 0, 7000,
              {TcpNic(IpAddr::V4(10, 0, 0, 1)), TcpNic(IpAddr::V4(10, 0, 0, 2)), TcpNic(IpAddr::V4(10, 0, 0, 3), 1)},
              nullptr);
    node.node_type = c.owner;
    NodeConnPool& pool = *node.conn_pool();
    NicAddress* local = &env_.local_nic_list()->front();
    // A mark belongs to a pair of peer NIC and local NIC. The same `local` pointer is needed below
    // to ask for it again.
    pool.AddUnreachable(pool.nic_list_ptr(), *FindNic(*pool.nic_list_ptr(), NICADDRTYPE_STANDARD, "10.0.0.1"), local,
                        false, false);
    env_.SetNicDetector(c.detector);
    // Counted after the node is built, so the difference below holds only what the update
    // registers.
    const int registered = env_.registered_pools();

    std::set<const NicAddress*> went_down;
    pool.UpdateNics(0,
                    {TcpNic(IpAddr::V4(10, 0, 0, 1)), TcpNic(IpAddr::V4(10, 0, 0, 2), 1),
                     TcpNic(IpAddr::V4(10, 0, 0, 3)), TcpNic(IpAddr::V4(10, 0, 0, 4), 1),
                     RdmaNic(IpAddr::V4(10, 0, 0, 1))},
                    went_down);

    // Holds the new list while the checks use pointers into it.
    NicAddressListPtr now = pool.nic_list_ptr();
    ASSERT_EQ(now->size(), 5u);
    EXPECT_EQ(FindNic(*now, NICADDRTYPE_STANDARD, "10.0.0.1")->IsUnreachable(local), c.server);
    EXPECT_EQ(MarksOf(*FindNic(*now, NICADDRTYPE_STANDARD, "10.0.0.4")), 0u) << "a new NIC starts unmarked";
    EXPECT_EQ(MarksOf(*FindNic(*now, NICADDRTYPE_RDMA, "10.0.0.1")), 0u) << "another type is another NIC";
    // Registration takes both a server owner and a detector: meta without a detector gives 0, and
    // so does a client with one.
    EXPECT_EQ(env_.registered_pools() - registered, c.server && c.detector ? 1 : 0);
    if (c.server) {
      // Pointers are compared, so the reported NIC must be the entry of the new list. Of the two
      // NICs that are down, .4 is missing because it was never up in the old list.
      EXPECT_EQ(went_down, (std::set<const NicAddress*>{FindNic(*now, NICADDRTYPE_STANDARD, "10.0.0.2")}));
    } else {
      EXPECT_TRUE(went_down.empty());
    }

    const std::string log = log_.Log();
    const std::string head = "Nic state update node=" + NodeTypeToStr(c.owner) + ".n." + std::to_string(id) + " ";
    // The two lines are for .2 and .3. The new .4 and the rdma NIC have no earlier state to change
    // from.
    EXPECT_EQ(CountOf(log, head), c.server ? 2u : 0u);
    if (c.server) {
      EXPECT_EQ(LevelOf(log, head + "ip=10.0.0.2 type=tcp state UP -> DOWN"), "[INFO]");
      EXPECT_NE(log.find(head + "ip=10.0.0.3 type=tcp state DOWN -> UP"), std::string::npos);
    }
  }
}

TEST_F(NodeConnPoolUpdateTest, TheListIsCopiedWithItsStatesAndAnUnknownFamilyBecomesIpv4Zero) {
  Node node(env_, "n", 1, 0, 7000, {}, nullptr);
  node.node_type = NODETYPE_Storage;
  NicAddress odd = TcpNic(IpAddr::V4(10, 0, 0, 9), 1);
  // The cast makes a family value outside the ones the address type knows; the address then
  // becomes zero, while state and metric are kept.
  odd.ip.type = static_cast<IpAddrType>(7);
  odd.metric = 4;
  std::set<const NicAddress*> went_down;
  node.conn_pool()->UpdateNics(0, {odd}, went_down);
  NicAddressList now = node.conn_pool()->nic_list();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now.front().ip.type, IPADDR_IPV4);
  EXPECT_EQ(now.front().ip.ToStr(), "0.0.0.0");
  EXPECT_EQ(now.front().state.load(), 1u);
  EXPECT_EQ(now.front().metric, 4);
  EXPECT_TRUE(went_down.empty()) << "not in the old list";
}

// A storage node with an idle and a busy stream to a loopback listener.
TEST_F(NodeConnPoolUpdateTest, OnlyAChangedPortClosesStreamsAndThenOnlyTheIdleOnes) {
  Listener listener;
  struct Case {
    const char* what;
    int port_offset;  // -1: port 0
    // `closed` is how many of the two streams the update ends.
    unsigned closed;
  } cases[] = {
      {"port 0 keeps the port", -1, 0},
      {"the same port", 0, 0},
      {"a NIC gone from the list, the same port", 0, 0},
      {"a new port", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(env_, "oss1", 7, 0, listener.port, nodestest::LoopbackNics(), nullptr);
    node.node_type = NODETYPE_Storage;
    NodeConnPool& pool = *node.conn_pool();
    // The second stream is taken before the first goes back, so the pool must open two and cannot
    // hand out the same one twice.
    Socket* idle = pool.AcquireSocket(nullptr, {}, true);
    Socket* busy = pool.AcquireSocket(nullptr, {}, true);
    ASSERT_TRUE(idle && busy);
    pool.ReleaseSocket(idle);
    const uint16_t port = c.port_offset < 0 ? 0 : static_cast<uint16_t>(listener.port + c.port_offset);
    // The row is recognised by the word "gone" in its description, so that word must stay in it
    // and out of the other rows.
    const bool gone = std::string(c.what).find("gone") != std::string::npos;
    std::set<const NicAddress*> went_down;
    pool.UpdateNics(port, gone ? NicAddressList{} : nodestest::LoopbackNics(), went_down);
    EXPECT_EQ(pool.port(), c.port_offset < 0 ? listener.port : port);
    // With a new port, 2 - 1 leaves the busy stream established and 1 - 1 leaves none available.
    // Otherwise it stays at two and one.
    EXPECT_EQ(pool.estab_conns(), 2u - c.closed);
    EXPECT_EQ(pool.avail_conns(), 1u - c.closed);
    // The busy stream goes back before the node and its pool end with the loop body.
    pool.ReleaseSocket(busy);
  }
}

TEST_F(NodeConnPoolUpdateTest, TheNodeReportsItsPoolsNicsThatWentDownOncePerNic) {
  struct RecordingEnv : FakeNodeEnv {
    void ReportFailedPeerNics(const std::vector<SimpleNicAddress>& nics) override {
      // Calls and NICs are recorded apart: the count shows how often the node reported, the set
      // which NICs it named.
      ++reports;
      for (auto& nic : nics) reported.insert(nic);
    }
    int reports = 0;
    SimpleNicAddressSet reported;
  };
  for (NodeType owner : {NODETYPE_Storage, NODETYPE_Client}) {
    SCOPED_TRACE(NodeTypeToStr(owner));
    // A fresh environment for each owner starts the counts at zero, and it outlives the node
    // declared after it.
    RecordingEnv env;
    NicAddressList nics{TcpNic(IpAddr::V4(10, 0, 0, 1)), TcpNic(IpAddr::V4(10, 0, 0, 2))};
    Node node(env, "n", 1, 9000, 7002, nics, &nics);
    node.node_type = owner;
    // Only .1 goes down, and it does so in both pools, as both start from `nics` and both get this
    // list.
    NicAddressList update{TcpNic(IpAddr::V4(10, 0, 0, 1), 1), TcpNic(IpAddr::V4(10, 0, 0, 2))};
    node.UpdateNics(0, 0, update, update);
    if (owner == NODETYPE_Storage) {
      EXPECT_EQ(env.reports, 1);
      ASSERT_EQ(env.reported.size(), 1u) << "the same NIC in both pools is one entry";
      EXPECT_EQ(env.reported.begin()->ip.ToStr(), "10.0.0.1");
    } else {
      EXPECT_EQ(env.reports, 0) << "a client's pools report nothing";
    }
    // The .1 entry is already down in both pools, so nothing goes from up to down and the count
    // stays.
    node.UpdateNics(0, 0, update, update);
    EXPECT_EQ(env.reports, owner == NODETYPE_Storage ? 1 : 0) << "no change, no report";
  }
}

}  // namespace
}  // namespace node_conn_pool_update_test
