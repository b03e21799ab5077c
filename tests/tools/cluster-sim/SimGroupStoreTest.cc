// The stand-in's group store and OSD figures: how a group request is
// decided against the description and written into it, scripted answers,
// the snapshot answer, and the figures of each described OSD.
#include "cluster-sim/SimGroupStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cluster-sim/SimClusterFile.h"
#include "cluster-sim/SimOsdFigures.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/osd/CreateGroupsSnapshotMsg.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/osd/SetECGroupMsg.h"
#include "net/messages/sync/SyncReqMsgs.h"

namespace {

using sim::SimGroupKind;
using sim::SimGroupRequest;
using sim::SimGroupStore;

// Shared fixture, shaped so that each refusal has a trigger: OSD 5 sits on node 99, which is not
// declared, OSDs 3 and 4 already belong to EC group 16, and OSDs 1 and 2 form mirror group 7. OSD
// 2 has sizes without inode counts, and OSDs 3 to 5 have no sizes at all.
const char kCluster[] = R"(
node mds 11 mds11
node oss 21 oss21
node oss 22 oss22
osd 1 21 0 0
osd 2 21 0 0
osd 3 22 0 0
osd 4 22 0 0
osd 5 99 0 0
ec 16 1 1 3 3,4
group oss 7 1 2
osd-size 1 4000 1000 90 30
osd-size 2 4000 2000
)";

// A parse failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value; the empty description then avoids dereferencing a missing result.
sim::SimClusterDesc Described() {
  std::string error;
  auto desc = sim::ParseClusterDesc(kCluster, {}, &error);
  EXPECT_TRUE(desc) << error;
  return desc ? *desc : sim::SimClusterDesc{};
}

// Treats the first member as master and all but one as data, so {1, 2} gives one data and one
// parity target. The list must not be empty, and its size and front are read before it is moved.
// The kind keeps its default, which the tests rely on being kEc.
SimGroupRequest Ec(uint16_t id, std::vector<uint16_t> members) {
  SimGroupRequest req;
  req.group_id = id;
  req.data_count = static_cast<uint16_t>(members.size() - 1);
  req.parity_count = 1;
  req.master = members.front();
  req.members = std::move(members);
  return req;
}

SimGroupRequest Pair(SimGroupKind kind, uint16_t id, uint16_t master, uint16_t second) {
  SimGroupRequest req;
  req.kind = kind;
  req.group_id = id;
  req.master = master;
  req.members = {master, second};
  return req;
}

TEST(SimGroupStoreTest, RequestsAreDecidedAgainstTheDescription) {
  struct Case {
    const char* what;
    SimGroupRequest req;
    int32_t result;
    // Zero for a refused request, except when the id is taken: there the existing id, 16, is
    // reported back.
    uint16_t stored_id;
  };
  // Picked ids follow the highest described one of the same kind: 16 leads to 17 for EC, 7 leads
  // to 8 for OSS mirrors. OSDs 3 and 4 can be mirrored although EC group 16 holds them, while OSD
  // 2 is refused because mirror group 7 does.
  const Case cases[] = {
      {"an id taken", Ec(16, {1, 2}), SimGroupStore::kAlreadyExist, 16},
      {"a member in an EC group", Ec(0, {1, 4}), SimGroupStore::kInUse, 0},
      {"an OSD not described", Ec(0, {1, 8}), SimGroupStore::kUnknownOsd, 0},
      {"an OSD of an unknown node", Ec(0, {1, 5}), SimGroupStore::kUnknownNode, 0},
      {"id 0: the rule picks one", Ec(0, {1, 2}), SimGroupStore::kOk, 17},
      {"the requested id", Ec(40, {2, 1}), SimGroupStore::kOk, 40},
      {"mirror members are checked against mirror groups only", Pair(SimGroupKind::kOssMirror, 0, 3, 4),
       SimGroupStore::kOk, 8},
      {"a mirror member in use", Pair(SimGroupKind::kOssMirror, 0, 2, 3), SimGroupStore::kInUse, 0},
      {"metadata members are nodes", Pair(SimGroupKind::kMdsMirror, 0, 11, 12), SimGroupStore::kUnknownNode, 0},
  };
  // Each case starts from a fresh state; otherwise the {1, 2} group stored as 17 would make the
  // later {2, 1} request fail as in use.
  for (const Case& c : cases) {
    sim::SimClusterState state;
    state.Set(Described());
    SimGroupStore store(state);
    SimGroupRequest done = store.Store(c.req);
    EXPECT_EQ(done.result, c.result) << c.what;
    EXPECT_EQ(done.stored_id, c.stored_id) << c.what;
    // Refused requests are recorded as well, with their result. The size is asserted because the
    // next check indexes the list.
    ASSERT_EQ(store.Received(c.req.kind).size(), 1u) << c.what;
    EXPECT_EQ(store.Received(c.req.kind)[0].result, c.result) << c.what;

    sim::SimClusterDesc after = state.Get();
    const bool stored = c.result == SimGroupStore::kOk;
    if (c.req.kind == SimGroupKind::kEc) {
      // Ids and groups are parallel lists, so a stored group must appear at the back of both, and
      // a refusal must leave just the described one.
      ASSERT_EQ(after.ec_group_ids.size(), stored ? 2u : 1u) << c.what;
      if (stored) {
        EXPECT_EQ(after.ec_group_ids.back(), c.stored_id);
        EXPECT_EQ(after.ec_groups.back(), (ECGroup{c.req.data_count, 1, c.req.master, c.req.members})) << c.what;
      }
    } else if (c.req.kind == SimGroupKind::kOssMirror) {
      ASSERT_EQ(after.oss_groups.size(), stored ? 2u : 1u) << c.what;
      if (stored) {
        // The one mirror case that succeeds is Pair(3, 4), so the second member has to end up as
        // the slave.
        EXPECT_EQ(after.oss_groups.back().slave, 4);
      }
    }
  }
}

TEST(SimGroupStoreTest, ScriptsAndAFullIdSpace) {
  sim::SimClusterState state;
  sim::SimClusterDesc desc = Described();
  state.Set(desc);
  SimGroupStore store(state);

  // The scripted code answers the next two EC requests.
  store.ScriptResult(SimGroupKind::kEc, 38, 2);
  EXPECT_EQ(store.Store(Ec(0, {1, 2})).result, 38);
  EXPECT_EQ(store.Store(Ec(0, {1, 2})).result, 38);
  // Scripts of one kind leave the others alone, and wear off.
  EXPECT_EQ(store.Store(Pair(SimGroupKind::kStandby, 0, 1, 2)).result, SimGroupStore::kOk);
  EXPECT_EQ(state.Get().standby_groups.size(), 1u);
  // Succeeds only if the two scripted answers stored nothing, as OSDs 1 and 2 would otherwise be
  // in use.
  EXPECT_EQ(store.Store(Ec(0, {1, 2})).result, SimGroupStore::kOk);
  EXPECT_EQ(store.Received(SimGroupKind::kEc).size(), 3u);

  desc.ec_group_ids.clear();
  desc.ec_groups.clear();
  // The counter is wider than the id: a uint16_t would wrap from 65535 to 0 and the loop would
  // never end.
  for (uint32_t id = 1; id <= 0xFFFF; ++id) {
    desc.ec_group_ids.push_back(static_cast<uint16_t>(id));
    // Member 100 keeps OSDs 1 and 2 free, so the refusal below can only come from the exhausted
    // ids and not from a member in use.
    desc.ec_groups.push_back(ECGroup{1, 1, 100, {100}});
  }
  state.Set(desc);
  EXPECT_EQ(store.Store(Ec(0, {1, 2})).result, SimGroupStore::kNoSpaceLeft);
}

// Each stripe target of the described patterns is answered as an EC group
// of its own unless a described group already names or holds it, also one
// stored by a request after the description was set.
TEST(SimGroupStoreTest, StripeTargetsAreAnsweredAsGroupsOfTheirOwn) {
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimClusterDesc desc = Described();
  sim::SimEntryDesc dir{"/a", 1, 11};
  // Target 16 names the described group, and target 4 in the file's pattern is held by it, so
  // neither gets a group of its own. Target 2 occurs twice but is answered once, and 0 is skipped.
  dir.pattern.osds = {5, 2, 16};
  sim::SimEntryDesc file{"/a/f", 2, 11};
  file.pattern.osds = {2, 4, 0, 7};
  desc.entries = {dir, file};
  state.Set(desc);
  state.Install(cluster);
  SimGroupStore store(state);

  // Returns copies because the reply that owns the message dies with the call. A reply of another
  // type yields empty lists, which fail the comparisons instead of crashing.
  auto answer = [&cluster]() -> std::pair<std::vector<uint16_t>, std::vector<ECGroup>> {
    auto req = std::make_shared<sim::SimRequest>();
    req->msg_type = GetECGroupsMsg::kType;
    req->msg = std::make_unique<GetECGroupsMsg>();
    sim::SimReply reply = cluster.Dispatch(req);
    const auto* groups = dynamic_cast<const GetECGroupsRespMsg*>(reply.resp.get());
    if (!groups) return {};
    return {{groups->group_ids.own.begin(), groups->group_ids.own.end()}, groups->groups.own};
  };
  auto [ids, groups] = answer();
  // The described group comes first, then the single targets in ascending order, not in pattern
  // order.
  EXPECT_EQ(ids, (std::vector<uint16_t>{16, 2, 5, 7}));
  EXPECT_EQ(groups, (std::vector<ECGroup>{
                        {1, 1, 3, {3, 4}}, {1, 0, 2, {2}}, {1, 0, 5, {5}}, {1, 0, 7, {7}}}));

  // Group 40 now holds OSD 2, so its single-target answer disappears and the stored group takes a
  // place after 16.
  ASSERT_EQ(store.Store(Ec(40, {2, 1})).result, SimGroupStore::kOk);
  std::tie(ids, groups) = answer();
  EXPECT_EQ(ids, (std::vector<uint16_t>{16, 40, 5, 7}));
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[1], (ECGroup{1, 1, 2, {2, 1}}));
}

TEST(SimGroupStoreTest, AnswersOverTheWireForm) {
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  state.Set(Described());
  SimGroupStore store(state);
  store.Install(cluster);
  sim::SimOsdFigures figures(state);
  figures.Install(cluster);

  auto dispatch = [&cluster](std::unique_ptr<NetMessage> msg) {
    auto req = std::make_shared<sim::SimRequest>();
    // The type has to be copied before the message is moved into the request.
    req->msg_type = msg->msg_type;
    req->msg = std::move(msg);
    return cluster.Dispatch(req);
  };

  auto set = std::make_unique<SetECGroupMsg>();
  set->data_num = 1;
  set->parity_num = 1;
  set->master_osd_id = 2;
  set->group_osd_ids = {2, 1};
  sim::SimReply reply = dispatch(std::move(set));
  // The pointer refers into reply, so it must not be used once reply is assigned again below.
  const auto* stored = dynamic_cast<const SetECGroupRespMsg*>(reply.resp.get());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->result, 0u);
  EXPECT_EQ(stored->group_id, 17);

  auto snapshot = std::make_unique<CreateGroupsSnapshotMsg>();
  snapshot->node_type = 2;
  snapshot->schema = SchemaType_EC;
  store.ScriptSnapshotResult(25);
  reply = dispatch(std::move(snapshot));
  const auto* taken = dynamic_cast<const CreateGroupsSnapshotRespMsg*>(reply.resp.get());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->int_value, 25);
  // The snapshot request is recorded even though it was answered with the scripted code 25.
  ASSERT_EQ(store.Snapshots().size(), 1u);
  EXPECT_EQ(store.Snapshots()[0].schema, SchemaType_EC);

  struct Figures {
    uint16_t osd;
    int32_t result;
    int64_t total, free, total_inodes, free_inodes;
  };
  // A described OSD without sizes, such as 3, succeeds with zeros, and missing inode counts read
  // as zero; only the undescribed OSD 8 is an error.
  for (const Figures& f : {Figures{1, 0, 4000, 1000, 90, 30}, Figures{2, 0, 4000, 2000, 0, 0},
                           Figures{3, 0, 0, 0, 0, 0}, Figures{8, SimGroupStore::kUnknownOsd, 0, 0, 0, 0}}) {
    auto ask = std::make_unique<StatOsdPathMsg>();
    ask->uint16_value = f.osd;
    reply = dispatch(std::move(ask));
    const auto* got = dynamic_cast<const StatOsdPathRespMsg*>(reply.resp.get());
    ASSERT_NE(got, nullptr) << f.osd;
    EXPECT_EQ(got->result, f.result) << f.osd;
    EXPECT_EQ(got->total_space, f.total) << f.osd;
    EXPECT_EQ(got->free_space, f.free) << f.osd;
    EXPECT_EQ(got->total_inodes, f.total_inodes) << f.osd;
    EXPECT_EQ(got->free_inodes, f.free_inodes) << f.osd;
  }
  figures.ScriptResult(31, 1);
  auto ask = std::make_unique<StatOsdPathMsg>();
  ask->uint16_value = 1;
  reply = dispatch(std::move(ask));
  const auto* failed = dynamic_cast<const StatOsdPathRespMsg*>(reply.resp.get());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->result, 31);
  // OSD 1 has 4000 described, yet a failed answer carries no figures.
  EXPECT_EQ(failed->total_space, 0);

  std::string error;
  // Total and free space are both required, inode counts come as a pair or not at all, and sizes
  // must be numeric.
  for (const char* bad : {"osd-size 1 4000", "osd-size 1 4000 1000 90", "osd-size 1 x 1000"}) {
    EXPECT_FALSE(sim::ParseClusterDesc(bad, {}, &error)) << bad;
  }
}

}  // namespace
