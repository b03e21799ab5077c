// The mirror, standby and EC group maps: id generation, mapping checks,
// lookups by member, switch-over and synchronisation.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/capacity/NodeCapacityPools.h"
#include "clustermap/NodeLookup.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"

namespace {

// Only the keys matter to GenerateGroupId; the mapped 0 is a filler.
std::map<uint16_t, int> IdsOf(std::initializer_list<uint32_t> ids) {
  std::map<uint16_t, int> groups;
  for (uint32_t id : ids) groups[static_cast<uint16_t>(id)] = 0;
  return groups;
}

std::map<uint16_t, int> AllIds() {
  std::map<uint16_t, int> groups;
  // The counter is wider than an id because a 16-bit one would wrap from 65535 to 0 and never end
  // the loop. Ids arrive in ascending order, so the end is the right hint for each insertion.
  for (uint32_t id = 1; id <= 0xFFFF; ++id) groups.emplace_hint(groups.end(), static_cast<uint16_t>(id), 0);
  return groups;
}

// Below the top of the range the next id is one past the highest: {1, 2, 9} gives 10, not the free
// 3. Once 65535 is taken, the lowest gap is used: {2, 65535} gives 1 and {1, 2, 4, 65535} gives 3.
// With all ids taken the result is 0, which is no valid group id.
TEST(GroupIdTest, GenerateGroupIdTable) {
  struct Case {
    std::map<uint16_t, int> ids;
    uint16_t expected;
  };
  auto all_but_100 = AllIds();
  all_but_100.erase(100);
  const Case cases[] = {
      {{}, 1},
      {IdsOf({1, 2, 3, 65535}), 4},
      {IdsOf({2, 65535}), 1},
      {IdsOf({1, 2, 4, 65535}), 3},
      {IdsOf({1, 2, 9}), 10},
      {IdsOf({65534}), 65535},
      {all_but_100, 100},
      {AllIds(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ids.size() << " ids, expecting " << c.expected);
    EXPECT_EQ(GenerateGroupId(c.ids), c.expected);
  }
}

// Six OSDs, two on each of the nodes 10, 11 and 12. The OSD map is declared before the mapper
// because the mapper is built with a pointer to it.
class MirrorMapperTest : public testing::Test {
 protected:
  MirrorMapperTest() {
    osds_.SyncOsdsFromLists({1, 2, 3, 4, 5, 6}, {10, 10, 11, 11, 12, 12});
  }
  // Replaces all groups of the mapper, so a test can call it again to return to a known state.
  void Groups(std::vector<uint16_t> ids, std::vector<uint16_t> masters, std::vector<uint16_t> slaves) {
    std::vector<uint16_t> switched;
    mirror_.SyncGroupsFromLists(ids, masters, slaves, 0, {}, switched);
  }
  OsdMapper osds_;
  MirrorMapper mirror_{&osds_, nullptr};
};

// The cases also fix the order of the checks: the first one has equal members, yet the taken id is
// what it reports. With overwrite, group 3 may get a new slave or have its two members exchanged,
// but a new master beside the old slave is refused as in use.
TEST_F(MirrorMapperTest, MapGroupCodes) {
  struct Case {
    const char* name;
    uint16_t group, master, slave;
    bool overwrite;
    LormErr expected;
    OsdGroup stored;  // of `group` afterwards (id 3 when `group` is 0)
  };
  // Every case starts from group 3 = {1, 2} and group 5 = {3, 4}.
  const Case cases[] = {
      {"taken id without overwrite", 3, 5, 5, false, LormErr_AlreadyExist, {1, 2}},
      {"master equals slave", 7, 5, 5, false, LormErr_InvalidArgument, {}},
      {"unknown master", 7, 99, 5, false, LormErr_UnknownOsd, {}},
      {"unknown slave", 7, 5, 99, false, LormErr_UnknownOsd, {}},
      {"master in another group", 7, 1, 5, false, LormErr_InUse, {}},
      {"slave in another group", 7, 5, 3, false, LormErr_InUse, {}},
      {"new slave", 3, 1, 5, true, LormErr_OK, {1, 5}},
      {"new master, slave stays", 3, 5, 2, true, LormErr_InUse, {1, 2}},
      {"places exchanged", 3, 2, 1, true, LormErr_OK, {2, 1}},
      {"fresh group", 7, 5, 6, false, LormErr_OK, {5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Successful cases change the groups, so the starting state is restored for each one.
    Groups({3, 5}, {1, 3}, {2, 4});
    uint16_t out = 0;
    EXPECT_EQ(mirror_.MapGroup(c.group, c.master, c.slave, 0, c.overwrite, &out), c.expected);
    // A group that does not exist answers 0 for both members, which is what the empty expected
    // value stands for after a refused group 7.
    EXPECT_EQ(mirror_.master_id(c.group), c.stored.master);
    EXPECT_EQ(mirror_.slave_id(c.group), c.stored.slave);
    if (c.expected == LormErr_OK) {
      EXPECT_EQ(out, c.group);
    }
  }
}

TEST_F(MirrorMapperTest, MapGroupGeneratesIdsAndAnswersNoSpaceWhenAllAreTaken) {
  uint16_t out = 0;
  ASSERT_EQ(mirror_.MapGroup(0, 1, 2, 0, false, &out), LormErr_OK);
  EXPECT_EQ(out, 1);
  // The highest id is 9, so the generated one is 10 although 3 to 8 are free.
  Groups({1, 2, 9}, {1, 3, 10}, {2, 4, 11});
  ASSERT_EQ(mirror_.MapGroup(0, 5, 6, 0, false, &out), LormErr_OK);
  EXPECT_EQ(out, 10);

  std::vector<uint16_t> ids;
  std::vector<uint16_t> masters;
  std::vector<uint16_t> slaves;
  for (uint32_t id = 1; id <= 0xFFFF; ++id) {
    ids.push_back(static_cast<uint16_t>(id));
    // Each group gets the same pair, and neither OSD is in the OSD map: a sync takes the lists as
    // given, without the checks of MapGroup.
    masters.push_back(100);
    slaves.push_back(101);
  }
  Groups(ids, masters, slaves);
  // The check for members already in use passes: 5 and 6 are in no group.
  out = 77;
  EXPECT_EQ(mirror_.MapGroup(0, 5, 6, 0, false, &out), LormErr_NoSpaceLeft);
  // On failure the output argument keeps its value, and no group 0 is created.
  EXPECT_EQ(out, 77);
  EXPECT_EQ(mirror_.master_id(0), 0);
  EXPECT_EQ(mirror_.GetSize(), 0xFFFFu);
}

TEST_F(MirrorMapperTest, LookupsAnswerFromTheLowestGroup) {
  // 2 is slave of group 1 and master of group 4; 0 is a member of {0, 0}.
  Groups({4, 1, 8}, {2, 1, 0}, {3, 2, 0});
  bool is_master = true;
  // Both groups of OSD 2 match, and the lower id wins. The flag starts as true to show that the
  // lookup writes it.
  EXPECT_EQ(mirror_.group_id(2, is_master), 1);
  EXPECT_FALSE(is_master);
  EXPECT_EQ(mirror_.peer_osd_id(2, &is_master), 1);
  // The state is 1 for a master, 2 for a slave and 0 for no match. OSD 2 is the slave in group 1,
  // found first, but the master when group 4 is named.
  EXPECT_EQ(mirror_.peer_state(2), 2);
  EXPECT_EQ(mirror_.peer_state(2, uint16_t{4}), 1);
  EXPECT_EQ(mirror_.peer_state(2, uint16_t{99}), 0);
  EXPECT_EQ(mirror_.group_id(0), 8);
  // An unknown OSD gives group 0 and clears the flag.
  EXPECT_EQ(mirror_.group_id(42, is_master), 0);
  EXPECT_FALSE(is_master);
  EXPECT_EQ(mirror_.peer_osd_id(42), 0);
  uint16_t peer = 55;
  EXPECT_EQ(mirror_.peer_state(42, &peer), 0);
  // Without a match the peer argument is not touched.
  EXPECT_EQ(peer, 55);
  EXPECT_EQ(mirror_.peer_state(3, &peer), 2);
  EXPECT_EQ(peer, 2);

  std::map<uint16_t, uint16_t> master_to_group{{2, 77}};
  std::map<uint16_t, uint16_t> slave_to_group;
  // Entries already in the output maps are kept: OSD 2 is master of group 4 but stays at 77, while
  // the missing ones are added.
  mirror_.getMappingAsMap(master_to_group, slave_to_group);
  EXPECT_EQ(master_to_group[2], 77);
  EXPECT_EQ(master_to_group[1], 1);
  EXPECT_EQ(slave_to_group[3], 4);
}

TEST_F(MirrorMapperTest, SyncReportsTakeOversOfWatchedMastersAndTracksTheLocalGroup) {
  Groups({7}, {10}, {11});
  struct Case {
    std::vector<uint16_t> watched;
    std::vector<uint16_t> switched;
  };
  // The sync turns 10/11 into 11/10. OSD 11 is reported when watched because it becomes master;
  // OSD 10, which loses that place, is not.
  for (const Case& c : {Case{{11}, {11}}, Case{{}, {}}, Case{{10}, {}}}) {
    Groups({7}, {10}, {11});
    std::vector<uint16_t> switched;
    mirror_.SyncGroupsFromLists({7}, {11}, {10}, 0, c.watched, switched);
    EXPECT_EQ(switched, c.switched);
  }
  std::vector<uint16_t> switched;
  // Group 5 is listed twice and the later pair 3, 4 wins. The fourth argument is the local id: 4
  // is the slave in that pair, so 5 becomes the local group.
  mirror_.SyncGroupsFromLists({5, 5}, {1, 3}, {2, 4}, 4, {}, switched);
  EXPECT_EQ(mirror_.master_id(5), 3);
  EXPECT_EQ(mirror_.local_group_id(), 5);
  mirror_.SyncGroupsFromLists({6}, {1}, {2}, 4, {}, switched);
  EXPECT_EQ(mirror_.local_group_id(), 5);  // not found: kept
  EXPECT_TRUE(mirror_.UnmapGroup(6, 4));
  // The removed group 6 was not the local one, so the local group id is not reset.
  EXPECT_EQ(mirror_.local_group_id(), 5);
}

TEST_F(MirrorMapperTest, SwitchoverAndUnmap) {
  Groups({10}, {1}, {2});
  LogCapture log;
  mirror_.switchover(10);
  EXPECT_EQ(mirror_.master_id(10), 2);
  EXPECT_EQ(mirror_.slave_id(10), 1);
  EXPECT_TRUE(log.Contains("Switching mirror group. group_id=10, new_master=2, new_slave=1"));
  // An unknown group is only logged.
  mirror_.switchover(11);
  EXPECT_TRUE(log.Contains("Unknown mirror group. group_id=11"));

  NodeCapacityPools layers(false, {}, {});
  mirror_.AttachMdsCapacityLayers(&layers);
  // Mapping a group also enters it in the attached capacity pools, in the low layer, and unmapping
  // it takes that entry out again.
  ASSERT_EQ(mirror_.MapGroup(12, 3, 4, 0, false), LormErr_OK);
  CapacityPoolType layer;
  EXPECT_TRUE(layers.GetLayerAssignment(12, &layer));
  EXPECT_EQ(layer, CapacityPoolType_Low);
  EXPECT_FALSE(mirror_.UnmapGroup(99, 0));
  EXPECT_TRUE(mirror_.UnmapGroup(12, 0));
  EXPECT_FALSE(layers.GetLayerAssignment(12, &layer));
}

TEST(MirrorMapperNodesTest, MetadataInstanceChecksTheNodeStore) {
  struct Nodes : NodeLookup {
    bool HasNode(uint32_t id) const override { return id == 1 || id == 2; }
  } nodes;
  MirrorMapper mirror;
  EXPECT_EQ(mirror.MapGroup(1, 7, 8, 0, false), LormErr_OK);  // no store: any ids
  mirror.AttachNodeStore(&nodes);
  // With a store attached, both members must be known to it; 9 is not. Group 1 was accepted before
  // that and stays.
  EXPECT_EQ(mirror.MapGroup(2, 1, 9, 0, false), LormErr_UknownNode);
  uint16_t out = 0;
  // Group 1 is the highest id, so the new group gets 2. The local id 2 is its slave, which makes
  // it the local group.
  EXPECT_EQ(mirror.MapGroup(0, 1, 2, 2, false, &out), LormErr_OK);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(mirror.local_group_id(), 2);
  EXPECT_TRUE(mirror.UnmapGroup(2, 2));
  // Unmapping the local group resets the local group id to 0.
  EXPECT_EQ(mirror.local_group_id(), 0);
}

TEST(StandbyMapperTest, MappingSyncAndSwitchover) {
  OsdMapper osds;
  osds.SyncOsdsFromLists({1, 2, 3, 4}, {10, 10, 11, 11});
  StandbyMapper standby(&osds);
  PoolStore pools(nullptr, nullptr, nullptr, &osds, true);
  standby.AttachPoolStore(&pools);
  LogCapture log;
  uint16_t out = 0;
  // The pool store has no pool for OSD 1. That is logged, but the group is created all the same.
  ASSERT_EQ(standby.MapStandby(0, 1, 2, false, &out), LormErr_OK);
  EXPECT_EQ(out, 1);
  EXPECT_TRUE(log.Contains("Master osd of standby group is not in a pool. group_id=1, master_osd_id=1"));
  // The OSD map is asked before the membership checks.
  EXPECT_EQ(standby.MapStandby(0, 1, 99, false), LormErr_UnknownOsd);
  // OSD 3 is free, but 2 is already the slave of group 1.
  EXPECT_EQ(standby.MapStandby(0, 3, 2, false), LormErr_InUse);

  standby.SyncGroupsFromLists({10, 11}, {1, 3}, {2, 4});
  EXPECT_EQ(standby.master_id(11), 3);
  EXPECT_EQ(standby.slave_id(10), 2);
  // The sync replaced the earlier group 1 instead of adding to it, which leaves two groups.
  EXPECT_EQ(standby.GetSize(), 2u);
  standby.switchover(10);
  // After the exchange OSD 1 is the slave, state 2, and OSD 2 the master, state 1.
  EXPECT_EQ(standby.standby_state(1), 2);
  EXPECT_EQ(standby.standby_state(2), 1);
  EXPECT_TRUE(log.Contains("Switching master and slave osd in standby group. group_id=10"));
  for (uint16_t id : {1, 2, 3, 4, 5}) {
    // The flags start out different, so they can only be equal afterwards if a lookup has written
    // them. OSD 5 covers the case of no group.
    bool a = false;
    bool b = true;
    EXPECT_EQ(standby.standby_id(id, a), standby.group_id(id, b));
    EXPECT_EQ(a, b);
  }
  EXPECT_TRUE(standby.UnmapStandby(11));
  // A second removal finds nothing and answers false.
  EXPECT_FALSE(standby.UnmapStandby(11));
}

class ECMapperTest : public testing::Test {
 protected:
  ECMapperTest() {
    std::vector<uint16_t> ids;
    std::vector<uint32_t> nodes;
    // Twenty OSDs, each on a node of its own from 101 to 120, so ids above 20 are unknown.
    for (uint16_t osd = 1; osd <= 20; ++osd) {
      ids.push_back(osd);
      nodes.push_back(100 + osd);
    }
    osds_.SyncOsdsFromLists(ids, nodes);
  }
  OsdMapper osds_;
  ECMapper ec_{&osds_, nullptr};
};

// The first case breaks several rules at once and must report the taken id. The master has to be
// among the listed OSDs, and their number has to be data plus parity: 2+2 asks for four and three
// are given. Replacing group 3 may reuse its own members 1 and 2, while a different group may not
// take them.
TEST_F(ECMapperTest, MapECGroupCodes) {
  struct Case {
    const char* name;
    uint16_t group, data, parity, master;
    std::vector<uint16_t> osds;
    bool overwrite;
    LormErr expected;
  };
  // Every case starts from group 3 = 2+1 {1, 2, 3} with master 1.
  const Case cases[] = {
      {"taken id first", 3, 9, 9, 50, {}, false, LormErr_AlreadyExist},
      {"master not listed", 4, 2, 1, 9, {4, 5, 6}, false, LormErr_InvalidArgument},
      {"wrong count", 4, 2, 2, 4, {4, 5, 6}, false, LormErr_InvalidArgument},
      {"unknown osd", 4, 2, 1, 4, {4, 5, 60}, false, LormErr_UnknownOsd},
      {"osd of another group", 4, 2, 1, 4, {4, 5, 3}, false, LormErr_InUse},
      {"new id with a member in use", 0, 2, 1, 4, {4, 5, 1}, false, LormErr_InUse},
      {"replace", 3, 2, 1, 2, {1, 2, 4}, true, LormErr_OK},
      {"fresh", 4, 1, 1, 5, {5, 6}, false, LormErr_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ec_.SyncECGroupMapFromLists({3}, {ECGroup{2, 1, 1, {1, 2, 3}}});
    EXPECT_EQ(ec_.MapECGroup(c.group, c.data, c.parity, c.master, c.osds, c.overwrite), c.expected);
    if (c.expected == LormErr_OK) {
      EXPECT_EQ(ec_.GetECGroupByID(c.group), (ECGroup{c.data, c.parity, c.master, c.osds}));
    }
  }
  ECMapper no_osd_map;
  // Without an OSD map the members cannot be checked, so mapping fails even for a well-formed
  // group.
  EXPECT_EQ(no_osd_map.MapECGroup(1, 1, 0, 1, {1}, false), LormErr_InternalError);
}

TEST_F(ECMapperTest, GeneratedIdsAndNoSpaceLeft) {
  struct Case {
    std::vector<uint16_t> ids;
    uint16_t expected;
  };
  // One past the highest id, as in 5 to 6, until 65535 is taken; then the lowest gap, 1 or 4.
  const Case cases[] = {{{1, 2, 5}, 6}, {{3, 65535}, 1}, {{1, 2, 3, 65535}, 4}};
  for (const Case& c : cases) {
    // The existing groups all hold OSD 20 alone, which keeps 7 and 8 free. The sync accepts the
    // repeated member.
    std::vector<ECGroup> groups(c.ids.size(), ECGroup{1, 0, 20, {20}});
    ec_.SyncECGroupMapFromLists(c.ids, groups);
    uint16_t out = 0;
    ASSERT_EQ(ec_.MapECGroup(0, 1, 1, 7, {7, 8}, false, &out), LormErr_OK);
    EXPECT_EQ(out, c.expected);
  }
  std::vector<uint16_t> ids;
  for (uint32_t id = 1; id <= 0xFFFF; ++id) ids.push_back(static_cast<uint16_t>(id));
  ec_.SyncECGroupMapFromLists(ids, std::vector<ECGroup>(ids.size(), ECGroup{1, 0, 20, {20}}));
  EXPECT_EQ(ec_.MapECGroup(0, 1, 1, 7, {7, 8}, false), LormErr_NoSpaceLeft);
  // The failed call left no entry under id 0; an unknown group reads as master 0.
  EXPECT_EQ(ec_.GetECGroupByID(0).master, 0);
}

TEST_F(ECMapperTest, LookupOrderMasterFirstAndPeers) {
  // 9 is master of group 3 (not listed there) and listed in group 5 twice.
  ec_.SyncECGroupMapFromLists({5, 3}, {ECGroup{2, 2, 1, {1, 9, 2, 9}}, ECGroup{1, 1, 9, {7, 8}}});
  ECState state = ECState_None;
  // Being a master comes first, so the answer is group 3 even though its own list does not name
  // OSD 9.
  EXPECT_EQ(ec_.GetECGroupID(9, &state), 3);
  EXPECT_EQ(state, ECState_Master);
  bool is_master = false;
  EXPECT_EQ(ec_.group_id(9, &is_master), 3);
  EXPECT_TRUE(is_master);
  EXPECT_TRUE(ec_.IsECOsd(9));
  // This lookup goes by the listed ids, so it gives group 5 and not the group that 9 is master of.
  EXPECT_EQ(ec_.GetECGroupOsdIDs(9), (std::vector<uint16_t>{1, 9, 2, 9}));
  // One occurrence of the asked OSD is left out: {1, 9, 2, 9} becomes {1, 2, 9}. The flag is about
  // group 5, whose master is 1.
  EXPECT_EQ(ec_.peer_osd_ids(9, &is_master), (std::vector<uint16_t>{1, 2, 9}));
  EXPECT_FALSE(is_master);
  EXPECT_EQ(ec_.GetECState(8, uint16_t{3}), ECState_Member);
  EXPECT_EQ(ec_.GetECState(8, uint16_t{5}), ECState_None);
  EXPECT_TRUE(ec_.peer_osd_ids(42, &is_master).empty());
  EXPECT_FALSE(ec_.IsECOsd(42));
}

TEST_F(ECMapperTest, SyncSwitchoverExportAndUnmap) {
  ec_.SyncECGroupMapFromLists({2, 5, 7}, {ECGroup{4, 2, 1, {1, 2, 3, 4, 5, 6}}, ECGroup{8, 3, 7, {}},
                                          ECGroup{4, 2, 8, {8}}});
  std::map<std::string, std::vector<uint16_t>> patterns{{"stale", {1}}};
  // Groups are collected under their "data,parity" text, so 2 and 7 share "4,2". The output is
  // replaced and the stale entry disappears.
  ec_.ExportToPatternMap(patterns);
  EXPECT_EQ(patterns, (std::map<std::string, std::vector<uint16_t>>{{"4,2", {2, 7}}, {"8,3", {5}}}));
  std::vector<uint16_t> switched;
  // Group 2 appears twice and the last entry counts, so its master goes from 1 to 2. Both are
  // watched, but only the new master 2 is reported.
  ec_.SyncECGroupMapFromLists({2, 2}, {ECGroup{1, 1, 9, {9}}, ECGroup{4, 2, 2, {1, 2, 3, 4, 5, 6}}}, {2, 1},
                              switched);
  EXPECT_EQ(switched, (std::vector<uint16_t>{2}));
  EXPECT_EQ(ec_.GetSize(), 1u);
  LogCapture log;
  // The new master is not checked: 99 is neither a member of the group nor a known OSD.
  ec_.switchover(2, 99);
  EXPECT_EQ(ec_.GetECGroupByID(2).master, 99);
  EXPECT_TRUE(log.Contains("Switching ec group. group_id=2, new_master=99 old_master=2"));
  ec_.switchover(3, 1);
  EXPECT_TRUE(log.Contains("Unknown ec group. group_id=3"));
  EXPECT_FALSE(ec_.UnmapECGroup(3));
  EXPECT_TRUE(ec_.UnmapECGroup(2));
  ec_.SyncECGroupMapFromLists({}, {});
  EXPECT_EQ(ec_.GetSize(), 0u);
}

}  // namespace
