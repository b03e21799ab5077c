/*
 * Checks the text that MirrorMapper and StandbyMapper keep in etcd, for the live groups and for
 * the snapshots of them. The tests fill a map from parallel lists, save it, read the raw value
 * with etcdctl and load it into a fresh map. Live groups use hexadecimal ids and snapshots decimal
 * ones, so 26 is "1A" in one and "26" in the other. The node type chooses the key of the mirror
 * groups, and only storage has snapshots. Overwriting the master key makes every later save fail,
 * so those checks come last in their tests.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clustermap/EtcdStoreTest.h"
#include "clustermap/LogCapture.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/StandbyMapper.h"

namespace {

// Three parallel lists: index i of each describes one group. Equality also compares the order, so
// expected values list the groups by ascending id.
struct GroupLists {
  std::vector<uint16_t> ids, masters, slaves;
  bool operator==(const GroupLists&) const = default;
};

GroupLists MirrorGroups(const MirrorMapper& map) {
  GroupLists lists;
  map.GetMappingAsLists(lists.ids, lists.masters, lists.slaves);
  return lists;
}
GroupLists MirrorSnapshot(const MirrorMapper& map) {
  GroupLists lists;
  map.GetSnapshotMappingAsLists(lists.ids, lists.masters, lists.slaves);
  return lists;
}
GroupLists StandbyGroups(const StandbyMapper& map) {
  GroupLists lists;
  map.GetMappingAsLists(lists.ids, lists.masters, lists.slaves);
  return lists;
}
GroupLists StandbySnapshot(const StandbyMapper& map) {
  GroupLists lists;
  map.GetSnapshotMappingAsLists(lists.ids, lists.masters, lists.slaves);
  return lists;
}

class GroupMapsEtcdTest : public EtcdStoreTest {
 protected:
  // Passes 0 as the local id and no watched masters, so the list of switched masters is of no
  // interest and is dropped.
  void Fill(MirrorMapper& map, const GroupLists& lists) {
    std::vector<uint16_t> switched;
    map.SyncGroupsFromLists(lists.ids, lists.masters, lists.slaves, 0, {}, switched);
  }
};

// Ids and members are in hexadecimal and lines are sorted as text: 26 becomes "1A", and 16 becomes
// "10", which precedes "9". An empty map is saved as an empty value, which is still a successful
// save.
TEST_F(GroupMapsEtcdTest, MirrorSaveWritesHexLinesUnderTheKeyOfItsNodeType) {
  struct Case {
    GroupLists groups;
    std::string stored;
  } cases[] = {
      {{{1, 26}, {3, 5}, {4, 6}}, "1=3,4\n1A=5,6\n"},
      {{{9, 16}, {1, 3}, {2, 12}}, "10=3,C\n9=1,2\n"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    MirrorMapper storage(handle_);
    Fill(storage, c.groups);
    EXPECT_EQ(storage.SaveToETCD(NODETYPE_Storage), LormErr_OK);
    EXPECT_EQ(Get(keys().storage_mirror), c.stored);
    EXPECT_FALSE(storage.IsChanged());
  }

  MirrorMapper meta(handle_);
  Fill(meta, {{2}, {7}, {8}});
  EXPECT_EQ(meta.SaveToETCD(NODETYPE_Meta), LormErr_OK);
  EXPECT_EQ(Get(keys().meta_mirror), "2=7,8\n");

  // A node type without a key stores nothing and is no save.
  Fill(meta, {{3}, {7}, {8}});
  // The rejected save leaves the changed flag set and the rejected load leaves group 3 in place;
  // the metadata key still holds group 2.
  EXPECT_EQ(meta.SaveToETCD(NODETYPE_Client), LormErr_InvalidArgument);
  EXPECT_TRUE(meta.IsChanged());
  EXPECT_EQ(meta.LoadFromETCD(NODETYPE_Client), LormErr_InvalidArgument);
  EXPECT_EQ(MirrorGroups(meta), (GroupLists{{3}, {7}, {8}}));
  EXPECT_EQ(Get(keys().meta_mirror), "2=7,8\n");

  // A refused write keeps the flag.
  ASSERT_TRUE(Put(MasterKey(), "other"));
  LogCapture log;
  EXPECT_EQ(meta.SaveToETCD(NODETYPE_Meta), LormErr_MgrNotMaster);
  EXPECT_TRUE(meta.IsChanged());
  EXPECT_TRUE(log.Contains("Failed to save mirror group mappings"));
  EXPECT_EQ(Get(keys().meta_mirror), "2=7,8\n");
}

// A switch exchanges master and slave in the snapshot: "26" turns 5,6 into 6,5. A piece must match
// the decimal id character for character, so "026", " 26" and the hexadecimal "1A" switch nothing,
// while the empty piece in "1,,26" is passed over.
TEST_F(GroupMapsEtcdTest, SnapshotSwitchesOnlyExactDecimalIds) {
  struct Case {
    std::string switched;
    std::string stored;
    GroupLists snapshot;
  } cases[] = {
      {"26", "1=3,4\n26=6,5\n", {{1, 26}, {3, 6}, {4, 5}}},  {"1,,26", "1=4,3\n26=6,5\n", {{1, 26}, {4, 6}, {3, 5}}},
      {"026", "1=3,4\n26=5,6\n", {{1, 26}, {3, 5}, {4, 6}}}, {" 26", "1=3,4\n26=5,6\n", {{1, 26}, {3, 5}, {4, 6}}},
      {"1A", "1=3,4\n26=5,6\n", {{1, 26}, {3, 5}, {4, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switched);
    MirrorMapper map(handle_);
    Fill(map, {{1, 26}, {3, 5}, {4, 6}});
    EXPECT_EQ(map.SaveSnapshotToETCD(NODETYPE_Storage, c.switched), LormErr_OK);
    EXPECT_EQ(Get(keys().storage_snapshot), c.stored);
    EXPECT_EQ(MirrorSnapshot(map), c.snapshot);
    // The exchange must not reach the live groups, which keep their original masters.
    EXPECT_EQ(MirrorGroups(map), (GroupLists{{1, 26}, {3, 5}, {4, 6}}));

    MirrorMapper loaded(handle_);
    EXPECT_EQ(loaded.LoadSnapshotFromETCD(NODETYPE_Storage), LormErr_OK);
    EXPECT_EQ(MirrorSnapshot(loaded), c.snapshot);
    // Loading a snapshot fills the snapshot alone; the live groups of the fresh map stay empty.
    EXPECT_EQ(MirrorGroups(loaded), GroupLists{});
  }

  // Metadata snapshots do not exist: nothing is read or written.
  ASSERT_TRUE(Put(keys().storage_snapshot, "5=1,2\n"));
  MirrorMapper map(handle_);
  Fill(map, {{1}, {3}, {4}});
  // The stored entry 5=1,2 would show up in the map if metadata were read from the storage key,
  // and would be gone if metadata were written to it.
  EXPECT_EQ(map.SaveSnapshotToETCD(NODETYPE_Meta, "1"), LormErr_InternalError);
  EXPECT_EQ(map.LoadSnapshotFromETCD(NODETYPE_Meta), LormErr_InternalError);
  EXPECT_EQ(Get(keys().storage_snapshot), "5=1,2\n");
  EXPECT_EQ(MirrorSnapshot(map), GroupLists{});

  // A refused write leaves the snapshot map.
  ASSERT_TRUE(Put(MasterKey(), "other"));
  LogCapture log;
  EXPECT_EQ(map.SaveSnapshotToETCD(NODETYPE_Storage, ""), LormErr_MgrNotMaster);
  EXPECT_TRUE(log.Contains("Failed to save mirror group mappings snapshot"));
  EXPECT_EQ(MirrorSnapshot(map), GroupLists{});
}

TEST_F(GroupMapsEtcdTest, StandbyAndMirrorSnapshotsKeepKeysOfTheirOwn) {
  MirrorMapper mirror(handle_);
  std::vector<uint16_t> switched;
  mirror.SyncGroupsFromLists({1}, {3}, {4}, 0, {}, switched);
  StandbyMapper standby(nullptr, handle_);
  standby.SyncGroupsFromLists({2}, {7}, {8});
  // Group 1 is switched in the mirror snapshot only. With a shared key the second save would
  // overwrite the first and the 1=4,3 below would be lost.
  EXPECT_EQ(mirror.SaveSnapshotToETCD(NODETYPE_Storage, "1"), LormErr_OK);
  EXPECT_EQ(standby.SaveSnapshotToETCD(NODETYPE_Storage, ""), LormErr_OK);
  EXPECT_EQ(Get(keys().storage_snapshot), "1=4,3\n");
  EXPECT_EQ(Get(keys().standby_snapshot), "2=7,8\n");
  EXPECT_EQ(StandbySnapshot(standby), (GroupLists{{2}, {7}, {8}}));

  StandbyMapper loaded(nullptr, handle_);
  EXPECT_EQ(loaded.LoadSnapshotFromETCD(NODETYPE_Storage), LormErr_OK);
  EXPECT_EQ(StandbySnapshot(loaded), (GroupLists{{2}, {7}, {8}}));
  EXPECT_EQ(loaded.SaveSnapshotToETCD(NODETYPE_Meta, ""), LormErr_InternalError);

  // The standby map's own save and load.
  EXPECT_EQ(standby.SaveToETCD(), LormErr_OK);
  EXPECT_EQ(Get(keys().standby), "2=7,8\n");
  EXPECT_FALSE(standby.IsChanged());
  EXPECT_EQ(loaded.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(StandbyGroups(loaded), (GroupLists{{2}, {7}, {8}}));
  // The load sets the changed flag, as it does for the other maps.
  EXPECT_TRUE(loaded.IsChanged());
}

// Both mappers get the same text and must agree on what they accept. Members are the first two
// pieces that are not empty: "5,,6,7" gives 5 and 6. Zero ids, values above FFFF and anything not
// hexadecimal drop their own line without stopping the lines after it.
TEST_F(GroupMapsEtcdTest, LoadSkipsCorruptEntriesOfBothMaps) {
  struct Case {
    const char* name;
    std::string stored;
    GroupLists loaded;
  } cases[] = {
      {"one member", "1A=5\n1=3,4\n", {{1}, {3}, {4}}},
      {"more pieces are ignored, empty ones dropped", "1A=5,,6,7\n", {{26}, {5}, {6}}},
      {"lower case and prefix", "0x1a=a,b\n", {{26}, {10}, {11}}},
      {"group 0", "0=3,4\n2=5,6\n", {{2}, {5}, {6}}},
      {"member 0", "1A=0,4\n", {}},
      {"id beyond 16 bits", "10001=3,4\n", {}},
      {"member beyond 16 bits", "1=10003,4\n", {}},
      {"not hexadecimal", "1=x,4\nz=1,2\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Put(keys().storage_mirror, c.stored));
    ASSERT_TRUE(Put(keys().standby, c.stored));
    MirrorMapper mirror(handle_);
    StandbyMapper standby(nullptr, handle_);
    LogCapture log;
    EXPECT_EQ(mirror.LoadFromETCD(NODETYPE_Storage), LormErr_OK);
    EXPECT_EQ(standby.LoadFromETCD(), LormErr_OK);
    EXPECT_EQ(MirrorGroups(mirror), c.loaded);
    EXPECT_EQ(StandbyGroups(standby), c.loaded);
    EXPECT_TRUE(mirror.IsChanged());
    EXPECT_TRUE(standby.IsChanged());
    // Each line holds one entry, so fewer groups than line feeds means that a line was skipped.
    // "1A=5" and "1=3,4" are two lines for one group, and the warning is expected.
    bool corrupt = c.loaded.ids.size() < static_cast<size_t>(std::count(c.stored.begin(), c.stored.end(), '\n'));
    EXPECT_EQ(log.Contains("Corrupted mirror group mappings supplied"), corrupt);
    EXPECT_EQ(log.Contains("Corrupt standby group mappings supplied"), corrupt);
  }

  // The snapshot reader skips the same way, under decimal ids.
  ASSERT_TRUE(Put(keys().storage_snapshot, "26=6,5\n1A=1,2\n3=4\n"));
  MirrorMapper map(handle_);
  LogCapture log;
  // "1A" is no decimal id and group 3 has a single member, so group 26 alone remains.
  EXPECT_EQ(map.LoadSnapshotFromETCD(NODETYPE_Storage), LormErr_OK);
  EXPECT_EQ(MirrorSnapshot(map), (GroupLists{{26}, {6}, {5}}));
  EXPECT_TRUE(log.Contains("Corrupted mirror group mappings snapshot supplied"));
}

TEST_F(GroupMapsEtcdTest, MirrorLoadMovesTheFormerKeyAndKeepsTheMapOnEmptyOrMissing) {
  for (NodeType type : {NODETYPE_Meta, NODETYPE_Storage}) {
    SCOPED_TRACE(type);
    // Both node types run through the same steps, each with its own current and former key.
    const std::string& key = type == NODETYPE_Meta ? keys().meta_mirror : keys().storage_mirror;
    const std::string& former = type == NODETYPE_Meta ? keys().former_meta_mirror : keys().former_storage_mirror;
    MirrorMapper map(handle_);
    Fill(map, {{9}, {1}, {2}});
    // The rejected save writes to neither key, so the load that follows finds nothing and must
    // keep group 9.
    ASSERT_EQ(map.SaveToETCD(NODETYPE_Client), LormErr_InvalidArgument);
    EXPECT_EQ(map.LoadFromETCD(type), LormErr_DontExist);
    EXPECT_EQ(MirrorGroups(map), (GroupLists{{9}, {1}, {2}}));

    ASSERT_TRUE(Put(former, "1=3,4\n"));
    // With the current key missing, the load takes the former key's value, stores it under the
    // current key and removes the former one.
    EXPECT_EQ(map.LoadFromETCD(type), LormErr_OK);
    EXPECT_EQ(MirrorGroups(map), (GroupLists{{1}, {3}, {4}}));
    EXPECT_EQ(Get(key), "1=3,4\n");
    EXPECT_FALSE(Exists(former));

    // This save clears the changed flag. The load of the empty value then has to leave both the
    // groups and the cleared flag as they are.
    ASSERT_EQ(map.SaveToETCD(type), LormErr_OK);
    ASSERT_TRUE(Put(key, ""));
    EXPECT_EQ(map.LoadFromETCD(type), LormErr_OK);
    EXPECT_EQ(MirrorGroups(map), (GroupLists{{1}, {3}, {4}}));
    EXPECT_FALSE(map.IsChanged());
  }
}

}  // namespace
