#include "nodes/NodeUdpSend.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "common/toolkit/LogCapture.h"
#include "net/udp/UDPServer.h"
#include "nodes/HeartbeatRequestMsg.h"
#include "nodes/Node.h"

namespace {

struct Peer {
  Peer() : socket(AF_INET, SOCK_DGRAM, 0, {}) {
    socket.Bind(IpAddr::V4(127, 0, 0, 1), 0);
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(socket.GetFD(), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  // Feature flags of each datagram that arrives within `ms` of the last.
  std::vector<uint16_t> Flags(int ms = 300) {
    std::vector<uint16_t> flags;
    char buf[256];
    while (socket.WaitForIncomingData(ms)) {
      socket.Recv(buf, sizeof(buf), 0);
      uint16_t value;
      std::memcpy(&value, buf + 4, 2);
      flags.push_back(value);
    }
    return flags;
  }
  StandardSocket socket;
  uint16_t port = 0;
};

NodeRef MakeNode(NodeType type, uint16_t udp_port, const std::string& version, std::initializer_list<int> bits) {
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, 1);
  auto node = std::make_shared<Node>("n" + std::to_string(udp_port), udp_port, udp_port, 1, NicAddressList{nic},
                                     nullptr);
  node->node_type = type;
  node->SetVersion(0, version);
  BitStore features;
  features.SetSize(32);
  features.ClearBits();
  for (int bit : bits) features.SetBit(bit, true);
  node->SetFeatureFlags(&features);
  return node;
}

class NodeUdpSendTest : public ::testing::Test {
 protected:
  LogCapture log_{Log_DBG};
  NetFilter filter_;
  AckCache acks_;
  UDPServer server_{&filter_, NicAddressList{}, &acks_, 0, UdpServerEnv{}};
};

TEST_F(NodeUdpSendTest, GateLeavesOutOldPeersAndStrippingCarriesOverToLaterNodes) {
  Peer old_peer, lacking_ipv6, full;
  std::vector<NodeRef> nodes{MakeNode(NODETYPE_Mgmt, old_peer.port, "", {1, 2, 4}),
                             MakeNode(NODETYPE_Mgmt, lacking_ipv6.port, "7.3.0.1.1.1", {2, 4}),
                             MakeNode(NODETYPE_Mgmt, full.port, "7.3.0.1.1.1", {1, 2, 4})};
  HeartbeatRequestMsg request;
  NodesTk::SendToNodes(server_, nodes, &request, 0, 0);
  EXPECT_TRUE(old_peer.Flags().empty());
  EXPECT_EQ(lacking_ipv6.Flags(), std::vector<uint16_t>{0x1C});
  // The message keeps what the earlier peer had removed.
  EXPECT_EQ(full.Flags(), std::vector<uint16_t>{0x1C});
}

TEST_F(NodeUdpSendTest, UnknownNodeTypeGetsEveryOptionalPartRemoved) {
  Peer agent;
  HeartbeatRequestMsg request;
  NodesTk::SendMsgToNode(server_, *MakeNode(NODETYPE_Agent, agent.port, "7.3.0.1.1.1", {1, 2, 4}), &request);
  EXPECT_EQ(agent.Flags(), std::vector<uint16_t>{0x10});
  EXPECT_FALSE(log_.Find("WARN", "unknown node type. msg_type=HeartbeatRequest, node_type=agent").empty());
}

TEST_F(NodeUdpSendTest, RepeatedPassesAndNone) {
  Peer peer;
  std::vector<NodeRef> nodes{MakeNode(NODETYPE_Storage, peer.port, "7.3.0.1.1.1", {1, 2, 4})};
  SimpleMsg msg(2133);
  NodesTk::SendToNodes(server_, nodes, &msg, -1, 0);
  EXPECT_TRUE(peer.Flags(100).empty());
  NodesTk::SendToNodes(server_, nodes, &msg, 1, 10);
  EXPECT_EQ(peer.Flags().size(), 2u);
}

}  // namespace
