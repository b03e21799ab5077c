// What mirror and standby group creation share, run on both creators against
// the stand-in management and storage servers: how a pass ends, with each
// kind's texts and log levels; pairing across servers with balanced masters;
// storing a pass so that the next download shows it; the answers that refuse
// a group; taking existing groups out of the candidates; and an id space
// with no id left.
#include "clustermap/groups/PairGroupCreator.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clustermap/groups/GroupTestCluster.h"
#include "clustermap/groups/MirrorGroupCreator.h"
#include "clustermap/groups/StandbyGroupCreator.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/osd/MirrorPingMsgs.h"
#include "net/messages/osd/SetMirrorGroupMsg.h"
#include "net/messages/osd/SetStandbyGroupMsg.h"

namespace pair_group_creator_test {
namespace {

using grouptest::GroupTestCluster;
using Lines = std::vector<std::string>;

using Pass = grouptest::PassOf<OsdGroup>;
using NodesFn = std::function<void(GroupTestCluster&)>;

// Where one pass ends: what it gave, printed and logged, and how many OSD
// sizes it asked of the stand-in's storage role.
struct PassEnd {
  const char* what;
  // Adds the nodes to the cluster; the test calls Commit afterwards.
  NodesFn nodes;
  LormErr result;
  // Can hold groups even when the pass failed: those formed before the failure stay in the list.
  std::vector<OsdGroup> groups;
  // The whole console output in order, from the pass and from the storing after it.
  Lines lines;
  // A selection, not the full log: each text must be found exactly once at its level, so a text
  // that two groups would both produce cannot be listed in a shared form.
  std::vector<std::pair<std::string, std::string>> logged;  // level, text
  size_t size_requests;
};

// The clusters the pass-end cases run on.
const NodesFn kNoOsd = [](GroupTestCluster& c) { c.AddNode("A", 1, {}); };
// An odd count with nobody to pair with: a warning, not a failure.
const NodesFn kOneOsd = [](GroupTestCluster& c) { c.AddNode("A", 1, {1}); };
// With a single server no pair can span two, so (1, 2) and (3, 4) are formed with a warning each.
const NodesFn kOneServer = [](GroupTestCluster& c) { c.AddNode("A", 1, {1, 2, 3, 4}); };
// The second master, 4, is on C, in no pool; (1, 3) is formed before.
const NodesFn kMasterInNoPool = [](GroupTestCluster& c) {
  // Once (1, 3) is gone, A and D have one OSD left and C has two, 4 and 5. Being in no pool does
  // not keep 4 from being taken as master; the pass fails when it then looks for the master's
  // pool.
  c.AddNode("A", 1, {1, 2});
  c.AddNode("B", 2, {3});
  c.AddNode("C", 3, {4, 5}, /*pool=*/0);
  c.AddNode("D", 4, {6});
};
// The second master, 2, finds no partner in its pool; (1, 3) is formed before.
const NodesFn kNoPartner = [](GroupTestCluster& c) {
  // After (1, 3) the OSDs 2 and 4 remain. The count is even, so there is no odd-number warning,
  // but 4 is in no pool and cannot partner 2, which is in pool 1.
  c.AddNode("A", 1, {1, 2});
  c.AddNode("B", 2, {3});
  c.AddNode("C", 3, {4}, /*pool=*/0);
};

// The operations and texts of one kind, under the names the tests use.
struct MirrorKind {
  using Creator = MirrorGroupCreator;
  static constexpr sim::SimGroupKind kSim = sim::SimGroupKind::kOssMirror;
  static constexpr uint16_t kRequest = SetMirrorGroupMsg::kType;
  static constexpr NodeType kDownload = NODETYPE_Storage;

  // Sizes are answered in-process by default, so that tests on other matters see no size requests
  // and no size warnings. HowAPassEnds passes false to count the requests.
  static std::unique_ptr<Creator> Make(GroupTestCluster& c, bool force = false, bool sizes_in_process = true) {
    return c.Mirror(force, false, sizes_in_process);
  }
  // The null store leaves no management node to send to. The maps are not filled either, so this
  // creator is of use for groups named by hand, not for a pass.
  static std::unique_ptr<Creator> MakeWithoutMgr(GroupTestCluster& c) {
    return std::make_unique<Creator>(false, false, nullptr, &c.meta, &c.pools, c.Env(true));
  }
  static Pass Generate(Creator& c, const std::vector<uint16_t>& existing = {}) {
    Pass pass;
    pass.result = c.GenerateGroups(pass.ids, pass.groups, existing);
    return pass;
  }
  static bool Create(Creator& c, const Pass& pass) { return c.CreateGroups(pass.result, pass.ids, pass.groups); }
  static bool Rm(Creator& c, const std::vector<uint16_t>& masters, const std::vector<uint16_t>& seconds) {
    return c.RmOsdsFromExistingGroups(masters, seconds);
  }
  static void Existing(sim::SimClusterDesc& desc, uint16_t id, uint16_t master, uint16_t second) {
    desc.oss_groups.push_back(sim::SimMirrorGroup{id, master, second});
  }
  // The expected console line of a stored group. The ids are those after any turn, master first.
  static std::string Stored(uint16_t id, uint16_t master, uint16_t second) {
    return fmt::format("out: Mirror mirror group successfully set: groupID {} -> osd IDs {}, {}", id, master, second);
  }
  static std::string Failed(uint16_t master, uint16_t second, const std::string& reason) {
    return fmt::format("err: Failed to add mirror group: masterOsdID {}; slaveOsdID {}; Error: {}", master, second,
                       reason);
  }
  // The id 17 fits a server that already holds groups 12 and 16 and picks the next one itself.
  static constexpr const char* kStoredLog =
      "Set mirror group successfully. new_group_id=17, new_osd_id=1, slave_osd_id=2";
  static constexpr const char* kInUse = "One of the osds is already mapped to a mirror group.";
  static constexpr const char* kExists = "Mirror mirror group with ID 12 already exists.";
  // Ends at "err=" so that the test can append the reason, here kInUse.
  static constexpr const char* kFailedLog = "Failed to add mirror group. master_osd_id=1, slave_osd_id=20, err=";
  // A mirror pass asks every OSD's size first, unless there is no candidate.
  static std::vector<PassEnd> PassEnds() {
    // The tests run these with force set, so "one server" goes on to print its stored lines after
    // the warnings. The two failed passes formed (1, 3) but print no stored line for it. OSDs in
    // no pool are asked for their size too: 6 requests with 4 and 5 among them.
    return {
        {"no candidate",
         kNoOsd,
         LormErr_InternalError,
         {},
         {"out: No osds without a mirror group found. Mirror groups have not been changed."},
         {{"ERR", "GenerateGroups:"},
          {"ERR", "No osds without a mirror group found. Mirror groups have not been changed"}},
         0},
        {"one candidate",
         kOneOsd,
         LormErr_InvalidArgument,
         {},
         {"out: [WARNING] Odd number of osds detected. One osd left without a mirror group.",
          "out: [WARNING] Storage osd with osdNumID 1 unused, because no second osd available."},
         {{"ERR", "Odd number of osds detected. One osd left without a mirror group"},
          {"ERR", "Oss osd unused, because no second osd available. osd_num_id=1"}},
         1},
        {"one server",
         kOneServer,
         LormErr_InvalidArgument,
         {{1, 2}, {3, 4}},
         {"out: [WARNING] 1 and 2, but both osds are located on the same server.",
          "out: [WARNING] 3 and 4, but both osds are located on the same server.", Stored(1, 1, 2), Stored(2, 3, 4)},
         {{"ERR",
           "Created new mirror group using osds, but both osds are located on the same server. master_osd=3, "
           "slave_osd=4"}},
         4},
        {"a master in no pool",
         kMasterInNoPool,
         LormErr_InternalError,
         {{1, 3}},
         {"err: Could not add mirror group: Requested master osd is not a member of a pool."},
         {},
         6},
        {"no partner in the master's pool",
         kNoPartner,
         LormErr_InternalError,
         {{1, 3}},
         {"out: No second osd for mirror group found."},
         {{"ERR", "No second osd for mirror group found"}},
         4},
    };
  }
};

// Offers the same member names as MirrorKind over the standby creator's own calls. The typed tests
// are compiled against both, so a member that a test uses has to exist in each with a matching
// signature.
struct StandbyKind {
  using Creator = StandbyGroupCreator;
  static constexpr sim::SimGroupKind kSim = sim::SimGroupKind::kStandby;
  static constexpr uint16_t kRequest = SetStandbyGroupMsg::kType;
  static constexpr NodeType kDownload = NODETYPE_Invalid;

  // The last parameter is unnamed and ignored: it is there so that a test can make the same call
  // for both kinds.
  static std::unique_ptr<Creator> Make(GroupTestCluster& c, bool force = false, bool = true) {
    return c.Standby(force);
  }
  static std::unique_ptr<Creator> MakeWithoutMgr(GroupTestCluster& c) {
    // The arguments differ in order and number from the mirror creator's: a third flag for unique
    // ids, and the storage nodes after the pools.
    return std::make_unique<Creator>(false, false, false, nullptr, &c.pools, &c.storage, c.Env(true));
  }
  static Pass Generate(Creator& c, const std::vector<uint16_t>& existing = {}) {
    Pass pass;
    pass.result = c.GenerateStandbys(pass.ids, pass.groups, existing);
    return pass;
  }
  static bool Create(Creator& c, const Pass& pass) { return c.CreateStandbys(pass.result, pass.ids, pass.groups); }
  static bool Rm(Creator& c, const std::vector<uint16_t>& masters, const std::vector<uint16_t>& seconds) {
    return c.RmOsdsFromExistingStandby(masters, seconds);
  }
  static void Existing(sim::SimClusterDesc& desc, uint16_t id, uint16_t master, uint16_t second) {
    // The record type is the one mirror groups use; the list it goes into is what makes it a
    // standby group.
    desc.standby_groups.push_back(sim::SimMirrorGroup{id, master, second});
  }
  static std::string Stored(uint16_t id, uint16_t master, uint16_t second) {
    return fmt::format("out: Set standby group succeefully. group_id: {} -> osd ids {}, {}", id, master, second);
  }
  static std::string Failed(uint16_t master, uint16_t second, const std::string& reason) {
    return fmt::format("err: Failed to add standby group: master_osd_id {}; slave_osd_id {}; err: {}", master, second,
                       reason);
  }
  static constexpr const char* kStoredLog = "Set standby group succeefully. group_id=17, osd_ids=1, slave_osd_id=2";
  static constexpr const char* kInUse = "One of the osds is already mapped to a standby group.";
  static constexpr const char* kExists = "standby group with ID 12 already exists.";
  static constexpr const char* kFailedLog = "Failed to add standby group. master_osd_id=1, slave_osd_id=20, err=";
  // A standby pass asks no OSD sizes.
  static std::vector<PassEnd> PassEnds() {
    // The same five clusters end with the same results and groups as for mirrors. What differs is
    // the wording, the log levels (FATAL and WARN in place of ERR) and the size requests, which
    // are 0 throughout.
    return {
        {"no candidate",
         kNoOsd,
         LormErr_InternalError,
         {},
         {"out: No osds without a standby group found. standby groups have not been changed."},
         {{"FATAL", "GenerateStandbys:"},
          {"FATAL", "No osds without a standby group found. standby groups have not been changed"}},
         0},
        {"one candidate",
         kOneOsd,
         LormErr_InvalidArgument,
         {},
         {"out: [WARNING] Odd number of osds detected. One osd left without a standby group.",
          "out: [WARNING] Storage osd with osdNumID 1 unused, because no second osd available."},
         {{"WARN", "Odd number of osds detected. One osd left without a standby group"},
          {"WARN", "Oss osd unused, because no second osd available. osd_id=1"}},
         0},
        {"one server",
         kOneServer,
         LormErr_InvalidArgument,
         {{1, 2}, {3, 4}},
         {"out: [WARNING] Created new standby group using osds 1 and 2, but both osds are located on the same "
          "server.",
          "out: [WARNING] Created new standby group using osds 3 and 4, but both osds are located on the same "
          "server.",
          Stored(1, 1, 2), Stored(2, 3, 4)},
         {{"WARN",
           "Created new standby group using osds, but both osds are located on the same server. "
           "master_osd=1, slave_osd=2"}},
         0},
        {"a master in no pool",
         kMasterInNoPool,
         LormErr_InternalError,
         {{1, 3}},
         {"err: Could not add standby group: Requested master osd is not a member of a pool."},
         {},
         0},
        {"no partner in the master's pool",
         kNoPartner,
         LormErr_InternalError,
         {{1, 3}},
         {"out: No second osd for standby group found."},
         {{"FATAL", "No second osd for standby group found"}},
         0},
    };
  }
};

// An empty fixture: its parameter only carries the kind, which a test body reads back as
// TypeParam.
template <typename Kind>
class PairGroupCreatorTest : public testing::Test {};
using Kinds = testing::Types<MirrorKind, StandbyKind>;
// Instantiates each typed test once for MirrorKind and once for StandbyKind.
TYPED_TEST_SUITE(PairGroupCreatorTest, Kinds);

// The force flag lets a pass with warnings be stored, never one that failed.
TYPED_TEST(PairGroupCreatorTest, HowAPassEnds) {
  using Kind = TypeParam;
  for (const PassEnd& c : Kind::PassEnds()) {
    GroupTestCluster cluster;
    c.nodes(cluster);
    cluster.Commit();
    // Sizes go over the network here, or the count of size requests below would be 0 for mirrors
    // as well.
    auto creator = Kind::Make(cluster, /*force=*/true, /*sizes_in_process=*/false);
    LogCapture log;

    Pass pass = Kind::Generate(*creator);
    EXPECT_EQ(pass.result, c.result) << c.what;
    EXPECT_EQ(pass.groups, c.groups) << c.what;
    // Ids and groups grow together, even in a pass that fails midway: one id goes with the one
    // group (1, 3).
    EXPECT_EQ(pass.ids.size(), c.groups.size()) << c.what;
    // A failed pass also returns true, since leaving it unstored is not an error of storing.
    EXPECT_TRUE(Kind::Create(*creator, pass)) << c.what;
    EXPECT_EQ(cluster.console.lines, c.lines) << c.what;
    for (const auto& [level, text] : c.logged) {
      EXPECT_EQ(log.Find(level, text).size(), 1u) << c.what << ": " << text;
    }
    EXPECT_EQ(cluster.sim.Requests(StatOsdPathMsg::kType).size(), c.size_requests) << c.what;
    // With force, a pass with warnings sends one request per group: 2 for "one server", 0 for "one
    // candidate". A failed pass sends none, although it holds the group (1, 3).
    EXPECT_EQ(cluster.sim.Requests(Kind::kRequest).size(),
              pass.result == LormErr_InvalidArgument ? pass.groups.size() : 0u)
        << c.what;
  }
}

// Four OSDs, two on server A (1, 2) and two on server B (3, 4): each pair
// spans both servers; with an address per server the second master goes to
// B, while servers without an IPv4 NIC share the key 0 and nothing turns.
TYPED_TEST(PairGroupCreatorTest, PairsSpanServersAndMastersSpreadOverAddresses) {
  using Kind = TypeParam;
  struct Case {
    const char* what;
    NicAddressList a_nics, b_nics;
    std::vector<OsdGroup> groups;
  };
  uint8_t v6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const NicAddressList only_v6 = {grouptest::V4Nic(IpAddr::V6(v6))};
  // In the first case (1, 3) is a tie and A's address gets a count of 1; for (2, 4) it is 1
  // against 0, so the pair turns to (4, 2). In the second both servers count under one key, the
  // tie is repeated and (2, 4) stays.
  const Case cases[] = {
      {"an address per server",
       {grouptest::V4Nic(IpAddr::V4(10, 0, 0, 1))},
       {grouptest::V4Nic(IpAddr::V6(v6)), grouptest::V4Nic(IpAddr::V4(10, 0, 0, 2))},
       {{1, 3}, {4, 2}}},
      {"no IPv4 NIC", only_v6, only_v6, {{1, 3}, {2, 4}}},
  };
  for (const Case& c : cases) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1, 2}, GroupTestCluster::kPool, 1000, c.a_nics);
    cluster.AddNode("B", 2, {3, 4}, GroupTestCluster::kPool, 1000, c.b_nics);
    // A group the pass is not told about, under an id far from the new ones. It shows that storing
    // 1 and 2 leaves what the server already had in place.
    Kind::Existing(cluster.desc, 40, 40, 41);
    cluster.Commit();
    auto creator = Kind::Make(cluster);

    Pass pass = Kind::Generate(*creator);
    EXPECT_EQ(pass.result, LormErr_OK) << c.what;
    EXPECT_EQ(pass.ids, (std::vector<uint16_t>{1, 2})) << c.what;
    EXPECT_EQ(pass.groups, c.groups) << c.what;
    // Forming a pair takes both members out of the candidates, so four OSDs in two groups leave
    // none.
    EXPECT_EQ(creator->candidates().GetSize(), 0u) << c.what;

    ASSERT_TRUE(Kind::Create(*creator, pass)) << c.what;
    EXPECT_EQ(cluster.console.lines, (Lines{Kind::Stored(1, c.groups[0].master, c.groups[0].slave),
                                            Kind::Stored(2, c.groups[1].master, c.groups[1].slave)}))
        << c.what;
    EXPECT_EQ(cluster.Download(Kind::kDownload),
              (OsdGroupMap{{1, c.groups[0]}, {2, c.groups[1]}, {40, OsdGroup{40, 41}}}))
        << c.what;
  }
}

TYPED_TEST(PairGroupCreatorTest, AddGroupReportsTheOutcome) {
  using Kind = TypeParam;
  struct Case {
    const char* what;
    uint16_t group_id;
    uint16_t second;
    std::function<void(GroupTestCluster&)> script;
    LormErr result;
    std::string line;
  };
  const std::string internal = "Internal error (Please check metadata server log).";
  // The server holds groups 12 (20, 21) and 16 (22, 23), so its own pick is 17, one past the
  // highest. OSD 20 is refused as a member of group 12, and 99 is in no list. Refusals with a
  // known reason print it; other codes and a closed connection share the internal text. The result
  // is InternalError for them all.
  const Case cases[] = {
      {"the server picks the id", 0, 2, nullptr, LormErr_OK, Kind::Stored(17, 1, 2)},
      {"the requested id", 30, 2, nullptr, LormErr_OK, Kind::Stored(30, 1, 2)},
      {"an id taken", 12, 2, nullptr, LormErr_InternalError, Kind::Failed(1, 2, Kind::kExists)},
      {"a member in another group", 0, 20, nullptr, LormErr_InternalError, Kind::Failed(1, 20, Kind::kInUse)},
      {"an OSD the server does not know", 0, 99, nullptr, LormErr_InternalError, Kind::Failed(1, 99, "UnknownOsd")},
      {"a node the server does not know", 0, 50, nullptr, LormErr_InternalError, Kind::Failed(1, 50, "UknownNode")},
      {"any other code", 0, 2, [](GroupTestCluster& c) { c.groups.ScriptResult(Kind::kSim, LormErr_FatalError); },
       LormErr_InternalError, Kind::Failed(1, 2, internal)},
      {"no answer", 0, 2, [](GroupTestCluster& c) { c.sim.SetFault(Kind::kRequest, sim::SimFault::Close()); },
       LormErr_InternalError, Kind::Failed(1, 2, internal)},
  };
  for (const Case& c : cases) {
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1, 2, 3});
    // Entered by hand instead of through AddNode, so that OSD 50 is known while its node 77 is
    // not.
    cluster.desc.osds.push_back(sim::SimOsdDesc{50, 77, 0, 0});
    Kind::Existing(cluster.desc, 12, 20, 21);
    Kind::Existing(cluster.desc, 16, 22, 23);
    cluster.Commit();
    if (c.script) c.script(cluster);
    auto creator = Kind::Make(cluster);
    LogCapture log;
    EXPECT_EQ(creator->AddGroup(1, c.second, c.group_id), c.result) << c.what;
    EXPECT_EQ(cluster.console.lines, Lines{c.line}) << c.what;
    const auto sent = cluster.groups.Received(Kind::kSim);
    // Scripted cases tamper with the answer or the connection, so what was received is compared in
    // the plain cases only. There even a refused pair was sent once: the refusal is the server's.
    if (!c.script) {
      ASSERT_EQ(sent.size(), 1u) << c.what;
      // Sent as named: neither kind turns a pair of storage OSDs.
      EXPECT_EQ(sent[0].master, 1) << c.what;
      EXPECT_EQ(sent[0].members, std::vector<uint16_t>{c.second}) << c.what;
      // An id of 0 travels as 0; the number 17 comes back in the answer.
      EXPECT_EQ(sent[0].group_id, c.group_id) << c.what;
    }
  }

  // The texts logged with the outcome.
  {
    // A cluster and log capture of their own, so that the counts of 1 cover just these two calls.
    GroupTestCluster cluster;
    cluster.AddNode("A", 1, {1, 2, 3});
    Kind::Existing(cluster.desc, 12, 20, 21);
    Kind::Existing(cluster.desc, 16, 22, 23);
    cluster.Commit();
    auto creator = Kind::Make(cluster);
    LogCapture log;
    EXPECT_EQ(creator->AddGroup(1, 2, 0), LormErr_OK);
    EXPECT_EQ(log.Find("INFO", Kind::kStoredLog).size(), 1u);
    // By now OSD 1 is in group 17 as well, so both members are taken; the text names the reason,
    // not which OSD caused it.
    EXPECT_EQ(creator->AddGroup(1, 20, 0), LormErr_InternalError);
    EXPECT_EQ(log.Find("ERR", std::string(Kind::kFailedLog) + Kind::kInUse).size(), 1u);
  }

  // Without a management node nothing is sent.
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2});
  cluster.Commit();
  auto lonely = Kind::MakeWithoutMgr(cluster);
  LogCapture log;
  uint16_t used = 0;
  // The log is read before AddGroup runs, so the counts belong to this call alone. The console
  // check further down finds a single line after both calls, which shows that AddGroupComm prints
  // nothing itself.
  EXPECT_EQ(lonely->AddGroupComm(1, 2, 0, &used), LormErr_InternalError);
  EXPECT_EQ(log.Find("WARN", "AddGroupComm:").size(), 1u);
  EXPECT_EQ(log.Find("WARN", "Failed to reference master mgr").size(), 1u);
  EXPECT_EQ(lonely->AddGroup(1, 2, 0), LormErr_InternalError);
  EXPECT_EQ(cluster.console.lines, Lines{Kind::Failed(1, 2, internal)});
  EXPECT_TRUE(cluster.sim.Requests(Kind::kRequest).empty());
}

// Both members of every existing group leave the candidates, also after a
// member that was not one: a grouped OSD left behind would be paired again.
TYPED_TEST(PairGroupCreatorTest, EveryMemberOfExistingGroupsStopsBeingACandidate) {
  using Kind = TypeParam;
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {3, 4, 5, 6, 7});
  cluster.Commit();
  auto creator = Kind::Make(cluster);

  // Empty lists are a success: there was nothing that could be missing.
  EXPECT_TRUE(Kind::Rm(*creator, {}, {}));
  // The lists run in step as the groups (3, 4), (9, 10) and (5, 6). OSDs 9 and 10 are no
  // candidates, which makes the result false, but the walk goes on and still removes 5 and 6.
  EXPECT_FALSE(Kind::Rm(*creator, {3, 9, 5}, {4, 10, 6}));
  EXPECT_EQ(creator->candidates().GetSize(), 1u);
  EXPECT_TRUE(creator->candidates().HasOsd(7));
  // Only the candidates shrink; the full map keeps all five OSDs, grouped or not.
  EXPECT_EQ(creator->osd_map().GetSize(), 5u);
}

// No free group id: the pass ends before it takes a candidate, and nothing
// is sent -- id 0 would ask the server to pick one.
TYPED_TEST(PairGroupCreatorTest, AFullIdSpaceEndsThePassWithNoSpaceLeft) {
  using Kind = TypeParam;
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2});
  cluster.AddNode("B", 2, {3, 4});
  cluster.Commit();
  auto creator = Kind::Make(cluster, /*force=*/true);
  std::vector<uint16_t> every;
  // The counter is wider than the ids on purpose: a uint16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (uint32_t id = 1; id <= 0xFFFF; ++id) every.push_back(static_cast<uint16_t>(id));
  LogCapture log;

  Pass pass = Kind::Generate(*creator, every);
  EXPECT_EQ(pass.result, LormErr_NoSpaceLeft);
  EXPECT_TRUE(pass.groups.empty());
  EXPECT_EQ(creator->candidates().GetSize(), 4u);
  // Force is set, yet a pass without an id counts as failed, not as one with warnings, so nothing
  // is stored and the call still returns true.
  EXPECT_TRUE(Kind::Create(*creator, pass));
  EXPECT_TRUE(cluster.sim.Requests(Kind::kRequest).empty());
  EXPECT_EQ(log.Find("ERR", "group id left. group_count=0").size(), 1u);
}

// Storing stops at the first group the server refuses; the ones before stay
// stored, the ones after are not sent.
TYPED_TEST(PairGroupCreatorTest, StoringStopsAtTheFirstRefusedGroup) {
  using Kind = TypeParam;
  GroupTestCluster cluster;
  cluster.AddNode("A", 1, {1, 2, 3, 4, 5, 6});
  // Occupies id 2 with OSDs outside the pass, so the second group can be refused for its id alone
  // and not for its members.
  Kind::Existing(cluster.desc, 2, 30, 31);
  cluster.Commit();
  auto creator = Kind::Make(cluster);
  // Built by hand, as GenerateGroups or GenerateStandbys would be told which ids to avoid. The
  // result is OK, so storing needs no force flag.
  Pass pass{LormErr_OK, {1, 2, 3}, {{1, 2}, {3, 4}, {5, 6}}};
  EXPECT_FALSE(Kind::Create(*creator, pass));
  auto sent = cluster.groups.Received(Kind::kSim);
  // Group 1 and the refused group 2 were sent; a third entry would mean that storing went on after
  // the refusal.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].result, LormErr_AlreadyExist);
  // Id 2 still shows its old members 30 and 31: the refused request did not overwrite them, and
  // group 1 was not rolled back.
  EXPECT_EQ(cluster.Download(Kind::kDownload), (OsdGroupMap{{1, {1, 2}}, {2, {30, 31}}}));
}

TEST(PairGroupCreatorIdTest, GenerateUniqueIdSkipsIdsInUseAndMappedOsds) {
  OsdMapper osds;
  // OSD 3 on node 7 blocks id 3. OSD 4 is entered with node 0, which counts as not mapped, so id 4
  // stays free.
  ASSERT_EQ(osds.MapOsd(3, 7, 0).first, LormErr_OK);
  ASSERT_EQ(osds.MapOsd(4, 0, 0).first, LormErr_OK);
  std::vector<uint16_t> below_top;
  // Holds 1 to 0xFFFD, which leaves 0xFFFE as the one id that can still be given; up_to_top takes
  // that away too.
  for (uint32_t id = 1; id < 0xFFFE; ++id) below_top.push_back(static_cast<uint16_t>(id));
  std::vector<uint16_t> up_to_top = below_top;
  up_to_top.push_back(0xFFFE);

  struct Case {
    const char* what;
    const OsdMapper* osds;
    std::vector<uint16_t> ids;
    uint16_t id;
  };
  // The lowest free id wins. For {2, 2, 1, 5} that is 4: 1 and 2 are in use, 3 is a mapped OSD,
  // and neither the order nor the repeated 2 matters. A result of 0 means that no id is left, so
  // callers must not take it for a group id.
  const Case cases[] = {
      {"OSD 3 is mapped, OSD 4 is on node 0", &osds, {1, 2}, 4},
      {"without a map only the ids count", nullptr, {1, 2}, 3},
      {"duplicates and gaps", &osds, {2, 2, 1, 5}, 4},
      {"no ids", &osds, {}, 1},
      {"0xFFFE is the last id given", nullptr, below_top, 0xFFFE},
      {"0xFFFF is never given", nullptr, up_to_top, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PairGroupCreator::GenerateUniqueID(c.osds, c.ids), c.id) << c.what;
  }
  // Unlike GenerateUniqueID, this one goes past the highest id and leaves the gap at 3 and 4
  // alone.
  EXPECT_EQ(PairGroupCreator::GenerateID({1, 2, 5}), 6);
  // Nothing fits above 0xFFFF, so the lowest gap is used instead, which is 3.
  EXPECT_EQ(PairGroupCreator::GenerateID({1, 2, 0xFFFF}), 3);
}

}  // namespace
}  // namespace pair_group_creator_test
