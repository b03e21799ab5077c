// The refresh works run before reading the cluster map: the four holders from
// the stand-in master, a failed download stopping the refresh where it is,
// and no master at all.
#include "nodes/sync/CommonMapRefresh.h"

#include <gtest/gtest.h>

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

class CommonMapRefreshTest : public testing::Test {
 protected:
  CommonMapRefreshTest() {
    state_.Install(cluster_);
    master_ = synctest::MgrNode(cluster_.Listen(sim::SimRole::kMgr));
    sim::SimClusterDesc desc;
    desc.osds = {{101, 21, 0, 0}, {102, 21, 0, 0}, {201, 22, 0, 0}, {202, 22, 0, 0}};
    desc.standby_groups = {{7, 101, 201}};
    desc.ec_group_ids = {300};
    desc.ec_groups = {ECGroup{2, 1, 102, {102, 202, 201}}};
    desc.pools = {{1, "default", {101, 102, 201, 202}, {}, {}}, {2, "fast", {102}, {}, {}}};
    state_.Set(desc);
    targets_.osd_mapper = &osds_;
    targets_.standby_mapper = &standby_;
    targets_.ec_mapper = &ec_;
    targets_.pool_store = &pools_;
  }

  void Refresh() {
    synctk::InitCommon(targets_, [this] { return master_; });
  }

  synctest::LoopbackNodeEnv env_;
  sim::ClusterSim cluster_;
  sim::SimClusterState state_;
  NodeRef master_;
  OsdMapper osds_;
  StandbyMapper standby_{&osds_};
  MirrorMapper mirror_{&osds_, nullptr};
  ECMapper ec_{&osds_, nullptr};
  PoolStore pools_{&mirror_, &ec_, &standby_, &osds_, true};
  synctk::CommonMapTargets targets_;
};

TEST_F(CommonMapRefreshTest, FillsTheFourHoldersFromTheMaster) {
  Refresh();
  EXPECT_EQ(osds_.GetSize(), 4u);
  EXPECT_EQ(osds_.GetNodeID(201), 22u);
  EXPECT_EQ(standby_.master_id(7), 101);
  std::vector<uint16_t> ids;
  std::vector<ECGroup> groups;
  ec_.GetMappingAsLists(ids, groups);
  EXPECT_EQ(ids, std::vector<uint16_t>{300});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.front().master, 102);
  PoolVector pools = pools_.GetPoolAsVec();
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_TRUE(pools[1]->HasOsd(102));
}

TEST_F(CommonMapRefreshTest, AFailedDownloadLeavesTheLaterHoldersAsTheyWere) {
  Refresh();
  sim::SimClusterDesc changed = state_.Get();
  changed.osds.push_back({301, 23, 0, 0});
  changed.standby_groups.clear();
  changed.pools.pop_back();
  state_.Set(changed);
  cluster_.SetFault(GetStandbyGroupsMsg::kType, sim::SimFault::Control(LormErr_InternalError, "refused"));
  LogCapture log;
  Refresh();
  EXPECT_EQ(osds_.GetNodeID(301), 23u) << "the mapping before the failure is replaced";
  EXPECT_EQ(log.Find("WARN", "Failed to fetch storage groups").size(), 1u);
  EXPECT_EQ(standby_.master_id(7), 101);
  EXPECT_EQ(pools_.GetPoolAsVec().size(), 2u);
  EXPECT_EQ(cluster_.Requests(GetECGroupsMsg::kType).size(), 1u) << "the refresh ended at the failure";
}

TEST_F(CommonMapRefreshTest, WithoutAMasterNothingChanges) {
  master_ = nullptr;
  LogCapture log;
  Refresh();
  EXPECT_EQ(log.Find("WARN", "Failed to ref master mgr").size(), 1u);
  EXPECT_EQ(osds_.GetSize(), 0u);
  EXPECT_TRUE(cluster_.Requests().empty());
}

}  // namespace
