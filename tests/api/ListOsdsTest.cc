// The OSD listing over gRPC against the stand-in cluster: the agent's stores
// are downloaded from the stand-in as the node-list refresh does, and the
// work asks the stand-in master for the capacity classes and reports, and
// the stand-in servers for space and resync statistics.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApiTestServer.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimCapacity.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimOsdFigures.h"
#include "cluster-sim/SimResyncStats.h"
#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "net/messages/stats/CapacityMsgs.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/sync/CommonMapRefresh.h"
#include "nodes/sync/NodeListWorks.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/RefreshTargets.h"
#include "nodes/sync/SyncTestSupport.h"
#include "proto/listosds.pb.h"

namespace list_osds_test {
namespace {

// Sends ListOsds calls to a test API server and compares the answers, flattened to text rows, with
// the expected ones. OsdCluster wires the agent's stores to that server and to a simulated
// cluster. A test edits desc, calls Apply to publish it and fill the stores, then calls List; a
// later edit of desc is published again with state.Set. Faults and resync jobs are set directly on
// the simulator's objects. The simulator records the requests it receives, so the tests also check
// what the agent asked and how often.
constexpr int64_t kGiB = 1LL << 30;

class FixedMasters : public MasterMgrSource {
 public:
  // The time limit is ignored and the answer comes at once, so a test with a null master does not
  // wait for one to appear.
  NodeRef RefMasterMgrWithin(int) override { return master; }
  NodeRef master;
};

// Two metadata servers in one mirror group and two storage servers with
// four OSDs in two pools:
//   101 on 11, mirror group 7 master, up and clean, 1 of 2 GiB free;
//   102 on 12, mirror group 7 slave, up and dirty, its resync running;
//   103 on 11, no group, down, 1.5 of 3 GiB free as the master reports;
//   104 on 12, no group, up with a warning, in capacity classes 1 and 2.
class OsdCluster {
 public:
  // Registers the handlers, opens the ports, describes the cluster and hands the stores to the
  // works; the servers are not downloaded until Apply. Checks here are EXPECT, since ASSERT needs
  // a plain return that a constructor does not allow.
  OsdCluster() {
    state.Install(cluster);
    capacity.Install(cluster);
    figures.Install(cluster);
    resync.Install(cluster);
    masters.master = synctest::MgrNode(node_env, cluster.Listen(sim::SimRole::kMgr));
    EXPECT_TRUE(mgr.AddNode(masters.master));
    // Both metadata servers share this port and both storage servers share the next one, so
    // recorded requests are told apart by the ids they carry, not by where they arrived.
    const uint16_t mds = cluster.Listen(sim::SimRole::kMds);
    const uint16_t oss = cluster.Listen(sim::SimRole::kOss);
    desc.nodes = {synctest::Desc(1, 1, "meta1", mds), synctest::Desc(1, 2, "meta2", mds),
                  synctest::Desc(2, 11, "stor11", oss), synctest::Desc(2, 12, "stor12", oss)};
    desc.mds_states = {{1, 1, 0, 0}, {2, 2, 0, 1}};
    desc.mds_groups = {{5, 1, 2}};
    // The last two numbers are reachability and consistency: 2 in the first of them makes 103
    // down, while in the second 1 makes 102 dirty and 2 gives 104 its warning.
    desc.osds = {{101, 11, 0, 0}, {102, 12, 0, 1}, {103, 11, 2, 0}, {104, 12, 0, 2}};
    desc.oss_groups = {{7, 101, 102}};
    // After the name come the pool's OSDs, its mirror groups and its EC groups, so pool 2 has OSDs
    // but no group of either kind.
    desc.pools = {{1, "Default", {101, 102}, {7}, {}}, {2, "second", {103, 104}, {}, {}}};
    // Total comes before free in both pairs, while the rows print free first. The trailing 1 marks
    // the last entry as metadata server 1. OSDs 102 and 104 have no entry and therefore list with
    // zero figures.
    desc.osd_sizes = {{101, 2 * kGiB, kGiB, 2 << 20, 1 << 20}, {103, 3 * kGiB, 3 * kGiB / 2, 1 << 20, 1 << 19},
                      {1, 4 * kGiB, kGiB, 4 << 20, 3 << 20, 1}};
    // An OSD that is not named here lists as L0. That differs from one named with an empty set,
    // which makes the whole listing fail.
    desc.capacity_classes = {{2, 104, {1, 2}}};
    OssResyncJobStats running;
    running.job_state = kResyncJobRunning;
    // The job is filed under 101, the group's master, although it is the dirty slave 102 whose
    // state turns into rebuild because of it.
    resync.SetOss(101, running);

    // The works hold pointers to members of this object, and the callbacks below capture this, so
    // an OsdCluster has to stay where it was built.
    api.works.mgr_nodes = &mgr;
    api.works.meta_nodes = &meta;
    api.works.storage_nodes = &storage;
    api.works.meta_stats = &meta;
    api.works.storage_stats = &storage;
    api.works.client_nodes = &clients;
    api.works.meta_mirror = &meta_mirror;
    api.works.osd_mirror = &osd_mirror;
    api.works.osd_mapper = &osd_mapper;
    api.works.standby_mapper = &standby;
    api.works.ec_mapper = &ec;
    api.works.pool_store = &pools;
    api.works.osd_states = &osd_states;
    api.works.meta_states = &meta_states;
    api.works.masters = &masters;
    api.works.init_common = [this] {
      synctk::CommonMapTargets targets;
      targets.osd_mapper = &osd_mapper;
      targets.standby_mapper = &standby;
      targets.ec_mapper = &ec;
      targets.pool_store = &pools;
      // The master is read when the callback runs, so a test that clears masters.master after
      // construction is still noticed.
      synctk::InitCommon(targets, [this] { return masters.master; });
    };
  }
  ~OsdCluster() { cluster.Stop(); }

  // Publishes the description and downloads the servers, states and groups
  // from it, as the node-list refresh does.
  void Apply() {
    // This has to come first, because the two works below download what the simulated master has
    // been given.
    state.Set(desc);
    // The pool store, the standby mapper and the EC mapper are not among these targets; the works
    // reach them through init_common.
    RefreshTargets targets;
    targets.meta_nodes = &meta;
    targets.storage_nodes = &storage;
    targets.mgr_nodes = &mgr;
    targets.client_nodes = &clients;
    targets.meta_mirror = &meta_mirror;
    targets.storage_mirror = &osd_mirror;
    targets.osd_mapper = &osd_mapper;
    targets.meta_states = &meta_states;
    targets.osd_states = &osd_states;
    // Process is called directly instead of through a work queue, so the stores are filled when
    // Apply returns. Neither work is given a buffer.
    GetMetaNodesWork(masters.master, targets).Process(nullptr, 0, nullptr, 0);
    GetStorageNodesWork(masters.master, targets).Process(nullptr, 0, nullptr, 0);
  }

  // Refusals by the service arrive in the response's result under status OK, so a bad status here
  // means that the call itself failed.
  PaskAgent::ListOsdsResponse List(const std::string& json) {
    ApiReply reply = api.Call("PaskAgent.ListOsds/ListOsds", json);
    EXPECT_TRUE(reply.status.ok()) << json << ": " << reply.status.error_message();
    return reply.As<PaskAgent::ListOsdsResponse>();
  }

  LoopbackNodeEnv node_env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  // The three helpers take a reference to state, which therefore has to be declared before them.
  sim::SimCapacity capacity{state};
  sim::SimOsdFigures figures{state};
  sim::SimResyncStats resync{state};
  sim::SimClusterDesc desc;

  FixedMasters masters;
  NodeStoreServers mgr{NODETYPE_Mgmt, node_env};
  NodeStoreMetaEx meta{node_env};
  NodeStoreStorageEx storage{node_env};
  NodeStoreClients clients{false};
  MirrorMapper meta_mirror;
  OsdMapper osd_mapper;
  // The mappers and the pool store take pointers to one another, so members are declared before
  // those that point to them.
  MirrorMapper osd_mirror{&osd_mapper, nullptr};
  StandbyMapper standby{&osd_mapper};
  ECMapper ec{&osd_mapper, nullptr};
  PoolStore pools{&osd_mirror, &ec, &standby, &osd_mapper, false};
  OsdStateStore osd_states{NODETYPE_Storage};
  OsdStateStore meta_states{NODETYPE_Meta};
  // Last: its workers stop before the stores go.
  ApiTestServer api;
};

// One row as "id|node|node id|group|role|state|level|space|pool|type".
std::vector<std::string> Rows(const PaskAgent::ListOsdsResponse& response) {
  std::vector<std::string> rows;
  for (const auto& r : response.osd_info_list()) {
    // The seventh column is the pool_name field, which carries the capacity class such as L0; the
    // storage pool's number is in pool_info, near the end.
    rows.push_back(std::to_string(r.osd_id()) + "|" + r.node_name() + "|" + r.node_id() + "|" + r.group_info() + "|" +
                   r.role_info() + "|" + r.state_str() + "|" + r.pool_name() + "|" + r.space_info() + "|" +
                   r.pool_info() + "|" + std::to_string(r.osd_type()));
  }
  return rows;
}

const char* const kRow101 = "101|stor11|11|7|master|up/clean|L0|<1.0GiB/2.0GiB|1.0M/2.0M>|1|0";
const char* const kRow102 = "102|stor12|12|7|slave|up/rebuild|L0|<0.0GiB/0.0GiB|0.0M/0.0M>|1|0";
// An OSD without a group shows N/A and still reads as slave, here and in the next row.
const char* const kRow103 = "103|stor11|11|N/A|slave|down/clean|L0|<1.5GiB/3.0GiB|0.5M/1.0M>|2|0";
const char* const kRow104 = "104|stor12|12|N/A|slave|up/warning|L1|<0.0GiB/0.0GiB|0.0M/0.0M>|2|0";

TEST(ListOsdsTest, ListsEveryOsdOrThoseOfOnePool) {
  OsdCluster c;
  c.Apply();
  struct Case {
    const char* json;
    std::vector<std::string> rows;
  };
  // All three listings run against one cluster, so the request counts checked at the end are sums
  // over them. For the last case, 65537 - 65536 = 1.
  for (const Case& k : std::vector<Case>{
           {R"({"osd_type":"OSS"})", {kRow101, kRow102, kRow103, kRow104}},
           {R"({"osd_type":"OSS","pool_id":"2"})", {kRow103, kRow104}},
           // Read as a number and cut to 16 bits: pool 1.
           {R"({"osd_type":"OSS","pool_id":"65537"})", {kRow101, kRow102}},
       }) {
    auto response = c.List(k.json);
    EXPECT_EQ(response.result().error_code(), 0u) << k.json;
    EXPECT_EQ(response.result().result(), "List osds successfully.") << k.json;
    EXPECT_EQ(Rows(response), k.rows) << k.json;
  }
  // The down OSD's figures came from the master, the others' from servers.
  EXPECT_EQ(c.cluster.Requests(GetOsdCapacityReportMsg::kType).size(), 2u);
  // OSDs that are up appear three times in the full listing, once for pool 2 and twice for pool 1,
  // which makes six queries. OSD 103 appears in two listings, hence the two reports.
  EXPECT_EQ(c.cluster.Requests(StatOsdPathMsg::kType).size(), 6u);
  EXPECT_TRUE(c.cluster.UnexpectedTypes().empty());
}

TEST(ListOsdsTest, RefusesBadTypesAndPools) {
  OsdCluster c;
  c.Apply();
  struct Case {
    const char* json;
    const char* text;
  };
  // In turn: not a number, no such pool, and a pool given for metadata servers, refused although
  // pool 1 exists. The types 2 and -1 lie just outside OSS, which is 0, and MDS, which is 1. Pool
  // refusals carry a code but no text.
  for (const Case& k : std::vector<Case>{{R"({"osd_type":"OSS","pool_id":"abc"})", ""},
                                         {R"({"osd_type":"OSS","pool_id":"9"})", ""},
                                         {R"({"osd_type":"MDS","pool_id":"1"})", ""},
                                         {R"({"osd_type":2})", "Invalid osd type."},
                                         {R"({"osd_type":-1})", "Invalid osd type."}}) {
    auto response = c.List(k.json);
    EXPECT_EQ(response.result().error_code(), 20u) << k.json;
    EXPECT_EQ(response.result().result(), k.text) << k.json;
    EXPECT_EQ(response.osd_info_list_size(), 0) << k.json;
  }
  // The refusal comes before the master is asked for capacity classes.
  EXPECT_TRUE(c.cluster.Requests(GetNodeCapacityPoolsMsg::kType).empty());
}

TEST(ListOsdsTest, ListsTheMetadataServersWithTheirGroupsAndResync) {
  OsdCluster c;
  MdsResyncJobStats running;
  running.job_state = kResyncJobRunning;
  // Filed under server 1, the partner of the dirty server 2, as with the storage mirror group.
  c.resync.SetMds(1, running);
  c.Apply();
  auto response = c.List(R"({"osd_type":"MDS"})");
  EXPECT_EQ(response.result().error_code(), 0u);
  EXPECT_EQ(response.result().result(), "List osds successfully.");
  EXPECT_EQ(Rows(response), (std::vector<std::string>{
                                "1|meta1|1|5|master|up/clean|L0|<1.0GiB/4.0GiB|3.0M/4.0M>||1",
                                // Dirty, and its partner's resync job runs.
                                "2|meta2|2|5|slave|up/rebuild|L0|<0.0GiB/0.0GiB|0.0M/0.0M>||1",
                            }));
  const auto asked = c.cluster.Requests(GetNodeCapacityPoolsMsg::kType);
  // One request covers both rows. ASSERT stops the test here, as the next line would otherwise
  // index an empty list.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->As<GetNodeCapacityPoolsMsg>()->int_value, 0);
}

TEST(ListOsdsTest, ADirtyEcMemberAsksItsGroupsMasterAboutTheResync) {
  OsdCluster c;
  c.desc.osds.push_back({105, 11, 0, 1});
  // The group's master, dirty too: a master is never asked about.
  c.desc.osds.push_back({106, 12, 0, 3});
  // Ids and groups are matched by position, so 9 names the group below, whose master is 106.
  c.desc.ec_group_ids = {9};
  c.desc.ec_groups = {ECGroup{1, 1, 106, {106, 105}}};
  c.desc.pools.push_back({3, "ec", {105, 106}, {}, {9}});
  OssECResyncJobStats running;
  running.job_state = kResyncJobRunning;
  // Unlike a mirror group's job, this one is filed under the member being rebuilt, not under the
  // master.
  c.resync.SetOssEC(105, running);
  c.Apply();
  auto response = c.List(R"({"osd_type":"OSS","pool_id":"3"})");
  EXPECT_EQ(response.result().error_code(), 0u) << response.result().result();
  EXPECT_EQ(Rows(response), (std::vector<std::string>{
                                "105|stor11|11|9|slave|up/rebuild|L0|<0.0GiB/0.0GiB|0.0M/0.0M>|3|0",
                                "106|stor12|12|9|master|up/dirty|L0|<0.0GiB/0.0GiB|0.0M/0.0M>|3|0",
                            }));
  const auto asked = c.cluster.Requests(GetOssECResyncStatsMsg::kType);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->As<GetOssECResyncStatsMsg>()->asked_osd_id, 106);
  EXPECT_EQ(asked[0]->As<GetOssECResyncStatsMsg>()->inspected_osd_id, 105);
  // Asking for pool 3 matters here: a full listing would include the dirty mirror slave 102 and
  // send this request.
  EXPECT_TRUE(c.cluster.Requests(GetOssResyncStatsMsg::kType).empty());
}

TEST(ListOsdsTest, SilentMasterReportGivesZeroFiguresAndTheListingStillSucceeds) {
  OsdCluster c;
  c.Apply();
  // Set after Apply, so the stores are already filled. OSD 103 is down and depends on this report,
  // while 104 is up and its row stays the same.
  c.cluster.SetFault(GetOsdCapacityReportMsg::kType, sim::SimFault::Close());
  auto response = c.List(R"({"osd_type":"OSS","pool_id":"2"})");
  EXPECT_EQ(response.result().error_code(), 0u);
  EXPECT_EQ(response.result().result(), "List osds successfully.");
  EXPECT_EQ(Rows(response),
            (std::vector<std::string>{"103|stor11|11|N/A|slave|down/clean|L0|<0.0GiB/0.0GiB|0.0M/0.0M>|2|0", kRow104}));
}

// A refused space query from a server fails the listing, whereas a missing capacity report from
// the master merely zeroes a row.
TEST(ListOsdsTest, AnyFailedRowLeavesTheAnswerWithoutRows) {
  struct Case {
    const char* name;
    std::function<void(OsdCluster&)> arrange;
    uint32_t code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"a server refuses one space query", [](OsdCluster& c) { c.figures.Refuse(104, 15); }, 1,
       "Failed to get space info."},
      {"an OSD in no capacity class", [](OsdCluster& c) {
         // State.Set alone is enough, because capacity classes are fetched during the listing and
         // the stores need no new download.
         c.desc.capacity_classes = {{2, 102, {}}};
         c.state.Set(c.desc);
       }, 1,
       "Failed to get capacity pool info"},
      {"no master", [](OsdCluster& c) { c.masters.master = nullptr; }, 1,
       "Failed to ref master mgr during prepare data."},
      {"the capacity classes are not obtained",
       [](OsdCluster& c) { c.cluster.SetFault(GetNodeCapacityPoolsMsg::kType, sim::SimFault::Close()); }, 1,
       "Failed to download pools, pool="},
  };
  for (const Case& k : cases) {
    // A new cluster for each case keeps one case's fault out of the next.
    OsdCluster c;
    c.Apply();
    k.arrange(c);
    auto response = c.List(R"({"osd_type":"OSS"})");
    EXPECT_EQ(response.result().error_code(), k.code) << k.name;
    EXPECT_EQ(response.result().result(), k.text) << k.name;
    EXPECT_EQ(response.osd_info_list_size(), 0) << k.name;
  }
}

}  // namespace
}  // namespace list_osds_test
