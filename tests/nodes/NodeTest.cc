/*
 * Checks a single node on a fake environment: its text form, feature bits, ports, the two
 * connection pools and the wait for a heartbeat. All tests but the last run on one thread. The
 * last one starts a second thread that sends the heartbeat once the main thread is asleep, and
 * uses the time taken to tell a real wake-up from a wait that ran to its limit.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "nodes/Node.h"
#include "nodes/NodesTestSupport.h"
#include "support/TaskState.h"
#include "support/WaitUntil.h"

namespace {
using nodestest::FakeNodeEnv;
using nodestest::MakeNode;
using nodestest::TcpNic;

TEST(NodeTest, ToStrJoinsTypeNameAndId) {
  FakeNodeEnv env;
  struct Case {
    // A type without a short name is printed as its number, so 0 and -1 appear as they are. An
    // empty name keeps both dots: "oss..3".
    NodeType type;
    std::string name;
    uint32_t id;
    std::string text;
  } cases[] = {
      {NODETYPE_Storage, "nodeA", 3, "oss.nodeA.3"},
      {NODETYPE_Storage, "", 3, "oss..3"},
      {NODETYPE_Invalid, "x", 0, "0.x.0"},
      {static_cast<NodeType>(-1), "y", 9, "-1.y.9"},
  };
  for (const Case& c : cases) {
    auto node = MakeNode(env, c.name, c.id);
    node->node_type = c.type;
    EXPECT_EQ(node->ToStr(), c.text);
  }
}

TEST(NodeTest, FeatureBitsStartClearAndFollowTheAnnouncedStore) {
  FakeNodeEnv env;
  auto node = MakeNode(env, "n", 1);
  EXPECT_EQ(node->GetFeatureFlags().Size(), 32u);
  EXPECT_FALSE(node->HasFeature(1));
  // Asking for a bit beyond the store's size is allowed and gives false: 40 with 32 bits here, and
  // 64 with 64 bits below, where 63 is the last one.
  EXPECT_FALSE(node->HasFeature(40));
  BitStore wide;
  wide.SetSize(64);
  wide.SetBit(40, true);
  wide.SetBit(1, true);
  node->SetFeatureFlags(&wide);
  EXPECT_TRUE(node->HasFeature(40));
  EXPECT_TRUE(node->HasFeature(1));
  EXPECT_FALSE(node->HasFeature(2));
  EXPECT_FALSE(node->HasFeature(64));
}

TEST(NodeTest, PoolsUseTheSyncNicsOnlyWhenGiven) {
  FakeNodeEnv env;
  NicAddressList nics{TcpNic(IpAddr::V4(10, 0, 0, 1))};
  NicAddressList sync{TcpNic(IpAddr::V4(10, 1, 0, 1)), TcpNic(IpAddr::V4(10, 1, 0, 2))};
  Node plain(env, "p", 1, 9000, 7002, nics, nullptr);
  Node synced(env, "s", 2, 9000, 7002, nics, &sync);
  // With a null list the sync pool gets the node's ordinary NICs; it is never left without
  // addresses.
  EXPECT_EQ(plain.sync_pool()->nic_list().size(), 1u);
  EXPECT_EQ(plain.sync_pool()->nic_list().front().ip.ToStr(), "10.0.0.1");
  EXPECT_EQ(synced.sync_pool()->nic_list().size(), 2u);
  EXPECT_EQ(synced.port_tcp(), 7002);
  EXPECT_TRUE(synced.sync_pool()->IsSyncPool());
  EXPECT_FALSE(synced.conn_pool()->IsSyncPool());
}

TEST(NodeTest, UpdateNicsKeepsAZeroUdpPortAndReportsNicsThatWentDown) {
  // Collects the addresses passed to the environment, the only place where the test can see which
  // NICs the node reports.
  struct RecordingEnv : FakeNodeEnv {
    void ReportFailedPeerNics(const std::vector<SimpleNicAddress>& nics) override {
      for (auto& nic : nics) reported.push_back(nic.ip.ToStr());
    }
    std::vector<std::string> reported;
  } env;
  Node node(env, "n", 1, 9000, 7002, {TcpNic(IpAddr::V4(10, 0, 0, 1)), TcpNic(IpAddr::V4(10, 0, 0, 2))}, nullptr);
  node.node_type = NODETYPE_Storage;
  node.UpdateNics(0, 7100, {TcpNic(IpAddr::V4(10, 0, 0, 1), 1), TcpNic(IpAddr::V4(10, 0, 0, 3), 1)},
                  {TcpNic(IpAddr::V4(10, 0, 0, 2), 1)});
  EXPECT_EQ(node.udp_port(), 9000);
  EXPECT_EQ(node.port_tcp(), 7100);
  ASSERT_EQ(node.conn_pool()->nic_list().size(), 2u);
  EXPECT_EQ(node.sync_pool()->nic_list().size(), 1u);
  // Only NICs that were up before and are down now count: 10.0.0.3 is new.
  // The detector keeps them as a set; the report's order follows where the
  // lists happen to lie in memory.
  std::sort(env.reported.begin(), env.reported.end());
  EXPECT_EQ(env.reported, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  node.UpdateNics(9100, 7100, {}, {});
  EXPECT_EQ(node.udp_port(), 9100);
}

TEST(NodeTest, SocketConnDumpsBothPools) {
  FakeNodeEnv env;
  auto node = MakeNode(env, "nodeB", 7);
  node->node_type = NODETYPE_Storage;
  EXPECT_EQ(node->SocketConn(false, false),
            "node_id=7 node_type=oss\nconn_pool\nmax_conn=0 estab_conns=0 avail_conns=0\n\n"
            "sync_pool\nmax_conn=0 estab_conns=0 avail_conns=0\n\n");
}

TEST(NodeTest, WaitForNewHeartbeatReturnsOnAHeartbeatOrTheTimeout) {
  FakeNodeEnv env;
  auto node = MakeNode(env, "n", 1);
  // The wait looks for a heartbeat time that differs from this one, so it is read before any new
  // heartbeat can arrive.
  Time since = node->GetLastHeartbeatTime();
  EXPECT_FALSE(node->WaitForNewHeartbeat(&since, 0));
  const auto timed_start = std::chrono::steady_clock::now();
  EXPECT_FALSE(node->WaitForNewHeartbeat(&since, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - timed_start, std::chrono::milliseconds(30)) << "ended before its time";
  // Taken on the main thread, since inside the lambda gettid would name the new thread.
  const pid_t waiter = gettid();
  std::thread beat([&] {
    // Once the waiter waits and the coarse clock has moved, so that the new
    // time differs.
    EXPECT_TRUE(WaitUntil([&] {
      const Time now;
      return ThreadAsleep(waiter) && (now.At().tv_sec != since.At().tv_sec || now.At().tv_nsec != since.At().tv_nsec);
    }));
    node->UpdateLastHeartbeatTime();
  });
  // A limit far beyond the heartbeat's: a waiter that the heartbeat does
  // not wake sees it only at its limit, and returns true then too.
  const auto start = std::chrono::steady_clock::now();
  // An EXPECT, not an ASSERT: leaving the test before join() would destroy a running thread object
  // and end the whole program.
  EXPECT_TRUE(node->WaitForNewHeartbeat(&since, static_cast<int>(kCallLimit.count())));
  const auto took = std::chrono::steady_clock::now() - start;
  beat.join();
  // The return value alone cannot show a missed wake-up, so the time must stay well under the
  // limit.
  EXPECT_LT(took, kCallLimit / 2) << "not woken by the heartbeat: returned after "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}
}  // namespace
