// The add tiering work's refresh between its path attempts, against the
// stand-in master: every store and holder it fills, the up marks the states
// imply, and a failed download that leaves its holder alone while the rest
// of the refresh goes on.
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/sync/SyncTestSupport.h"
#include "tiering/TieringMapRefresh.h"

namespace tiering_map_refresh_test {
namespace {

class Masters : public MasterMgrSource {
 public:
  NodeRef RefMasterMgrWithin(int) override { return master; }
  NodeRef master;
};

// The agent's side: empty stores and holders, as before the first refresh.
struct Holders {
  explicit Holders(NodeEnv& env) : meta(env), storage(env) {}

  NodeStoreMetaEx meta;
  NodeStoreStorageEx storage;
  MirrorMapper meta_mirror;
  OsdMapper osd_mapper;
  MirrorMapper osd_mirror{&osd_mapper, nullptr};
  StandbyMapper standby{&osd_mapper};
  ECMapper ec{&osd_mapper, nullptr};
  PoolStore pools{&osd_mirror, &ec, &standby, &osd_mapper, true};
  OsdStateStore osd_states{NODETYPE_Storage};
  OsdStateStore meta_states{NODETYPE_Meta};

  // The refresh under test is called directly: the works' own refresh
  // does nothing; they never stop, no project is over its inode quota and
  // no stop ends their pauses.
  WorkEnv Env(MasterMgrSource* masters) {
    WorkEnv env{.init_common = [] {},
                .stopping = [] { return false; },
                .inode_quota = [](uint64_t) { return false; },
                .clock = &RpcClock::NeverAborted()};
    env.meta_nodes = &meta;
    env.meta_stats = &meta;
    env.storage_nodes = &storage;
    env.storage_stats = &storage;
    env.meta_mirror = &meta_mirror;
    env.osd_mirror = &osd_mirror;
    env.osd_mapper = &osd_mapper;
    env.standby_mapper = &standby;
    env.ec_mapper = &ec;
    env.pool_store = &pools;
    env.osd_states = &osd_states;
    env.meta_states = &meta_states;
    env.masters = masters;
    return env;
  }
};

class TieringMapRefreshTest : public testing::Test {
 protected:
  TieringMapRefreshTest() {
    state_.Install(cluster_);
    masters_.master = synctest::MgrNode(node_env_, cluster_.Listen(sim::SimRole::kMgr));
    sim::SimClusterDesc desc;
    for (uint32_t id : {1, 2}) desc.nodes.push_back(synctest::Desc(1, id, "mds" + std::to_string(id)));
    for (uint32_t id : {7, 8}) desc.nodes.push_back(synctest::Desc(2, id, "oss" + std::to_string(id)));
    desc.mds_root = 1;
    // Node 7 keeps one OSD that is not down; node 8 has only a down one.
    desc.osds = {{1, 7, 0, 0}, {2, 7, 2, 0}, {3, 8, 2, 0}};
    desc.mds_states = {{1, 1, 0, 0}, {2, 2, 2, 0}};
    desc.mds_groups = {{10, 1, 2}};
    desc.standby_groups = {{20, 1, 3}};
    desc.pools = {{4, "p4", {1, 2}, {}, {}}};
    state_.Set(desc);
  }
  ~TieringMapRefreshTest() override { cluster_.Stop(); }

  LoopbackNodeEnv node_env_;
  sim::ClusterSim cluster_;
  sim::SimClusterState state_;
  Masters masters_;
};

TEST_F(TieringMapRefreshTest, FillsEveryHolderAndMarksTheServers) {
  Holders h(node_env_);
  TieringMapRefresh::InitCommon(h.Env(&masters_));

  for (uint32_t id : {1u, 2u}) EXPECT_TRUE(h.meta.RefNode(id)) << id;
  EXPECT_EQ(h.meta.root_node_id(), 1u);
  for (uint32_t id : {7u, 8u}) EXPECT_TRUE(h.storage.RefNode(id)) << id;
  std::map<uint16_t, uint32_t> mapping;
  h.osd_mapper.GetMapping(mapping);
  EXPECT_EQ(mapping, (std::map<uint16_t, uint32_t>{{1, 7}, {2, 7}, {3, 8}}));
  EXPECT_EQ(h.meta_mirror.GetSize(), 1u);
  std::vector<uint16_t> ids, masters, standbys;
  h.standby.GetMappingAsLists(ids, masters, standbys);
  EXPECT_EQ(ids, std::vector<uint16_t>{20});
  EXPECT_TRUE(h.pools.IsPoolExists(4));

  struct Mark {
    bool meta;
    uint32_t id;
    bool up;
  };
  const Mark marks[] = {{true, 1, true}, {true, 2, false}, {false, 7, true}, {false, 8, false}};
  for (const Mark& m : marks) {
    bool up = !m.up;
    EXPECT_TRUE(m.meta ? h.meta.GetNodeIsUp(m.id, up) : h.storage.GetNodeIsUp(m.id, up)) << m.id;
    EXPECT_EQ(up, m.up) << m.id;
  }
}

TEST_F(TieringMapRefreshTest, AFailedDownloadDoesNotEndTheRefresh) {
  cluster_.SetFault(GetOsdMappingsMsg::kType, sim::SimFault::Close());
  Holders h(node_env_);
  TieringMapRefresh::InitCommon(h.Env(&masters_));
  std::map<uint16_t, uint32_t> mapping;
  h.osd_mapper.GetMapping(mapping);
  EXPECT_TRUE(mapping.empty());
  // Downloads after the failed one still arrive.
  EXPECT_TRUE(h.pools.IsPoolExists(4));
  EXPECT_EQ(h.meta_mirror.GetSize(), 1u);
}

TEST_F(TieringMapRefreshTest, WithoutAMasterNothingIsAsked) {
  Holders h(node_env_);
  Masters none;
  TieringMapRefresh::InitCommon(h.Env(&none));
  EXPECT_TRUE(cluster_.Requests().empty());
  EXPECT_FALSE(h.meta.RefNode(1));
}

}  // namespace
}  // namespace tiering_map_refresh_test
