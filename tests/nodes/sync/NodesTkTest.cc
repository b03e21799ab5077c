#include "nodes/sync/NodesTk.h"

#include <gtest/gtest.h>

#include "net/messages/sync/SyncReqMsgs.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

using synctest::Desc;

class NodesTkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.Install(cluster_);
    mgr_ = synctest::MgrNode(cluster_.Listen(sim::SimRole::kMgr));
  }

  synctest::LoopbackNodeEnv env_;
  sim::ClusterSim cluster_;
  sim::SimClusterState state_{3};  // small pages, so paging is exercised
  std::shared_ptr<Node> mgr_;
};

TEST_F(NodesTkTest, FetchNodesGivesTheListAndRoot) {
  sim::SimClusterDesc desc;
  desc.nodes = {Desc(1, 12, "mds12"), Desc(1, 11, "mds11"), Desc(2, 21, "oss21")};
  state_.Set(desc);
  std::vector<std::shared_ptr<Node>> nodes;
  uint32_t root = 0;
  bool mirrored = true;
  ASSERT_EQ(NodesTk::FetchNodes(*mgr_, NODETYPE_Meta, nodes, false, &root, &mirrored), LormErr_OK);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->name, "mds11");
  EXPECT_EQ(nodes[0]->node_type, NODETYPE_Meta);
  EXPECT_EQ(root, 11u);
  EXPECT_FALSE(mirrored);
  auto requests = cluster_.Requests(1017);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()->msg->feature_flags, 0x87);
}

TEST_F(NodesTkTest, ClientPagesAreCollectedInOrder) {
  sim::SimClusterDesc desc;
  for (uint32_t id = 1; id <= 8; ++id) desc.nodes.push_back(Desc(3, id * 10, "c" + std::to_string(id)));
  state_.Set(desc);
  std::vector<std::shared_ptr<Node>> nodes;
  ASSERT_EQ(NodesTk::FetchClientNodesOffset(*mgr_, false, nodes, false, true, true), LormErr_OK);
  ASSERT_EQ(nodes.size(), 8u);
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->num_id, (i + 1) * 10);
  EXPECT_EQ(nodes[7]->client_uuid, "uuid-c8");
  std::vector<uint32_t> offsets;
  for (const auto& req : cluster_.Requests(1017)) {
    offsets.push_back(req->As<GetNodesMsg>()->offset);
    EXPECT_EQ(req->msg->feature_flags, 0x257);
  }
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 30, 60}));
}

TEST_F(NodesTkTest, FailedDownloadsLeaveTheCallersContainers) {
  cluster_.SetGlobalFault(sim::SimFault{sim::SimFault::Kind::kControl, 0, 1, ""});
  std::vector<std::shared_ptr<Node>> nodes = {synctest::MgrNode(1)};
  EXPECT_NE(NodesTk::FetchNodes(*mgr_, NODETYPE_Storage, nodes, true, nullptr, nullptr), LormErr_OK);
  EXPECT_NE(NodesTk::FetchClientNodesOffset(*mgr_, true, nodes, false, false, false), LormErr_OK);
  EXPECT_EQ(nodes.size(), 1u);
  std::list<uint16_t> osds = {7};
  std::list<uint32_t> owners = {8};
  EXPECT_FALSE(NodesTk::FetchOsdMappings(*mgr_, &osds, &owners, true));
  EXPECT_EQ(osds, std::list<uint16_t>{7});
  EXPECT_EQ(owners, std::list<uint32_t>{8});
}

TEST_F(NodesTkTest, StatesGroupsAndMappings) {
  sim::SimClusterDesc desc;
  desc.osds = {{5, 21, 2, 0}, {6, 21, 1, 0}};
  desc.oss_groups = {{100, 5, 6}};
  desc.ec_group_ids = {300};
  desc.ec_groups = {ECGroup{2, 1, 5, {5, 6, 7}}};
  state_.Set(desc);
  std::list<uint16_t> groups, masters, slaves, ids;
  std::list<uint8_t> reach, consistency;
  ASSERT_TRUE(NodesTk::FetchSvrStatesAndGroupInfos(*mgr_, NODETYPE_Storage, &groups, &masters, &slaves, &ids, &reach,
                                                   &consistency, false, nullptr));
  EXPECT_EQ(groups, std::list<uint16_t>{100});
  EXPECT_EQ(ids, (std::list<uint16_t>{5, 6}));
  EXPECT_EQ(reach, (std::list<uint8_t>{2, 1}));
  std::list<uint16_t> osds;
  std::list<uint32_t> owners;
  ASSERT_TRUE(NodesTk::FetchOsdMappings(*mgr_, &osds, &owners, false));
  EXPECT_EQ(owners, (std::list<uint32_t>{21, 21}));
  std::list<uint16_t> ec_ids;
  std::list<ECGroup> ec;
  ASSERT_TRUE(NodesTk::FetchECGroups(*mgr_, &ec_ids, &ec, false, false));
  ASSERT_EQ(ec.size(), 1u);
  EXPECT_EQ(ec.front().osd_ids, (std::vector<uint16_t>{5, 6, 7}));
  std::vector<std::shared_ptr<Pool>> pools;
  EXPECT_TRUE(NodesTk::FetchPool(*mgr_, pools, false));
  EXPECT_TRUE(cluster_.UnexpectedTypes().empty());
}

TEST_F(NodesTkTest, DownloadedClientsMoveIntoTheStore) {
  sim::SimClusterDesc desc;
  desc.nodes = {Desc(3, 4, "c4"), Desc(3, 2, "c2")};
  state_.Set(desc);
  std::vector<std::shared_ptr<Node>> nodes;
  ASSERT_EQ(NodesTk::FetchClientNodesOffset(*mgr_, false, nodes, false, true, true), LormErr_OK);
  NodeStoreClients store(false);
  NodesTk::MoveNodesFromListToStore(nodes, &store);
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(store.GetSize(), 2u);
  EXPECT_EQ(store.NodeId2ClientUuid(4), "uuid-c4");
}

}  // namespace
