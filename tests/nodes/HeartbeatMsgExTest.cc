/*
 * Checks which heartbeats are believed and what a believed one changes: the node stores, the
 * metadata root and the acknowledgement sent back. The fixture holds one store for each server
 * kind and a HeartbeatContext that refers to them, and Receive pushes a made-up heartbeat through
 * Process with a chosen sender address. Since Process returns true for refused senders too, the
 * tests judge by the stores, the log or the datagrams that arrive. Compile-time checks ahead of
 * the fixture make sure that a context cannot be built with a field left out.
 */
#include "nodes/HeartbeatMsgEx.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/toolkit/LogCapture.h"
#include "net/msg/MsgFrame.h"
#include "net/sock/StandardSocket.h"
#include "nodes/NodeStoreMgmtEx.h"
#include "nodes/NodeStoreStatsEx.h"
#include "support/LoopbackNodeEnv.h"

namespace {

// Port 4000 is the management port that ContextWith sets, so a management heartbeat from here
// stands or falls by its address alone.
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

// A handler without the stores and trust settings cannot be built: no
// heartbeat is ever taken, or refused, for want of them.
static_assert(!std::is_default_constructible_v<HeartbeatMsgEx>);

// Nor can its context: each field left out of the initializer, beside all
// of them.
struct ContextParts {
  NodeStoreServers* store;
  NodeStoreMgmtEx* mgr;
  const NetFilter* filter;
};
// The initializer sits in a requires-expression on the template parameter C, so an ill-formed one
// makes the concept false instead of stopping the build. Each concept below drops one other field
// in the same way.
template <typename C>
concept ContextWithoutMetaNodes = requires(ContextParts p) {
  C{.storage_nodes = p.store, .mgr_nodes = p.mgr, .cluster_addr = [] { return std::string(); }, .mgr_udp_port = 1,
    .net_filter = p.filter, .local_rdma = false};
};
template <typename C>
concept ContextWithoutStorageNodes = requires(ContextParts p) {
  C{.meta_nodes = p.store, .mgr_nodes = p.mgr, .cluster_addr = [] { return std::string(); }, .mgr_udp_port = 1,
    .net_filter = p.filter, .local_rdma = false};
};
template <typename C>
concept ContextWithoutMgrNodes = requires(ContextParts p) {
  C{.meta_nodes = p.store, .storage_nodes = p.store, .cluster_addr = [] { return std::string(); },
    .mgr_udp_port = 1, .net_filter = p.filter, .local_rdma = false};
};
template <typename C>
concept ContextWithoutClusterAddr = requires(ContextParts p) {
  C{.meta_nodes = p.store, .storage_nodes = p.store, .mgr_nodes = p.mgr, .mgr_udp_port = 1, .net_filter = p.filter,
    .local_rdma = false};
};
template <typename C>
concept ContextWithoutMgrUdpPort = requires(ContextParts p) {
  C{.meta_nodes = p.store, .storage_nodes = p.store, .mgr_nodes = p.mgr,
    .cluster_addr = [] { return std::string(); }, .net_filter = p.filter, .local_rdma = false};
};
template <typename C>
concept ContextWithoutNetFilter = requires(ContextParts p) {
  C{.meta_nodes = p.store, .storage_nodes = p.store, .mgr_nodes = p.mgr,
    .cluster_addr = [] { return std::string(); }, .mgr_udp_port = 1, .local_rdma = false};
};
template <typename C>
concept ContextWithoutLocalRdma = requires(ContextParts p) {
  C{.meta_nodes = p.store, .storage_nodes = p.store, .mgr_nodes = p.mgr,
    .cluster_addr = [] { return std::string(); }, .mgr_udp_port = 1, .net_filter = p.filter};
};
// The counterpart of the seven above. If a field were renamed, they would all be false for the
// wrong reason and their assertions would still hold; this one would then fail.
template <typename C>
concept ContextWithEveryField = requires(ContextParts p) {
  C{.meta_nodes = p.store, .storage_nodes = p.store, .mgr_nodes = p.mgr,
    .cluster_addr = [] { return std::string(); }, .mgr_udp_port = 1, .net_filter = p.filter, .local_rdma = false};
};
static_assert(!ContextWithoutMetaNodes<HeartbeatContext>);
static_assert(!ContextWithoutStorageNodes<HeartbeatContext>);
static_assert(!ContextWithoutMgrNodes<HeartbeatContext>);
static_assert(!ContextWithoutClusterAddr<HeartbeatContext>);
static_assert(!ContextWithoutMgrUdpPort<HeartbeatContext>);
static_assert(!ContextWithoutNetFilter<HeartbeatContext>);
static_assert(!ContextWithoutLocalRdma<HeartbeatContext>);
static_assert(ContextWithEveryField<HeartbeatContext>);

class HeartbeatMsgExTest : public ::testing::Test {
 protected:
  // A context over the fixture's storage and management stores, from
  // management port 4000, with `meta`, `cluster_addr` and `filter`.
  HeartbeatContext ContextWith(NodeStoreServers* meta, std::function<std::string()> cluster_addr,
                               const NetFilter* filter) {
    // Designated initializers must follow the order in which the fields are declared. The context
    // refers to the fixture's stores, so it must not be used after the fixture is gone.
    return HeartbeatContext{.meta_nodes = meta,
                            .storage_nodes = &storage_,
                            .mgr_nodes = &mgr_,
                            .cluster_addr = std::move(cluster_addr),
                            .mgr_udp_port = 4000,
                            .net_filter = filter,
                            .local_rdma = false};
  }

  // Processes a heartbeat of `type` from 127.0.0.<d>.
  void Receive(NodeType type, uint32_t id, uint8_t d, uint32_t root = 0, bool root_mirrored = false) {
    // The heartbeat names the sender's own address as its single NIC, so a stored node shows which
    // sender it came from. No acknowledgement id or socket is set, so nothing is sent back.
    HeartbeatMsgEx hb(context_);
    hb.node_type = type;
    hb.node_id = id;
    hb.node_name = "n" + std::to_string(id);
    hb.root_node_id = root;
    hb.root_is_mirrored = root_mirrored;
    hb.nic_list.push_back(Nic(IpAddr::V4(127, 0, 0, d)));
    sockaddr_in from = From(d);
    NetMessage::RespCtx ctx;
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&from);
    // Holds for refused senders as well; callers have to look at the stores to see whether the
    // heartbeat was taken.
    EXPECT_TRUE(hb.Process(ctx));
  }

  // Members are built in this order and destroyed in reverse: env_ comes before the stores that
  // take it, and context_ comes last because its initializer takes the addresses of the stores and
  // of filter_.
  LogCapture log_{Log_DBG};
  NetFilter filter_;
  LoopbackNodeEnv env_;
  NodeStoreServers meta_{NODETYPE_Meta, env_};
  NodeStoreServers storage_{NODETYPE_Storage, env_};
  NodeStoreMgmtEx mgr_{env_};
  // filter_ starts out empty, so a test that needs unlisted servers to be believed has to fill it
  // first.
  HeartbeatContext context_ = ContextWith(&meta_, [] { return std::string("127.0.0.1,::1"); }, &filter_);
};

TEST_F(HeartbeatMsgExTest, SendersAreTrustedByTypeAndAddress) {
  storage_.AddNode(
      std::make_shared<Node>(env_, "listed", 40, 1, 1, NicAddressList{Nic(IpAddr::V4(127, 0, 0, 40))}, nullptr));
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
    // A new filter for each case, so that no range carries over to the next. An empty string
    // leaves it without entries, which is a case of its own and not the same as a filter that
    // matches nothing.
    NetFilter filter;
    if (*c.filter) filter.ParsefilterList({c.filter});
    const HeartbeatContext ctx = ContextWith(&meta_, context_.cluster_addr, &filter);
    EXPECT_EQ(IsHeartbeatSenderTrusted(c.type, c.sender, c.port, ctx), c.trusted) << c.what;
  }
}

TEST_F(HeartbeatMsgExTest, ManagementAddressesAreReadAtEachCheck) {
  // A management address list replaces cluster_addr at run time: the next
  // check already sees the new server.
  std::string configured = "127.0.0.1";
  // The callback captures the string by reference, so the const context sees the later assignment.
  // A context that kept a copy of the list would fail the second check.
  const HeartbeatContext ctx = ContextWith(&meta_, [&configured] { return configured; }, &filter_);
  EXPECT_FALSE(IsHeartbeatSenderTrusted(NODETYPE_Mgmt, IpAddr::V4(127, 0, 0, 2), 4000, ctx));
  configured = "127.0.0.1,127.0.0.2";
  EXPECT_TRUE(IsHeartbeatSenderTrusted(NODETYPE_Mgmt, IpAddr::V4(127, 0, 0, 2), 4000, ctx));
}

TEST_F(HeartbeatMsgExTest, MetadataRootFollowsTheStoreRules) {
  // Nodes 3 and 4 are in no store yet, so without this range their heartbeats would be refused and
  // the root would not move.
  filter_.ParsefilterList({"127.0.0.0/8"});
  // Root id 0 means that the sender names no root, so the stored value stays 0.
  Receive(NODETYPE_Meta, 3, 3, 0);
  EXPECT_EQ(meta_.root_node_id(), 0u);
  Receive(NODETYPE_Meta, 3, 3, 5);
  EXPECT_EQ(meta_.root_node_id(), 5u);
  // A root is already stored, so an unmirrored claim of 7 leaves 5 in place; the same claim with
  // the mirrored flag replaces it.
  Receive(NODETYPE_Meta, 4, 4, 7, false);
  EXPECT_EQ(meta_.root_node_id(), 5u);
  Receive(NODETYPE_Meta, 4, 4, 7, true);
  EXPECT_EQ(meta_.root_node_id(), 7u);
  EXPECT_TRUE(meta_.IsRootMirrored());
  // Node 3 reported twice but is new only once. The two totals below belong to the first
  // heartbeats of nodes 3 and 4.
  EXPECT_EQ(log_.Find("WARN", "New node. node_id=mds.n3.3").size(), 1u);
  EXPECT_EQ(log_.Find("WARN", "total_number_of_nodes=").size(), 2u);
}

// The root step alone: only a metadata heartbeat with a root id reaches the
// metadata store's root, under the store's rules, and no node is stored.
TEST_F(HeartbeatMsgExTest, TheRootStepAloneSetsOnlyTheMetadataRoot) {
  struct Case {
    const char* what;
    NodeType type;
    uint32_t root;
    bool mirrored;
    uint32_t expected_root;
    bool expected_mirrored;
  } cases[] = {
      {"no root id", NODETYPE_Meta, 0, true, 5, false},
      {"unmirrored over a stored root", NODETYPE_Meta, 7, false, 5, false},
      {"mirrored over an unmirrored root", NODETYPE_Meta, 7, true, 7, true},
      {"a storage heartbeat", NODETYPE_Storage, 7, true, 5, false},
      {"a management heartbeat", NODETYPE_Mgmt, 7, true, 5, false},
  };
  for (const auto& c : cases) {
    // Each case starts from its own store with the unmirrored root 5, so a root that was set by
    // one case cannot hide a failure in the next.
    NodeStoreServers meta(NODETYPE_Meta, env_);
    ASSERT_TRUE(meta.SetRootNodeID(5, false, false));
    const HeartbeatContext context = ContextWith(&meta, context_.cluster_addr, &filter_);
    HeartbeatMsgEx hb(context);
    hb.node_type = c.type;
    hb.node_id = 9;
    hb.root_node_id = c.root;
    hb.root_is_mirrored = c.mirrored;
    // Called directly instead of through Process, so no sender address is needed and no node may
    // be added; the size check below confirms the latter.
    hb.processRoot();
    EXPECT_EQ(meta.root_node_id(), c.expected_root) << c.what;
    EXPECT_EQ(meta.IsRootMirrored(), c.expected_mirrored) << c.what;
    EXPECT_EQ(meta.GetSize(), 0u) << c.what;
  }
  // A context without the metadata store, whose root step could only
  // drop the root, is refused when it is made.
  EXPECT_THROW((void)ContextWith(nullptr, context_.cluster_addr, &filter_), std::invalid_argument);
}

// Both types leave the stores alone, but they differ in the log: of the two heartbeats only the
// agent's is reported as an invalid type, hence the count of one.
TEST_F(HeartbeatMsgExTest, ClientAndAgentHeartbeatsChangeNoStore) {
  Receive(NODETYPE_Client, 8, 1);
  Receive(NODETYPE_Agent, 9, 1);
  EXPECT_EQ(meta_.GetSize() + storage_.GetSize() + mgr_.GetSize(), 0u);
  EXPECT_EQ(log_.Find("WARN", "Invalid node type. node_type=").size(), 1u);
  EXPECT_FALSE(log_.Find("WARN", "node_type=agent, peer=127.0.0.1, node_id=9").empty());
}

TEST_F(HeartbeatMsgExTest, FirstManagementHeartbeatStoresAPlainMgrNode) {
  // The address and port are those of a management server, so the refusal is due to id 0 and not
  // to the sender.
  Receive(NODETYPE_Mgmt, 0, 1);
  EXPECT_EQ(mgr_.GetSize(), 0u);  // id 0 refused
  // Filled in by hand because Receive sets neither the master flag nor the version.
  HeartbeatMsgEx hb(context_);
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
  // The same heartbeat again now meets a stored node, and only this second pass brings in the
  // master flag and the version text.
  hb.Process(ctx);
  ASSERT_TRUE(mgr_.RefFirstNode());
  EXPECT_EQ(mgr_.RefNode(2)->version_text(), "7.3.0.1.1.1");
  std::string status;
  EXPECT_TRUE(mgr_.statusMgmtd(2, &status));
  EXPECT_EQ(status, "Up");
  // An unknown id returns false but still writes its text, so the caller can show the status
  // either way.
  EXPECT_FALSE(mgr_.statusMgmtd(5, &status));
  EXPECT_EQ(status, "Node not available!");
  // This store refuses the plain AddNode, logs the misuse and keeps its size; its nodes come in
  // through the heartbeat path used above.
  EXPECT_FALSE(mgr_.AddNode(NodeRef(mgr_.RefNode(2))));
  EXPECT_FALSE(log_.Find("ERR", "Wrong method used!").empty());
  // Followed by where the call came from.
  EXPECT_EQ(log_.Find("ERR", "Backtrace:").size() + log_.Find("ERR", "No symbols for backtrace").size(), 1u);
  EXPECT_EQ(mgr_.GetSize(), 1u);
  mgr_.deleteAllNodes();
  EXPECT_EQ(mgr_.GetSize(), 0u);
}

// A stored node's pools connect to the addresses it names, and every new
// connection carries the channel authentication value: a sender that is
// refused must therefore leave no node behind, new or merged.
TEST_F(HeartbeatMsgExTest, ARefusedSenderLeavesNoNodeToConnectTo) {
  storage_.AddNode(std::make_shared<Node>(env_, "n6", 6, 1, 1, NicAddressList{Nic(IpAddr::V4(127, 0, 0, 6))}, nullptr));
  Receive(NODETYPE_Mgmt, 2, 9);
  EXPECT_EQ(mgr_.GetSize(), 0u);
  // From an address that is no NIC of the stored storage node: its NICs stay.
  Receive(NODETYPE_Storage, 6, 9);
  ASSERT_TRUE(storage_.RefNode(6));
  const NicAddressList nics = storage_.RefNode(6)->conn_pool()->nic_list();
  ASSERT_EQ(nics.size(), 1u);
  EXPECT_EQ(nics.front().ip.ToStr(), "127.0.0.6");
  // The same id from a listed management address is stored, which shows that the sender alone made
  // the difference before.
  Receive(NODETYPE_Mgmt, 2, 1);
  EXPECT_TRUE(mgr_.RefNode(2));
}

TEST_F(HeartbeatMsgExTest, OnlyTrustedServersAreAcknowledgedAndOnlyWithShortIds) {
  filter_.ParsefilterList({"127.0.0.2/32"});
  StandardSocket agent(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, {});
  agent.Bind(IpAddr::V4(127, 0, 0, 1), 0);
  // One socket of each sender's address, where its answers arrive.
  std::map<uint8_t, std::unique_ptr<StandardSocket>> peers;
  std::map<uint8_t, sockaddr_in> peer_addrs;
  for (uint8_t d : {2, 5}) {
    peers[d] = std::make_unique<StandardSocket>(SocketSettings::BuiltIn(), AF_INET, SOCK_DGRAM, 0, NicAddressList{});
    peers[d]->Bind(IpAddr::V4(127, 0, 0, d), 0);
    // Binding to port 0 lets the system choose, so the port has to be read back. These addresses
    // later serve as the senders, and answers go to them.
    socklen_t len = sizeof(sockaddr_in);
    getsockname(peers[d]->GetFD(), reinterpret_cast<sockaddr*>(&peer_addrs[d]), &len);
  }
  struct Case {
    const char* what;
    NodeType type;
    uint8_t sender;  // 127.0.0.<sender>; only .2 is inside the filter
    size_t id_len;
    bool acknowledged;
  } cases[] = {
      {"untrusted server", NODETYPE_Storage, 5, 15, false},
      {"client", NODETYPE_Client, 5, 15, false},
      {"client inside the filter", NODETYPE_Client, 2, 15, false},
      {"agent", NODETYPE_Agent, 2, 15, false},
      {"trusted server, longest id", NODETYPE_Meta, 2, HeartbeatMsgEx::kMaxAckIdLen, true},
      {"trusted server, id one byte too long", NODETYPE_Storage, 2, HeartbeatMsgEx::kMaxAckIdLen + 1, false},
      {"trusted server, huge id", NODETYPE_Storage, 2, 60000, false},
      {"trusted server without id", NODETYPE_Storage, 2, 0, false},
      // Last: once its answer is in, every earlier one would be too.
      {"trusted server", NODETYPE_Storage, 2, 15, true},
  };
  // Large enough for a frame with the 60000-byte id, so that case is refused for the length of its
  // id and not for want of buffer space.
  std::vector<char> buf(65536);
  std::vector<std::string> wanted;
  int index = 0;
  for (const auto& c : cases) {
    // Each id starts with its case's letter, so that answers tell apart.
    std::string id;
    // The fifth case has index 4, so its id is E followed by x up to the full length. A length of
    // 0 leaves the id empty.
    if (c.id_len > 0) id = std::string(1, static_cast<char>('A' + index)) + std::string(c.id_len - 1, 'x');
    index++;
    if (c.acknowledged) wanted.push_back(id);
    HeartbeatMsgEx hb(context_);
    hb.node_type = c.type;
    // The index has already moved on, so the nine cases use the node ids 31 to 39.
    hb.node_id = 30 + static_cast<uint32_t>(index);
    hb.ack_id = id;
    NetMessage::RespCtx ctx;
    ctx.peer_addr = reinterpret_cast<const sockaddr*>(&peer_addrs[c.sender]);
    ctx.sock = &agent;
    ctx.resp_buf = buf.data();
    ctx.resp_buf_size = buf.size();
    EXPECT_TRUE(hb.Process(ctx)) << c.what;
  }
  std::vector<std::string> got;
  std::vector<char> frame(65536);
  // 127.0.0.5 last: the last answer to 127.0.0.2 came after anything sent
  // to it.
  for (uint8_t d : {2, 5}) {
    StandardSocket* peer = peers[d].get();
    while (peer->WaitForIncomingData(d == 2 && got.size() < wanted.size() ? 5000 : 0)) {
      int64_t n = peer->RecvT(frame.data(), frame.size(), 0, 1000);
      ASSERT_GT(n, 0);
      // The limit is far below the 60000 bytes of the largest id, so an answer that echoed it
      // would fail here.
      ASSERT_LT(n, 200) << "an answer of " << n << " bytes to 127.0.0." << int{d};
      std::string text(frame.data(), static_cast<size_t>(n));
      for (const std::string& id : wanted)
        if (text.find(id) != std::string::npos) got.push_back(id);
    }
  }
  // Compares the order too: the longest id comes first, then the id of the last case.
  EXPECT_EQ(got, wanted);
}

}  // namespace
