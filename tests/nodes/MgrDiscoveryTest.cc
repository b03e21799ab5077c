#include "nodes/MgrDiscovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cluster-sim/SimUdpMgr.h"
#include "common/toolkit/LogCapture.h"
#include "net/udp/UDPServer.h"
#include "nodes/HeartbeatMsgEx.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(MgrDiscoveryTest, RetryScheduleBacksOff) {
  struct Case {
    int elapsed;
    int low;
    int high;
  } cases[] = {
      {0, 900, 1100},        {2999, 900, 1100},     {3000, 2000, 2000},    {9999, 2000, 2000},
      {10000, 5000, 5000},   {29999, 5000, 5000},   {30000, 7000, 7000},   {59999, 7000, 7000},
      {60000, 10000, 10000}, {299999, 10000, 10000}, {300000, 28000, 32000},
  };
  for (const auto& c : cases) {
    for (unsigned r : {0u, 200u, 201u, 4000u, 0xFFFFFFFFu}) {
      int pause = NodesTk::GetRetryDelayMS(c.elapsed, [r] { return r; });
      EXPECT_GE(pause, c.low) << c.elapsed << " r=" << r;
      EXPECT_LE(pause, c.high) << c.elapsed << " r=" << r;
    }
  }
  EXPECT_EQ(NodesTk::GetRetryDelayMS(0, [] { return 200u; }), 1100);
  EXPECT_EQ(NodesTk::GetRetryDelayMS(300000, [] { return 4000u; }), 32000);
}

// The agent's main UDP server with the heartbeat handler over one
// management store, against the stand-in's management server.
class MgrDiscoveryClusterTest : public ::testing::Test {
 protected:
  MgrDiscoveryClusterTest() : server_(&filter_, NicAddressList{}, &acks_, 0, Env()) {
    context_.mgr_nodes = &mgr_nodes_;
    context_.cluster_addr = "127.0.0.1";
    HeartbeatMsgEx::Install(&context_);
    server_.Start();
  }
  ~MgrDiscoveryClusterTest() override {
    server_.TerminateSelf();
    EXPECT_TRUE(server_.TimedJoin(5000));
    HeartbeatMsgEx::Install(nullptr);
  }
  UdpServerEnv Env() {
    UdpServerEnv env;
    env.factory = &factory_;
    env.tcp_buf_size = 65536;
    return env;
  }

  LogCapture log_{Log_DBG};
  NetMessageFactory factory_{&CreateAgentMessage};
  NetFilter filter_;
  AckCache acks_;
  NodeStoreMgmtEx mgr_nodes_;
  HeartbeatContext context_;
  UDPServer server_;
};

TEST_F(MgrDiscoveryClusterTest, SweepFindsTheMasterAfterItsSecondHeartbeatThenFollowsAMasterChange) {
  sim::SimUdpMgr mgr(sim::SimMgrIdentity{3, "mgr03", 8008});
  mgr.Start();

  ASSERT_TRUE(NodesTk::UpdateMgrNodes(nullptr, &server_, &mgr_nodes_, "127.0.0.1", mgr.port(), 5));
  EXPECT_GE(mgr.RequestsAnswered(), 2u);  // the first heartbeat stores it without the master flag
  EXPECT_FALSE(log_.Find("DBG", "Send HeartbeatRequestMsg to peer_ip=127.0.0.1 port=").empty());
  EXPECT_EQ(log_.Find("WARN", "New node. node_id=mgr.mgr03.3").size(), 1u);
  EXPECT_EQ(log_.Find("INFO", "Master mgr is coming online name=mgr03").size(), 1u);
  EXPECT_EQ(log_.Find("INFO", "Found master mgr=mgr03").size(), 1u);
  NodeRef master = mgr_nodes_.RefFirstNode();
  ASSERT_TRUE(master);
  EXPECT_NE(dynamic_cast<MgrNodeEx*>(master.get()), nullptr);
  EXPECT_EQ(master->port_tcp(), 8008);
  EXPECT_EQ(master->version_text(), "7.3.0.1.20261215.sim");

  mgr.SetMaster(false);
  mgr.SendHeartbeat(server_.own_port());
  EXPECT_TRUE(WaitFor([&] { return !mgr_nodes_.RefAllNodes().front()->is_master.load(); }));
  EXPECT_TRUE(WaitFor([&] { return !log_.Find("WARN", "Update existing node name=mgr03 from=master to=slave").empty(); }));
  EXPECT_FALSE(mgr_nodes_.RefFirstNode());
  EXPECT_FALSE(mgr_nodes_.WaitForMgr(1));

  mgr.SetMaster(true);
  mgr.SendHeartbeat(server_.own_port());
  EXPECT_TRUE(mgr_nodes_.WaitForMgr(5000));
}

TEST_F(MgrDiscoveryClusterTest, AHeartbeatFromOutsideTheManagementAddressesIsRefused) {
  sim::SimUdpMgr forger(sim::SimMgrIdentity{9, "forged", 1}, 2);
  forger.SendHeartbeat(server_.own_port());
  forger.SendHeartbeat(server_.own_port());
  EXPECT_TRUE(WaitFor([&] { return log_.Find("WARN", "Refused heartbeat").size() == 2; }));
  EXPECT_FALSE(log_.Find("WARN", "from=127.0.0.2, node_type=mgr, node_id=9").empty());
  EXPECT_EQ(mgr_nodes_.GetSize(), 0u);
}

TEST_F(MgrDiscoveryClusterTest, SweepSkipsWhatIsNoAddressAndEndsAtItsLimitOrStop) {
  // Nobody answers on this port: the sweep only sends.
  NodesTk::WaitForMgrHeartbeats(nullptr, &server_, &mgr_nodes_, "127.0.0.1,,no-address,::1,", 9, 1);
  EXPECT_EQ(log_.Find("DBG", "Send HeartbeatRequestMsg to peer_ip=").size(), 2u);
  EXPECT_EQ(log_.Find("DBG", "got master mgr timeout").size(), 1u);

  log_.Clear();
  struct Stopped : Thread {
    Stopped() : Thread("stopped") { TerminateSelf(); }
    void Run() override {}
  } stopped;
  EXPECT_FALSE(NodesTk::WaitForMgrHeartbeats(&stopped, &server_, &mgr_nodes_, "127.0.0.1", 9, 0));
  EXPECT_TRUE(log_.Find("DBG", "Send HeartbeatRequestMsg").empty());
}

}  // namespace
