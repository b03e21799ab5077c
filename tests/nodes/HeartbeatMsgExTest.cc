#include "nodes/HeartbeatMsgEx.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/toolkit/LogCapture.h"
#include "net/msg/MsgFrame.h"
#include "net/sock/StandardSocket.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreStatsEx.h"

namespace {

sockaddr_in From(uint8_t d) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(4000);
  sa.sin_addr.s_addr = IpAddr::V4(127, 0, 0, d).InAddr();
  return sa;
}

NicAddress Nic(IpAddr ip) {
  NicAddress nic;
  nic.ip = ip;
  return nic;
}

class HeartbeatMsgExTest : public ::testing::Test {
 protected:
  HeartbeatMsgExTest() {
    context_.meta_nodes = &meta_;
    context_.storage_nodes = &storage_;
    context_.mgr_nodes = &mgr_;
    context_.cluster_addr = "127.0.0.1,::1";
    context_.mgr_udp_port = 4000;
    context_.net_filter = &filter_;
    HeartbeatMsgEx::Install(&context_);
  }
  ~HeartbeatMsgExTest() override { HeartbeatMsgEx::Install(nullptr); }

  // Processes a heartbeat of `type` from 127.0.0.<d>.
  void Receive(NodeType type, uint32_t id, uint8_t d, uint32_t root = 0, bool root_mirrored = false) {
    HeartbeatMsgEx hb;
    hb.node_type = type;
    hb.node_id = id;
    hb.node_name = "n" + std::to_string(id);
    hb.root_node_id = root;
    hb.root_is_mirrored = root_mirrored;
    hb.nic_list.push_back(Nic(IpAddr::V4(127, 0, 0, d)));
    sockaddr_in from = From(d);
    NetMessage::RespCtx ctx;
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&from);
    EXPECT_TRUE(hb.Process(ctx));
  }

  LogCapture log_{Log_DBG};
  NetFilter filter_;
  NodeStoreServers meta_{NODETYPE_Meta};
  NodeStoreServers storage_{NODETYPE_Storage};
  NodeStoreMgmtEx mgr_;
  HeartbeatContext context_;
};

TEST_F(HeartbeatMsgExTest, SendersAreTrustedByTypeAndAddress) {
  storage_.AddNode(std::make_shared<Node>("listed", 40, 1, 1, NicAddressList{Nic(IpAddr::V4(127, 0, 0, 40))}, nullptr));
  uint8_t mapped_one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  struct Case {
    const char* what;
    NodeType type;
    IpAddr sender;
    uint16_t port;
    const char* filter;
    bool trusted;
  } cases[] = {
      {"mgr from a management address and port", NODETYPE_Mgmt, IpAddr::V4(127, 0, 0, 1), 4000, "", true},
      {"mgr from it as IPv4-mapped", NODETYPE_Mgmt, IpAddr::V6(mapped_one), 4000, "", true},
      {"mgr from the address but another port", NODETYPE_Mgmt, IpAddr::V4(127, 0, 0, 1), 4001, "127.0.0.0/8", false},
      {"mgr from elsewhere, even inside the filter", NODETYPE_Mgmt, IpAddr::V4(127, 0, 0, 2), 4000, "127.0.0.0/8",
       false},
      {"server inside the filter", NODETYPE_Storage, IpAddr::V4(127, 0, 0, 2), 1, "127.0.0.0/8", true},
      {"server outside the filter", NODETYPE_Meta, IpAddr::V4(127, 0, 0, 2), 1, "10.0.0.0/8", false},
      {"unknown server, no filter", NODETYPE_Storage, IpAddr::V4(127, 0, 0, 2), 1, "", false},
      {"listed server, no filter", NODETYPE_Storage, IpAddr::V4(127, 0, 0, 40), 1, "", true},
      {"listed address, other store", NODETYPE_Meta, IpAddr::V4(127, 0, 0, 40), 1, "", false},
  };
  for (const auto& c : cases) {
    NetFilter filter;
    if (*c.filter) filter.ParsefilterList({c.filter});
    HeartbeatContext ctx;
    ctx.meta_nodes = &meta_;
    ctx.storage_nodes = &storage_;
    ctx.mgr_nodes = &mgr_;
    ctx.cluster_addr = context_.cluster_addr;
    ctx.mgr_udp_port = context_.mgr_udp_port;
    ctx.net_filter = &filter;
    EXPECT_EQ(IsHeartbeatSenderTrusted(c.type, c.sender, c.port, ctx), c.trusted) << c.what;
  }
}

TEST_F(HeartbeatMsgExTest, MetadataRootFollowsTheStoreRules) {
  filter_.ParsefilterList({"127.0.0.0/8"});
  Receive(NODETYPE_Meta, 3, 3, 0);
  EXPECT_EQ(meta_.root_node_id(), 0u);
  Receive(NODETYPE_Meta, 3, 3, 5);
  EXPECT_EQ(meta_.root_node_id(), 5u);
  Receive(NODETYPE_Meta, 4, 4, 7, false);
  EXPECT_EQ(meta_.root_node_id(), 5u);
  Receive(NODETYPE_Meta, 4, 4, 7, true);
  EXPECT_EQ(meta_.root_node_id(), 7u);
  EXPECT_TRUE(meta_.IsRootMirrored());
  EXPECT_EQ(log_.Find("WARN", "New node. node_id=mds.n3.3").size(), 1u);
  EXPECT_EQ(log_.Find("WARN", "total_number_of_nodes=").size(), 2u);
}

TEST_F(HeartbeatMsgExTest, ClientAndAgentHeartbeatsChangeNoStore) {
  Receive(NODETYPE_Client, 8, 1);
  Receive(NODETYPE_Agent, 9, 1);
  EXPECT_EQ(meta_.GetSize() + storage_.GetSize() + mgr_.GetSize(), 0u);
  EXPECT_EQ(log_.Find("WARN", "Invalid node type. node_type=").size(), 1u);
  EXPECT_FALSE(log_.Find("WARN", "node_type=agent, peer=127.0.0.1, node_id=9").empty());
}

TEST_F(HeartbeatMsgExTest, FirstManagementHeartbeatStoresAPlainMgrNode) {
  Receive(NODETYPE_Mgmt, 0, 1);
  EXPECT_EQ(mgr_.GetSize(), 0u);  // id 0 refused
  HeartbeatMsgEx hb;
  hb.node_type = NODETYPE_Mgmt;
  hb.node_id = 2;
  hb.node_name = "m2";
  hb.is_master = true;
  hb.version_text = "7.3.0.1.1.1";
  sockaddr_in from = From(1);
  NetMessage::RespCtx ctx;
  ctx.peer_addr = reinterpret_cast<const sockaddr*>(&from);
  hb.Process(ctx);
  ASSERT_EQ(mgr_.GetSize(), 1u);
  EXPECT_FALSE(mgr_.RefFirstNode());  // stored without the master flag
  EXPECT_EQ(mgr_.RefNode(2)->version_text(), "");
  hb.Process(ctx);
  ASSERT_TRUE(mgr_.RefFirstNode());
  EXPECT_EQ(mgr_.RefNode(2)->version_text(), "7.3.0.1.1.1");
  std::string status;
  EXPECT_TRUE(mgr_.statusMgmtd(2, &status));
  EXPECT_EQ(status, "Up");
  EXPECT_FALSE(mgr_.statusMgmtd(5, &status));
  EXPECT_EQ(status, "Node not available!");
  EXPECT_FALSE(mgr_.AddNode(NodeRef(mgr_.RefNode(2))));
  EXPECT_FALSE(log_.Find("ERR", "Wrong method used!").empty());
  // Followed by where the call came from.
  EXPECT_EQ(log_.Find("ERR", "Backtrace:").size() + log_.Find("ERR", "No symbols for backtrace").size(), 1u);
  EXPECT_EQ(mgr_.GetSize(), 1u);
  mgr_.deleteAllNodes();
  EXPECT_EQ(mgr_.GetSize(), 0u);
}

TEST_F(HeartbeatMsgExTest, OnlyNodesOfTrustedOriginAreMarkedForAuthentication) {
  // Added by hand, not by a heartbeat or the master's list: not trusted.
  storage_.AddNode(std::make_shared<Node>("n6", 6, 1, 1, NicAddressList{Nic(IpAddr::V4(127, 0, 0, 6))}, nullptr));
  EXPECT_FALSE(storage_.RefNode(6)->auth_trusted.load());
  // Refused senders store nothing at all.
  Receive(NODETYPE_Mgmt, 2, 9);
  EXPECT_EQ(mgr_.GetSize(), 0u);

  // A trusted heartbeat marks the stored node, through the rebuild of a new
  // management node and through the merge into a known server.
  Receive(NODETYPE_Mgmt, 2, 1);
  ASSERT_TRUE(mgr_.RefNode(2));
  EXPECT_TRUE(mgr_.RefNode(2)->auth_trusted.load());
  Receive(NODETYPE_Storage, 6, 6);
  EXPECT_TRUE(storage_.RefNode(6)->auth_trusted.load());

  // The master's node list marks what it lists, also as rebuilt server nodes.
  NodeStoreMetaEx meta;
  meta.SyncNodes({std::make_shared<Node>("n3", 3, 1, 1, NicAddressList{Nic(IpAddr::V4(127, 0, 0, 3))}, nullptr)},
                 nullptr, nullptr, true, nullptr);
  ASSERT_TRUE(std::dynamic_pointer_cast<MetaNodeEx>(meta.RefNode(3)));
  EXPECT_TRUE(meta.RefNode(3)->auth_trusted.load());
}

TEST_F(HeartbeatMsgExTest, AcknowledgedOnlyWhenAnIdCame) {
  StandardSocket agent(AF_INET, SOCK_DGRAM, 0, {});
  agent.Bind(IpAddr::V4(127, 0, 0, 1), 0);
  StandardSocket peer(AF_INET, SOCK_DGRAM, 0, {});
  peer.Bind(IpAddr::V4(127, 0, 0, 1), 0);
  sockaddr_in peer_addr{};
  socklen_t len = sizeof(peer_addr);
  getsockname(peer.GetFD(), reinterpret_cast<sockaddr*>(&peer_addr), &len);
  char buf[65536];
  for (const char* id : {"", "5F-1-dgramLis-3"}) {
    HeartbeatMsgEx hb;
    hb.node_type = NODETYPE_Client;
    hb.ack_id = id;
    NetMessage::RespCtx ctx;
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&peer_addr);
    ctx.sock = &agent;
    ctx.resp_buf = buf;
    ctx.resp_buf_size = sizeof(buf);
    hb.Process(ctx);
  }
  char got[256];
  int64_t n = peer.RecvT(got, sizeof(got), 0, 2000);
  std::string frame(got, static_cast<size_t>(n));
  EXPECT_NE(frame.find("5F-1-dgramLis-3"), std::string::npos);
  EXPECT_FALSE(peer.WaitForIncomingData(100));  // the heartbeat without an id sent nothing
}

}  // namespace
