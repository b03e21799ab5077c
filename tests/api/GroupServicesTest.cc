// The group creation services over gRPC against the stand-in management
// node: the argument and privilege checks, the cluster's k:m rule, the
// member checks of a manual EC group, previews, warnings, the snapshot and
// the automatic pairing of metadata nodes.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApiTestServer.h"
#include "clustermap/groups/GroupTestCluster.h"
#include "proto/addecgroup.pb.h"
#include "proto/addgroup.pb.h"

namespace group_services_test {
namespace {

using grouptest::GroupTestCluster;

class GroupServicesTest : public ::testing::Test {
 protected:
  GroupServicesTest() : master_source_(cluster_.master) {
    WorkEnv& w = server_.works;
    w.mgr_nodes = &cluster_.mgr;
    w.storage_nodes = &cluster_.storage;
    w.meta_nodes = &cluster_.meta;
    w.pool_store = &cluster_.pools;
    w.masters = &master_source_;
    SetRoot(true);
  }

  // Replaces the identity functions the works ask, so the tests run without real root. The lambdas
  // take id by value, as this local is gone by the time a request is handled.
  void SetRoot(bool root) {
    const uid_t id = root ? 0 : 1000;
    server_.works.identity.effective_uid = [id] { return id; };
    server_.works.identity.effective_gid = [id] { return static_cast<gid_t>(id); };
    server_.works.identity.real_uid = [id] { return id; };
  }

  // Storage nodes 1..3 with OSDs {1,2}, {3,4}, {5,6} in pool 1, node 4 with
  // OSD 7 in pool 2.
  void StorageCluster(bool with_other_pool = true) {
    cluster_.AddNode("oss1", 1, {1, 2});
    cluster_.AddNode("oss2", 2, {3, 4});
    cluster_.AddNode("oss3", 3, {5, 6});
    // OSD 7 is alone in pool 2. It serves as the member from another pool, and it makes an
    // automatic pass warn because it can join no group.
    if (with_other_pool) cluster_.AddNode("oss4", 4, {7}, 2);
    cluster_.Commit();
  }

  // A committed EC group of k:m on OSDs the cluster does not use.
  void InitialisedAs(uint16_t k, uint16_t m) {
    // Changes the description and nothing more: callers publish it with state.Set afterwards. Each
    // list gets one entry, so both are cleared together.
    cluster_.desc.ec_group_ids.push_back(100);
    cluster_.desc.ec_groups.push_back(ECGroup{k, m, 90, {90, 91}});
  }

  // A refusal still travels with gRPC status OK, its code and text being in result(). EXPECT is
  // used since gtest's ASSERT macros need a function returning void.
  PaskAgent::AddECGroupResponse AddEC(const std::string& json) {
    ApiReply reply = server_.Call("PaskAgent.AddECGroup/AddECGroup", json);
    EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
    return reply.As<PaskAgent::AddECGroupResponse>();
  }
  PaskAgent::AddGroupResponse AddMirror(const std::string& json) {
    ApiReply reply = server_.Call("PaskAgent.AddGroup/AddGroup", json);
    EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
    return reply.As<PaskAgent::AddGroupResponse>();
  }
  std::vector<sim::SimGroupRequest> Stored(sim::SimGroupKind kind) const {
    std::vector<sim::SimGroupRequest> taken;
    for (const auto& req : cluster_.groups.Received(kind)) {
      if (req.result == 0) taken.push_back(req);
    }
    return taken;
  }

  // Declaration order matters: server_ holds pointers into cluster_ and to master_source_, so both
  // must be built before it. Destruction runs in reverse, so the server goes before the objects
  // its works point to.
  LoopbackNodeEnv node_env_;
  GroupTestCluster cluster_;
  grouptest::FixedMaster master_source_;
  ApiTestServer server_;
};

struct Row {
  const char* name;
  bool initialised;  // as 4:2
  const char* json;
  uint32_t code;
  const char* text;
};

// Rows with several things missing also fix the order of the checks. The empty request lacks both
// counts and is told about the data count; the manual preview names no master but is told about
// the preview flag.
TEST_F(GroupServicesTest, ECArgumentChecks) {
  // The member rows rely on StorageCluster: OSD 9 exists nowhere, OSD 7 is in another pool than 1
  // and 3, and OSDs 1 and 2 share node 1. In "3,x,4" the piece x still counts towards the three
  // members and is refused afterwards. With dataNum 4 alone on a 4:2 cluster the missing parity is
  // not filled in, so the layouts differ.
  const Row rows[] = {
      {"empty cluster, manual", false, R"({"ecGroupInfo":{"parityNum":1,"masterOsdId":1,"osdIds":"1,3"}})", 20,
       "Data count must be specified."},
      {"empty cluster, auto", false, R"({"autoAddGroup":true,"ecGroupInfo":{"parityNum":1}})", 20,
       "Data count must be specified."},
      {"no group description", false, R"({})", 20, "Data count must be specified."},
      {"no parity", false, R"({"autoAddGroup":true,"ecGroupInfo":{"dataNum":2}})", 20,
       "Parity count must be specified."},
      {"other k:m", true, R"({"autoAddGroup":true,"ecGroupInfo":{"dataNum":8,"parityNum":3}})", 20,
       "Failed to add group, as the cluster has been initialized into 4:2"},
      {"no parity in 4:2", true, R"({"autoAddGroup":true,"ecGroupInfo":{"dataNum":4}})", 20,
       "Failed to add group, as the cluster has been initialized into 4:2"},
      {"force with preview", false,
       R"({"autoAddGroup":true,"forceAdd":true,"preview":true,"ecGroupInfo":{"dataNum":2,"parityNum":1}})", 20,
       "FORCE_ADD must not set with PREVIEW."},
      {"manual preview", false, R"({"preview":true,"ecGroupInfo":{"dataNum":2,"parityNum":1}})", 20,
       "PREVIEW must not set without AUTO_ADD"},
      {"no master", false, R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"osdIds":"1,3,5"}})", 20,
       "Master osd id node must be specified."},
      {"no ids", false, R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":1,"osdIds":",,"}})", 20,
       "Group osd ids node must be specified."},
      {"wrong count", false, R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":1,"osdIds":"1,3"}})", 20,
       "Group osd ids size must be equal to data node number plus parity node number."},
      {"master outside", false, R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":2,"osdIds":"1,3,5"}})",
       20, "Master osd id must in group."},
      {"repeated id", false, R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":3,"osdIds":"3,3,4"}})", 20,
       "Group osd ids must be distinct and non-zero."},
      {"piece no number", false, R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":3,"osdIds":"3,x,4"}})",
       20, "Group osd ids must be distinct and non-zero."},
      {"master in no pool", false, R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":9,"osdIds":"9,3,5"}})",
       20, "Requested osd id is not a member of pool."},
      {"member in other pool", false,
       R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":1,"osdIds":"1,3,7"}})", 20,
       "Requested osds id are not in the same pool."},
      {"same node", false, R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":1,"osdIds":"1,2,3"}})", 20,
       "Group in the same node may cause unreachable data"},
  };
  StorageCluster();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both lists are emptied and published again for each row, or the 4:2 group of one row would
    // make the later 2:1 rows fail on the layout check.
    cluster_.desc.ec_group_ids.clear();
    cluster_.desc.ec_groups.clear();
    if (row.initialised) InitialisedAs(4, 2);
    cluster_.state.Set(cluster_.desc);
    auto resp = AddEC(row.json);
    EXPECT_EQ(resp.result().error_code(), row.code);
    EXPECT_EQ(resp.result().result(), row.text);
    EXPECT_EQ(resp.ec_group_info_size(), 0);
  }
  EXPECT_TRUE(Stored(sim::SimGroupKind::kEc).empty());
  EXPECT_EQ(cluster_.SetGroupRequests(), 0u);
}

// The request is the valid one that FailedSnapshotAnswersItsCode stores, so the missing privilege
// is the one reason left to refuse it.
TEST_F(GroupServicesTest, NonRootIsRefusedAfterTheDownloads) {
  StorageCluster();
  SetRoot(false);
  auto resp = AddEC(R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":1,"osdIds":"1,3,5"}})");
  EXPECT_EQ(resp.result().error_code(), 24u);
  EXPECT_EQ(resp.result().result(), "Failed to add group, requires root privileges");
  EXPECT_EQ(cluster_.storage.RefNode(3) != nullptr, true);
  EXPECT_EQ(cluster_.SetGroupRequests(), 0u);
}

// Splitting "1,,3,5" gives four pieces but three ids, which matches 2 data plus 1 parity. A
// success also takes one snapshot.
TEST_F(GroupServicesTest, ManualECGroupIsStored) {
  StorageCluster();
  // An empty piece yields no id; the others count.
  auto resp = AddEC(R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":3,"osdIds":"1,,3,5"}})");
  EXPECT_EQ(resp.result().error_code(), 0u);
  EXPECT_EQ(resp.result().result(), "Add group successfully.");
  auto stored = Stored(sim::SimGroupKind::kEc);
  ASSERT_EQ(stored.size(), 1u);
  // The master need not come first: 3 is the second member, and the request's order is kept.
  EXPECT_EQ(stored[0].master, 3);
  EXPECT_EQ(stored[0].members, (std::vector<uint16_t>{1, 3, 5}));
  ASSERT_EQ(cluster_.groups.Snapshots().size(), 1u);
  EXPECT_EQ(cluster_.groups.Snapshots()[0].schema, 3);

}

// The request names no counts, so they come from the cluster's existing 2:1 group and three ids
// fit. OSDs 1 and 2 share node 1, which ECArgumentChecks shows being refused; forceAdd lets it
// pass.
TEST_F(GroupServicesTest, InitialisedClusterLendsItsLayoutAndForceStoresOneNode) {
  StorageCluster();
  InitialisedAs(2, 1);
  cluster_.state.Set(cluster_.desc);
  auto resp = AddEC(R"({"forceAdd":true,"ecGroupInfo":{"masterOsdId":1,"osdIds":"1,2,3"}})");
  EXPECT_EQ(resp.result().error_code(), 0u) << resp.result().result();
  auto stored = Stored(sim::SimGroupKind::kEc);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].data_count, 2);
  EXPECT_EQ(stored[0].parity_count, 1);
}

// Without pool 2 the pass has no leftover OSD to warn about, so the preview succeeds.
TEST_F(GroupServicesTest, PreviewListsStoresNothingAndSnapshots) {
  StorageCluster(false);
  auto resp = AddEC(R"({"autoAddGroup":true,"preview":true,"ecGroupInfo":{"dataNum":2,"parityNum":1}})");
  EXPECT_EQ(resp.result().error_code(), 0u) << resp.result().result();
  EXPECT_EQ(resp.result().result(), "Add group successfully.");
  ASSERT_GE(resp.ec_group_info_size(), 1);
  EXPECT_EQ(resp.ec_group_info(0).data_num(), 2u);
  EXPECT_EQ(resp.ec_group_info(0).parity_num(), 1u);
  // A preview sends no group request, yet one snapshot is still taken.
  EXPECT_EQ(cluster_.SetGroupRequests(), 0u);
  EXPECT_EQ(cluster_.groups.Snapshots().size(), 1u);
}

// The same automatic request is sent twice on one cluster. The first lists its groups but stores
// none, so the forced second pass starts from the same state.
TEST_F(GroupServicesTest, WarningsListTheGroupsAndStoreNothing) {
  // OSD 7 is left alone in its pool: the pass warns.
  StorageCluster();
  auto resp = AddEC(R"({"autoAddGroup":true,"ecGroupInfo":{"dataNum":2,"parityNum":1}})");
  EXPECT_EQ(resp.result().error_code(), 20u);
  EXPECT_EQ(resp.result().result(), "Some issues occurred during the group generation.");
  EXPECT_GE(resp.ec_group_info_size(), 1);
  EXPECT_EQ(cluster_.SetGroupRequests(), 0u);
  EXPECT_TRUE(cluster_.groups.Snapshots().empty());

  resp = AddEC(R"({"autoAddGroup":true,"forceAdd":true,"ecGroupInfo":{"dataNum":2,"parityNum":1}})");
  EXPECT_EQ(resp.result().error_code(), 0u) << resp.result().result();
  EXPECT_EQ(Stored(sim::SimGroupKind::kEc).size(), static_cast<size_t>(resp.ec_group_info_size()));
}

// The group is stored before the snapshot is tried and is not taken back when that fails: the
// caller sees code 7 while one group exists.
TEST_F(GroupServicesTest, FailedSnapshotAnswersItsCode) {
  StorageCluster();
  cluster_.groups.ScriptSnapshotResult(7);
  auto resp = AddEC(R"({"ecGroupInfo":{"dataNum":2,"parityNum":1,"masterOsdId":1,"osdIds":"1,3,5"}})");
  EXPECT_EQ(resp.result().error_code(), 7u);
  EXPECT_EQ(resp.result().result(), "Groups add ok, but create mirror groups snapshot fail.");
  EXPECT_EQ(Stored(sim::SimGroupKind::kEc).size(), 1u);
}

// No metadata nodes are needed, as these requests are refused on arguments or privileges alone.
// One request with a wrong type and clashing flags appears twice: root is told about the flags,
// non-root about the privilege. So privilege is checked first, then flags, then type.
TEST_F(GroupServicesTest, MirrorArgumentChecks) {
  struct MirrorRow {
    const char* name;
    bool root;
    const char* json;
    uint32_t code;
    const char* text;
  };
  // Node ids are cut to 16 bits before they are checked: 65537 becomes 1 and equals the slave,
  // 65536 becomes 0 and counts as not specified.
  const MirrorRow rows[] = {
      {"16-bit equal", true, R"({"osdType":"MDS","masterNode":65537,"slaveNode":1})", 20,
       "Master and slave node must be different."},
      {"16-bit zero master", true, R"({"osdType":"MDS","masterNode":65536,"slaveNode":1})", 20,
       "Master node must be specified."},
      {"16-bit zero slave", true, R"({"osdType":"MDS","masterNode":1,"slaveNode":65536})", 20,
       "Slave node must be specified."},
      {"flags before type", true, R"({"osdType":"OSS","autoAddGroup":true,"forceAdd":true,"preview":true})", 20,
       "FORCE_ADD must not set with PREVIEW."},
      {"manual preview", true, R"({"osdType":"MDS","preview":true,"masterNode":1,"slaveNode":2})", 20,
       "PREVIEW must not set without AUTO_ADD"},
      {"storage type", true, R"({"osdType":"OSS","autoAddGroup":true})", 20, "Invalid osd type."},
      {"non-root", false, R"({"osdType":"OSS","autoAddGroup":true,"forceAdd":true,"preview":true})", 24,
       "Failed to add group, requires root privileges"},
  };
  for (const MirrorRow& row : rows) {
    SCOPED_TRACE(row.name);
    SetRoot(row.root);
    auto resp = AddMirror(row.json);
    EXPECT_EQ(resp.result().error_code(), row.code);
    EXPECT_EQ(resp.result().result(), row.text);
  }
  // Received rather than Stored, so a request that was sent and then refused would be noticed too.
  EXPECT_TRUE(cluster_.groups.Received(sim::SimGroupKind::kMdsMirror).empty());
}

// Adds metadata nodes to the inherited server wiring and call helpers; no storage nodes are
// created.
class MirrorServiceTest : public GroupServicesTest {
 protected:
  // Metadata nodes 1..n, each on its own server answered by the stand-in's
  // metadata role.
  void MetaCluster(uint32_t count) {
    const uint16_t port = cluster_.sim.Listen(sim::SimRole::kMds);
    // Ids start at 1, because the service takes 0 as a node that was not specified. The nodes
    // share one listener's port and differ in id and name.
    for (uint32_t id = 1; id <= count; id++) {
      cluster_.desc.nodes.push_back(sim::SimNodeDesc{1, id, "mds" + std::to_string(id), port, ""});
    }
    cluster_.state.Set(cluster_.desc);
  }
};

TEST_F(MirrorServiceTest, ManualGroupIsStored) {
  MetaCluster(2);
  auto resp = AddMirror(R"({"osdType":"MDS","masterNode":1,"slaveNode":2,"uniqueGroupId":true})");
  EXPECT_EQ(resp.result().error_code(), 0u) << resp.result().result();
  EXPECT_EQ(resp.result().result(), "Add group successfully.");
  auto stored = Stored(sim::SimGroupKind::kMdsMirror);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].master, 1);
  // Here members holds the slave alone, unlike an EC request, whose members include the master.
  EXPECT_EQ(stored[0].members, (std::vector<uint16_t>{2}));
}

TEST_F(MirrorServiceTest, AutomaticWithNoFreeNodeCreatesNothing) {
  MetaCluster(2);
  // Both nodes are already paired, so none is free. The answer is code 1, distinct from the 20 of
  // a pass that made groups with warnings.
  cluster_.desc.mds_groups.push_back(sim::SimMirrorGroup{1, 1, 2});
  cluster_.state.Set(cluster_.desc);
  auto resp = AddMirror(R"({"osdType":"MDS","autoAddGroup":true})");
  EXPECT_EQ(resp.result().error_code(), 1u);
  EXPECT_EQ(resp.result().result(), "An error occurred during group generation. No groups were created");
  EXPECT_EQ(resp.osd_group_info_size(), 0);
}

// Two nodes make one pair. Which of them becomes master is not fixed, so the expected text is
// built from the id in the answer itself.
TEST_F(MirrorServiceTest, PreviewListsAndStoresNothing) {
  MetaCluster(2);
  auto resp = AddMirror(R"({"osdType":"MDS","autoAddGroup":true,"preview":true})");
  EXPECT_EQ(resp.result().error_code(), 0u) << resp.result().result();
  ASSERT_EQ(resp.osd_group_info_size(), 1);
  const auto& info = resp.osd_group_info(0);
  EXPECT_EQ(info.first_osd_info().role(), "master");
  EXPECT_EQ(info.second_osd_info().role(), "slave");
  // "<id>@" and the node's text form: type name, string id, numeric id.
  for (const auto* member : {&info.first_osd_info(), &info.second_osd_info()}) {
    const std::string id = member->osd_id().substr(0, member->osd_id().find('@'));
    EXPECT_EQ(member->osd_id(), id + "@mds.mds" + id + "." + id);
  }
  EXPECT_TRUE(cluster_.groups.Received(sim::SimGroupKind::kMdsMirror).empty());
}

TEST_F(MirrorServiceTest, WarningsListThePairsAndStoreOnlyWhenForced) {
  // Three metadata nodes: one is left without a partner, so the pass warns.
  MetaCluster(3);
  auto resp = AddMirror(R"({"osdType":"MDS","autoAddGroup":true})");
  EXPECT_EQ(resp.result().error_code(), 20u);
  EXPECT_EQ(resp.result().result(), "Some issues occurred during the group generation.");
  EXPECT_EQ(resp.osd_group_info_size(), 1);
  EXPECT_TRUE(cluster_.groups.Received(sim::SimGroupKind::kMdsMirror).empty());

  resp = AddMirror(R"({"osdType":"MDS","autoAddGroup":true,"forceAdd":true})");
  EXPECT_EQ(resp.result().error_code(), 0u) << resp.result().result();
  EXPECT_EQ(resp.result().result(), "Add group successfully.");
  // Counts over both calls; the first stored nothing, so the one group comes from the forced call.
  EXPECT_EQ(Stored(sim::SimGroupKind::kMdsMirror).size(), 1u);
}

}  // namespace
}  // namespace group_services_test
