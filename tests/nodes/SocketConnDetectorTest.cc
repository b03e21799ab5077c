// The socket-connection detector: which stores and pools a sweep visits for
// each role, that reports are swept once, that an empty pass touches
// nothing, and how failed NICs fall into one set entry or two. Every node
// holds one idle stream in each pool to a loopback listener.
#include "nodes/SocketConnDetector.h"

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/sock/SocketExceptions.h"
#include "net/sock/SocketTestSupport.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/NodesTestSupport.h"

namespace socket_conn_detector_test {
namespace {
using nodestest::FakeNodeEnv;
using nodestest::TcpNic;
using socktest::Listener;
using socktest::LogCapture;

const IpAddr kDetectorLoop = IpAddr::V4(127, 0, 0, 1);

// Gives the first word of the first log line that contains `what`, or "" if there is none. In
// "a\n[DBG] Dropped" the match is at 8 and the newline before it at 1, so the word starts at 2 and
// runs to the space at 7: "[DBG]". Without an earlier newline the line starts at 0.
std::string DetectorLevelOf(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return "";
  const size_t start = text.rfind('\n', at);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  return text.substr(begin, text.find(' ', begin) - begin);
}

// One node of each server kind, each with an idle stream in its main pool
// and one in its sync pool; the storage node's lead to a listener of its
// own, whose first accepted stream is the main pool's.
class DetectorCluster {
 public:
  // Three nodes with two pools each leave 6 idle streams, the number the tests count down from.
  DetectorCluster(NodeEnv& env, uint16_t port, uint16_t storage_port)
      : mgr_(NODETYPE_Mgmt, env), meta_(NODETYPE_Meta, env), storage_(NODETYPE_Storage, env) {
    AddNode(mgr_, NODETYPE_Mgmt, port);
    AddNode(meta_, NODETYPE_Meta, port);
    AddNode(storage_, NODETYPE_Storage, storage_port);
  }
  // The returned function holds `this`, so the cluster has to outlive the detector that uses it;
  // the tests declare the cluster first. Each question is noted in `asked`, in order, so a test
  // can tell which stores a sweep walked. Types without a store here get null.
  SocketConnDetector::StoreOf StoreOf() {
    return [this](NodeType type) -> AbstractNodeMap* {
      asked.push_back(type);
      switch (type) {
        case NODETYPE_Mgmt:
          return &mgr_;
        case NODETYPE_Meta:
          return &meta_;
        case NODETYPE_Storage:
          return &storage_;
        default:
          return nullptr;
      }
    };
  }
  // AddNode is called once per store, so the first node is also the sole one.
  NodeRef Only(NodeStoreServers& store) { return store.RefFirstNode(); }
  NodeStoreServers& storage() { return storage_; }
  // Idle streams left in all pools together.
  uint32_t Idle() {
    uint32_t idle = 0;
    for (NodeStoreServers* store : {&mgr_, &meta_, &storage_}) {
      for (const NodeRef& node : store->RefAllNodes()) {
        idle += node->conn_pool()->avail_conns() + node->sync_pool()->avail_conns();
      }
    }
    return idle;
  }
  // Taking a stream makes the pool connect, and giving it back leaves the stream idle there. The
  // function returns void because the ASSERT macros need that; a failed one leaves this function
  // but does not stop its caller.
  static void OneIdleStream(NodeConnPool& pool) {
    Socket* s = pool.AcquireSocket(nullptr, {}, true);
    ASSERT_NE(s, nullptr);
    pool.ReleaseSocket(s);
  }

  std::vector<NodeType> asked;

 private:
  void AddNode(NodeStoreServers& store, NodeType type, uint16_t port) {
    // All three nodes can share id 1 because each goes into a store of its own.
    auto node = std::make_shared<Node>(store.env(), NodeTypeToStr(type), 1, 0, port,
                                       NicAddressList{TcpNic(kDetectorLoop)}, nullptr);
    node->node_type = type;
    // A walk of the management store starts at its master.
    node->is_master = type == NODETYPE_Mgmt;
    // The main pool connects before the sync pool. The test that accepts from the storage listener
    // relies on this order to get the main pool's stream first.
    OneIdleStream(*node->conn_pool());
    OneIdleStream(*node->sync_pool());
    ASSERT_TRUE(store.AddNodeEx(node, nullptr));
  }

  NodeStoreServers mgr_;
  NodeStoreServers meta_;
  NodeStoreServers storage_;
};

class SocketConnDetectorTest : public ::testing::Test {
 protected:
  // The local node set by a test was built on env_, so the environment lets go of it here, while
  // env_ is still whole.
  ~SocketConnDetectorTest() override { env_.SetLocalNode(nullptr); }

  LogCapture log_;
  FakeNodeEnv env_;
  Listener listener_;
  Listener storage_listener_;
};

TEST_F(SocketConnDetectorTest, EachRoleSweepsItsStoresAndSyncPoolsOnlyBetweenServersOfItsOwnKind) {
  struct Case {
    NodeType role;
    std::vector<NodeType> stores;
    // One main-pool stream per store walked, plus one sync-pool stream where the store is of the
    // role's own kind. Meta walks three stores, its own among them: 3 + 1 = 4. Storage gets 2 + 1
    // = 3. Mgmt does not walk its own store, so it stays at 2.
    unsigned dropped;
  } cases[] = {
      {NODETYPE_Agent, {NODETYPE_Storage}, 1},
      {NODETYPE_Client, {NODETYPE_Storage}, 1},
      {NODETYPE_Meta, {NODETYPE_Mgmt, NODETYPE_Meta, NODETYPE_Storage}, 4},
      {NODETYPE_Storage, {NODETYPE_Mgmt, NODETYPE_Storage}, 3},
      {NODETYPE_Mgmt, {NODETYPE_Meta, NODETYPE_Storage}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NodeTypeToStr(c.role));
    env_.SetLocalNodeType(c.role);
    // Built anew for each case, because a sweep uses up the idle streams and `asked` has to start
    // empty.
    DetectorCluster cluster(env_, listener_.port, storage_listener_.port);
    SocketConnDetector detector(env_, cluster.StoreOf());
    EXPECT_EQ(detector.dropNicsErrConns({}, {SimpleNicAddress{kDetectorLoop, NICADDRTYPE_STANDARD}}), c.dropped);
    EXPECT_EQ(cluster.asked, c.stores);
    EXPECT_EQ(cluster.Idle(), 6u - c.dropped);
  }
}

TEST_F(SocketConnDetectorTest, APassSweepsWhatWasReportedOnceAndAnEmptyPassTouchesNothing) {
  DetectorCluster cluster(env_, listener_.port, storage_listener_.port);
  SocketConnDetector detector(env_, cluster.StoreOf());
  // The environment's default role is agent, so the passes in this test can reach the storage
  // store alone.
  detector.Pass();
  EXPECT_TRUE(cluster.asked.empty()) << "nothing reported, no store walked";
  EXPECT_EQ(log_.Log().find("Dropped idle connections"), std::string::npos);

  // A failed mds NIC: the agent sweeps only its storage store.
  NicAddress mds_nic = TcpNic(IpAddr::V4(127, 0, 0, 3));
  detector.ReportFailedPeerNics({SimpleNicAddress{mds_nic.ip, mds_nic.type}});
  detector.Pass();
  EXPECT_EQ(cluster.asked, std::vector<NodeType>{NODETYPE_Storage});
  EXPECT_EQ(cluster.Idle(), 6u);

  detector.ReportFailedPeerNics({SimpleNicAddress{kDetectorLoop, NICADDRTYPE_STANDARD}});
  detector.ReportFailedPeerNics({SimpleNicAddress{kDetectorLoop, NICADDRTYPE_STANDARD}});
  // Takes the far end of the storage node's main-pool stream, the one the next pass should drop.
  // The sync pool's stream waits behind it in the listener's queue.
  std::unique_ptr<Socket> far = storage_listener_.socket.Accept(nullptr, nullptr);
  ASSERT_TRUE(far);
  detector.Pass();
  EXPECT_EQ(cluster.asked.size(), 2u) << "two reports, one sweep";
  // The agent drops the main-pool stream and leaves the sync pool alone: 6 - 1 = 5.
  EXPECT_EQ(cluster.Idle(), 5u);
  char byte = 0;
  // Waits up to 10 seconds for the end of the stream, which shows that the drop closed the
  // connection and did not just take it off the pool's books.
  EXPECT_THROW(far->RecvT(&byte, 1, 0, 10000), SocketDisconnectException) << "the server sees the stream end";
  EXPECT_EQ(DetectorLevelOf(log_.Log(), "Dropped idle connections. conns=1"), "[DBG]");

  // Swept once: a new idle stream over the same NIC stays.
  DetectorCluster::OneIdleStream(*cluster.Only(cluster.storage())->conn_pool());
  detector.Pass();
  EXPECT_EQ(cluster.asked.size(), 2u);
  // The new stream brings 5 back to 6, and as the earlier reports were used up, the pass walks no
  // store.
  EXPECT_EQ(cluster.Idle(), 6u);
}

TEST_F(SocketConnDetectorTest, TheLocalNodeIsNeverSwept) {
  DetectorCluster cluster(env_, listener_.port, storage_listener_.port);
  // The agent walks the storage store, and its one node is now the local node. Both lists name
  // that node's address, so a result of 0 comes from skipping the node and not from a missing
  // match.
  env_.SetLocalNode(cluster.Only(cluster.storage()));
  SocketConnDetector detector(env_, cluster.StoreOf());
  EXPECT_EQ(detector.dropNicsErrConns({SimpleNicAddress{kDetectorLoop, NICADDRTYPE_STANDARD}},
                                      {SimpleNicAddress{kDetectorLoop, NICADDRTYPE_STANDARD}}),
            0u);
  EXPECT_EQ(cluster.Idle(), 6u);
}

TEST_F(SocketConnDetectorTest, FailedNicsAreOneEntryPerTypeAndAddressWhateverTheScope) {
  // Takes the address by value, so the shared constant keeps its scope id.
  auto scoped = [](IpAddr ip, int64_t scope) {
    ip.scope_id = scope;
    return ip;
  };
  // All zero but for the last four bytes, which read 127, 0, 0, 1: the same value as
  // kDetectorLoop, held as an IPv6 address.
  uint8_t mapped[16] = {};
  mapped[12] = 127;
  mapped[15] = 1;
  uint8_t link_local[16] = {0xfe, 0x80};
  link_local[15] = 1;
  struct Case {
    const char* what;
    std::vector<SimpleNicAddress> reported;
    size_t entries;
  } cases[] = {
      {"one NIC twice", {{kDetectorLoop, NICADDRTYPE_STANDARD}, {kDetectorLoop, NICADDRTYPE_STANDARD}}, 1},
      {"two NIC types", {{kDetectorLoop, NICADDRTYPE_STANDARD}, {kDetectorLoop, NICADDRTYPE_RDMA}}, 2},
      {"IPv4 with two scope ids",
       {{scoped(kDetectorLoop, 1), NICADDRTYPE_STANDARD}, {scoped(kDetectorLoop, 2), NICADDRTYPE_STANDARD}},
       1},
      {"IPv6 with two scope ids",
       {{scoped(IpAddr::V6(link_local), 1), NICADDRTYPE_STANDARD},
        {scoped(IpAddr::V6(link_local), 2), NICADDRTYPE_STANDARD}},
       1},
      {"two addresses", {{kDetectorLoop, NICADDRTYPE_STANDARD}, {IpAddr::V4(127, 0, 0, 2), NICADDRTYPE_STANDARD}}, 2},
      {"IPv4 meets the IPv6 value holding it in its last bytes",
       {{kDetectorLoop, NICADDRTYPE_STANDARD}, {IpAddr::V6(mapped), NICADDRTYPE_STANDARD}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Building the set from the whole list lets its hash and equality merge the duplicates, so the
    // size tells which pairs count as one NIC.
    SimpleNicAddressSet set(c.reported.begin(), c.reported.end());
    EXPECT_EQ(set.size(), c.entries);
  }
}

TEST_F(SocketConnDetectorTest, TheThreadSweepsOnItsOwnUnderItsKernelName) {
  std::promise<std::string> comm;
  auto got = comm.get_future();
  // A promise can be fulfilled once and throws on a second set_value, so the flag limits this to
  // the first question. It needs no lock, as the callback runs on the detector's thread.
  bool told = false;
  SocketConnDetector detector(env_, [&](NodeType) -> AbstractNodeMap* {
    if (!told) {
      told = true;
      // thread-self names the thread that opens the file, here the detector's own, not the test's.
      std::ifstream in("/proc/thread-self/comm");
      std::string name;
      std::getline(in, name);
      comm.set_value(name);
    }
    return nullptr;
  });
  // Reported before the start, because a pass without reports asks for no store and the promise
  // would then stay unfulfilled.
  detector.ReportFailedPeerNics({SimpleNicAddress{kDetectorLoop, NICADDRTYPE_STANDARD}});
  detector.Start();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Linux keeps 15 characters of a thread name, and this is the longer name cut to that length.
  EXPECT_EQ(got.get(), "SocketConnDetec");
  detector.TerminateSelf();
  // The callback refers to locals of this test and the log line is written on the thread's way
  // out, so the join comes before the log is read and before the locals go.
  ASSERT_TRUE(detector.TimedJoin(30000));
  EXPECT_NE(log_.Log().find("Module stopped"), std::string::npos);
}

}  // namespace
}  // namespace socket_conn_detector_test
