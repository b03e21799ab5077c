/*
 * Runs the acknowledged UDP send loop against real sockets on loopback. Each AckingPeer has a
 * thread that decodes incoming heartbeats and hands their ack id straight to the AckCache the
 * sender waits on, so no acknowledgement datagram travels back. The tests compare the return
 * value, the datagrams counted per peer and the captured log lines for node lists, stores and
 * single nodes. Peers hold a plain pointer to the fixture's cache; being locals of a test body,
 * they are joined before the cache goes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <thread>

#include "common/toolkit/LogCapture.h"
#include "net/messages/CatalogueCreator.h"
#include "net/messages/nodes/HeartbeatMsg.h"
#include "net/udp/UDPServer.h"
#include "support/LoopbackNodeEnv.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/NodeUdpSend.h"
#include "support/UdpTestEnv.h"

namespace {

// A node's UDP endpoint that reports every acknowledgement id it receives to
// the cache, or stays silent.
class AckingPeer {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back in network
  // byte order. The thread starts last, once port_ is set and the members declared before thread_
  // are initialized, because Loop uses them at once.
  AckingPeer(AckCache* cache, bool answers)
      : socket_(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {}), cache_(cache), answers_(answers) {
    socket_.Bind(IpAddr::V4(127, 0, 0, 1), 0);
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(socket_.GetFD(), reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~AckingPeer() {
    // Loop looks at stop_ again after a wait of at most 20 ms, so the join is short. Without the
    // join, destroying a running std::thread would end the process.
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return port_; }
  int received() const { return received_.load(); }

 private:
  void Loop() {
    NetMessageFactory factory(&CreateCatalogueMessage);
    char buf[65536];
    while (!stop_) {
      if (!socket_.WaitForIncomingData(20)) continue;
      int64_t n = socket_.Recv(buf, sizeof(buf), 0);
      // Counted before the acknowledgement is given, so a sender woken by it already finds this
      // datagram in received().
      ++received_;
      auto msg = factory.CreateMessage(buf, static_cast<size_t>(n));
      // The cast gives null for any other message type, which is then counted but not
      // acknowledged.
      auto* hb = dynamic_cast<HeartbeatMsg*>(msg.get());
      if (answers_ && hb) cache_->ReceivedAck(hb->ack_id);
    }
  }

  StandardSocket socket_;
  AckCache* cache_;
  const bool answers_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// The name is "n" plus the id, which is how the log checks below arrive at node_name=n3 for id 3.
NodeRef MakeNode(NodeEnv& env, uint32_t id, uint16_t port) {
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, 1);
  auto node = std::make_shared<Node>(env, "n" + std::to_string(id), id, port, 1, NicAddressList{nic}, nullptr);
  node->node_type = NODETYPE_Storage;
  return node;
}

class NodeUdpAckTest : public ::testing::Test {
 protected:
  LogCapture log_{Log_DBG};
  LoopbackNodeEnv env_;
  NetFilter filter_;
  AckCache acks_;
  // Takes the addresses of filter_ and acks_, so both are declared above it: they are built
  // earlier and destroyed later.
  UDPServer server_{&filter_, NicAddressList{}, &acks_, 0, UdpTestEnv(nullptr, 4194304)};
};

TEST_F(NodeUdpAckTest, SilentNodesAreResentToUntilThePassesRunOut) {
  AckingPeer a(&acks_, true), b(&acks_, true), silent(&acks_, false);
  std::vector<NodeRef> nodes{MakeNode(env_, 1, a.port()), MakeNode(env_, 2, b.port()),
                             MakeNode(env_, 3, silent.port())};
  HeartbeatMsg msg;
  // Three passes of 300 ms: a and b acknowledge in the first and are left out afterwards, while
  // silent gets one datagram per pass, 3 in all. The first two timeouts log a retry and the third
  // logs the exit.
  EXPECT_FALSE(NodesTk::SendToNodesWithAck(server_, nodes, &msg, true, 300, 3));
  // The id that stayed unanswered is gone from the cache too, not just the acknowledged ones.
  EXPECT_EQ(acks_.Size(), 0u);
  EXPECT_EQ(a.received(), 1);
  EXPECT_EQ(b.received(), 1);
  EXPECT_EQ(silent.received(), 3);
  EXPECT_EQ(log_.Find("INFO", "wait_acks_timeo=300ms and retry").size(), 2u);
  EXPECT_EQ(log_.Find("INFO", "wait_acks_timeo=300ms and exit").size(), 1u);
  EXPECT_EQ(log_.Find("INFO", "Failed to get ack msg_type=Heartbeat node_type=oss node_name=n3 node_id=3").size(), 1u);
}

TEST_F(NodeUdpAckTest, AllAcknowledgedInOnePassAndTheEdgeCases) {
  AckingPeer a(&acks_, true), b(&acks_, true);
  HeartbeatMsg msg;
  EXPECT_TRUE(NodesTk::SendToNodesWithAck(server_, {MakeNode(env_, 1, a.port()), MakeNode(env_, 2, b.port())}, &msg,
                                          true, 5000, 3));
  EXPECT_TRUE(log_.Find("INFO", "Send msg").empty());
  // With no nodes nothing is outstanding, so the result is true; one node and zero passes gives
  // false, as nothing was acknowledged.
  EXPECT_TRUE(NodesTk::SendToNodesWithAck(server_, std::vector<NodeRef>{}, &msg, true, 10, 1));
  EXPECT_FALSE(NodesTk::SendToNodesWithAck(server_, {MakeNode(env_, 1, a.port())}, &msg, true, 10, 0));
  EXPECT_EQ(acks_.Size(), 0u);
  EXPECT_FALSE(NodesTk::UpdateMgrMasterNicsStates(server_, nullptr));
  EXPECT_FALSE(log_.Find("WARN", "Failed to ref mgr").empty());
}

// The store form sends to the nodes the store holds, each with an id of its
// own; the single-node form to its one node.
TEST_F(NodeUdpAckTest, TheStoreAndSingleNodeFormsSendToTheirNodes) {
  AckingPeer acking(&acks_, true), silent(&acks_, false), outside(&acks_, true);
  NodeStoreServers store(NODETYPE_Storage, env_);
  store.AddNode(MakeNode(env_, 1, acking.port()));
  store.AddNode(MakeNode(env_, 2, silent.port()));
  HeartbeatMsg msg;
  // Two passes: the acking node drops out after one datagram and the silent one gets both.
  EXPECT_FALSE(NodesTk::SendToNodesWithAck(server_, &store, &msg, true, 100, 2));
  EXPECT_EQ(acking.received(), 1);
  EXPECT_EQ(silent.received(), 2);
  EXPECT_EQ(outside.received(), 0);
  EXPECT_EQ(log_.Find("INFO", "Failed to get ack msg_type=Heartbeat node_type=oss node_name=n2 node_id=2").size(), 1u);

  EXPECT_TRUE(NodesTk::SendToNodeWithAck(server_, MakeNode(env_, 3, outside.port()), &msg, true, 5000, 1));
  EXPECT_EQ(outside.received(), 1);
  EXPECT_EQ(acking.received(), 1);
  NodeStoreServers empty(NODETYPE_Storage, env_);
  EXPECT_TRUE(NodesTk::SendToNodesWithAck(server_, &empty, &msg, true, 10, 1));
  EXPECT_EQ(acks_.Size(), 0u);
}

}  // namespace
