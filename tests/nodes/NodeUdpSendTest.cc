/*
 * Checks UDP sends without acknowledgement by reading raw datagrams at loopback sockets. MakeNode
 * builds a node that points at a Peer's port; the test sends, then picks 16-bit fields out of the
 * received bytes, the flags at offset 4 and the type at offset 16. Datagrams wait in the kernel's
 * socket buffer until Fields drains them, so sending first and reading afterwards works on a
 * single thread.
 */
#include "nodes/NodeUdpSend.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "common/toolkit/LogCapture.h"
#include "net/udp/UDPServer.h"
#include "nodes/HeartbeatRequestMsg.h"
#include "nodes/MgrDiscovery.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "support/LoopbackNodeEnv.h"
#include "support/UdpTestEnv.h"

namespace {

struct Peer {
  // Port 0 makes the kernel choose a free port, and getsockname tells which one, so peers of one
  // test do not collide.
  Peer() : socket(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {}) {
    socket.Bind(IpAddr::V4(127, 0, 0, 1), 0);
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(socket.GetFD(), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  // Feature flags of each datagram that arrives within `ms` of the last.
  std::vector<uint16_t> Flags(int ms = 300) { return Fields(4, ms); }
  // Message types of the datagrams, as Flags.
  std::vector<uint16_t> Types(int ms = 300) { return Fields(16, ms); }
  // Reads until the socket stays quiet for `ms`, so even an empty result costs that wait. The
  // datagrams are consumed: calling Flags and then Types would not show the same ones twice. The
  // memcpy avoids an unaligned read and takes the value in host byte order.
  std::vector<uint16_t> Fields(size_t at, int ms) {
    std::vector<uint16_t> values;
    char buf[256];
    while (socket.WaitForIncomingData(ms)) {
      socket.Recv(buf, sizeof(buf), 0);
      uint16_t value;
      std::memcpy(&value, buf + at, 2);
      values.push_back(value);
    }
    return values;
  }
  StandardSocket socket;
  uint16_t port = 0;
};

// The port doubles as the node id and as the name suffix, so peers on different ports give
// distinct nodes.
NodeRef MakeNode(NodeEnv& env, NodeType type, uint16_t udp_port, const std::string& version,
                 std::initializer_list<int> bits) {
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, 1);
  auto node =
      std::make_shared<Node>(env, "n" + std::to_string(udp_port), udp_port, udp_port, 1, NicAddressList{nic}, nullptr);
  node->node_type = type;
  node->SetVersion(0, version);
  BitStore features;
  // Sizing and clearing come before the loop, so that just the listed bits end up set.
  features.SetSize(32);
  features.ClearBits();
  for (int bit : bits) features.SetBit(bit, true);
  node->SetFeatureFlags(&features);
  return node;
}

class NodeUdpSendTest : public ::testing::Test {
 protected:
  LogCapture log_{Log_DBG};
  LoopbackNodeEnv env_;
  NetFilter filter_;
  AckCache acks_;
  UDPServer server_{&filter_, NicAddressList{}, &acks_, 0, UdpTestEnv(nullptr, 4194304)};
};

TEST_F(NodeUdpSendTest, GateLeavesOutOldPeersAndStrippingCarriesOverToLaterNodes) {
  Peer old_peer, lacking_ipv6, full;
  // The first node has the same feature bits as the third and differs in its empty version, so it
  // is the version that leaves it out. The full node stands after the one lacking bit 1, because
  // the order decides what it receives.
  std::vector<NodeRef> nodes{MakeNode(env_, NODETYPE_Mgmt, old_peer.port, "", {1, 2, 4}),
                             MakeNode(env_, NODETYPE_Mgmt, lacking_ipv6.port, "7.3.0.1.1.1", {2, 4}),
                             MakeNode(env_, NODETYPE_Mgmt, full.port, "7.3.0.1.1.1", {1, 2, 4})};
  HeartbeatRequestMsg request;
  NodesTk::SendToNodes(server_, nodes, &request, 0, 0);
  EXPECT_TRUE(old_peer.Flags().empty());
  // 0x1C is bits 2, 3 and 4. The last node gets the same value although its own feature set
  // includes bit 1.
  EXPECT_EQ(lacking_ipv6.Flags(), std::vector<uint16_t>{0x1C});
  // The message keeps what the earlier peer had removed.
  EXPECT_EQ(full.Flags(), std::vector<uint16_t>{0x1C});
}

TEST_F(NodeUdpSendTest, UnknownNodeTypeGetsEveryOptionalPartRemoved) {
  Peer agent;
  HeartbeatRequestMsg request;
  NodesTk::SendMsgToNode(server_, *MakeNode(env_, NODETYPE_Agent, agent.port, "7.3.0.1.1.1", {1, 2, 4}), &request);
  // 0x10 is bit 4 alone. The node has the feature bits of the full peer above, so here the node
  // type decides, not the features.
  EXPECT_EQ(agent.Flags(), std::vector<uint16_t>{0x10});
  EXPECT_FALSE(log_.Find("WARN", "unknown node type. msg_type=HeartbeatRequest, node_type=agent").empty());
}

TEST_F(NodeUdpSendTest, RepeatedPassesAndNone) {
  Peer peer;
  std::vector<NodeRef> nodes{MakeNode(env_, NODETYPE_Storage, peer.port, "7.3.0.1.1.1", {1, 2, 4})};
  SimpleMsg msg(2133);
  // The count is of repeats after the first pass: -1 sends nothing, 0 sends once as in the other
  // tests, and 1 sends twice.
  NodesTk::SendToNodes(server_, nodes, &msg, -1, 0);
  EXPECT_TRUE(peer.Flags(100).empty());
  NodesTk::SendToNodes(server_, nodes, &msg, 1, 10);
  EXPECT_EQ(peer.Flags().size(), 2u);
}

TEST_F(NodeUdpSendTest, AStoreFormReachesEveryStoredNodeOnce) {
  // outside is never added to the store, so a datagram there would mean the send went beyond the
  // stored nodes.
  Peer first, second, outside;
  NodeStoreServers store(NODETYPE_Storage, env_);
  store.AddNode(MakeNode(env_, NODETYPE_Storage, first.port, "7.3.0.1.1.1", {1, 2, 4}));
  store.AddNode(MakeNode(env_, NODETYPE_Storage, second.port, "7.3.0.1.1.1", {1, 2, 4}));
  SimpleMsg msg(2133);
  NodesTk::SendToNodes(server_, &store, &msg, 0, 0);
  EXPECT_EQ(first.Types(), std::vector<uint16_t>{2133});
  EXPECT_EQ(second.Types(), std::vector<uint16_t>{2133});
  EXPECT_TRUE(outside.Types(100).empty());
}

TEST_F(NodeUdpSendTest, ManagementAddressRequestGoesOncePerAddress) {
  struct Case {
    bool ipv6;
    uint16_t flags;
  } cases[] = {{true, 0x01}, {false, 0x00}};
  for (const auto& c : cases) {
    Peer mgr;
    // The doubled address gets its own copy; the empty piece and the word
    // are no addresses.
    std::string addrs = "127.0.0.1,,mgr-host,127.0.0.1";
    NodesTk::SendGetAllMgrIpMsg(addrs, mgr.port, &server_, c.ipv6);
    // The buffer is larger than the 40 bytes expected, so a longer datagram would show in Recv's
    // result instead of being cut to fit.
    std::vector<char> frame(64);
    for (int copy = 0; copy < 2; ++copy) {
      ASSERT_TRUE(mgr.socket.WaitForIncomingData(2000)) << c.ipv6;
      ASSERT_EQ(mgr.socket.Recv(frame.data(), frame.size(), 0), 40);
      uint16_t type, flags;
      std::memcpy(&type, frame.data() + 16, 2);
      std::memcpy(&flags, frame.data() + 4, 2);
      EXPECT_EQ(type, GetAllMgrIpMsg::kType);
      EXPECT_EQ(flags, c.flags);
    }
    // Two copies were read above; a third would mean that the empty piece or the word had been
    // sent to as well.
    EXPECT_TRUE(mgr.Types(100).empty());
  }
  // Two cases with two copies each make 4, since log_ collects over the whole test.
  EXPECT_EQ(log_.Find("DBG", "Send GetAllMgrIpMsg. peer_ip=127.0.0.1").size(), 4u);
}

}  // namespace
