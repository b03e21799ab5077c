/*
 * Checks how ECMapper turns EC groups into text and back, first with plain string maps and then
 * through a real etcd server. Each test fills a map from lists, saves or exports it, and compares
 * the exact text as well as what a second map reads from it. Live groups are stored in
 * hexadecimal, snapshots in decimal. A write is refused once the master key no longer holds this
 * client's value, and the tests use that to check that a failed save leaves the state in memory
 * alone.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clustermap/ECMapper.h"
#include "clustermap/EtcdStoreTest.h"
#include "clustermap/LogCapture.h"
#include "common/threading/Mutex.h"

namespace {

using EcTextMap = std::map<std::string, std::string>;

ECGroup EcRecord(uint16_t data, uint16_t parity, uint16_t master, std::vector<uint16_t> osds) {
  return ECGroup{data, parity, master, std::move(osds)};
}

// Joins the two parallel lists by index into a sorted map, so that comparisons do not depend on
// the order in which groups are listed.
std::map<uint16_t, ECGroup> EcGroupsOf(const ECMapper& map) {
  std::vector<uint16_t> ids;
  std::vector<ECGroup> groups;
  map.GetMappingAsLists(ids, groups);
  std::map<uint16_t, ECGroup> out;
  for (size_t i = 0; i < ids.size(); ++i) out[ids[i]] = groups[i];
  return out;
}

// A 4+2 group needs six OSD ids. The tests store it as group 10, which is written as key "A".
const ECGroup kEcGroup10 = EcRecord(4, 2, 0x1A, {0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F});

TEST(ECMapperTextTest, ExportWritesTheDoubledComma) {
  ECMapper map;
  // The first three numbers end with a comma and each OSD id brings one of its own, hence ",,".
  // Group 2 has no OSDs and ends with the single comma. Group 16 becomes key "10", the old "A" is
  // overwritten and the unrelated "kept" stays.
  map.SyncECGroupMapFromLists({10, 2, 16}, {kEcGroup10, EcRecord(0, 0, 5, {}), EcRecord(1, 1, 3, {3, 4})});
  EcTextMap text{{"kept", "x"}, {"A", "old"}};
  {
    SharedLock lock(map.rw_lock());
    map.ExportToStringMapUnlocked(text);
  }
  EXPECT_EQ(text,
            (EcTextMap{{"kept", "x"}, {"A", "4,2,1A,,1A,1B,1C,1D,1E,1F"}, {"2", "0,0,5,"}, {"10", "1,1,3,,3,4"}}));
}

TEST(ECMapperTextTest, ImportReadsWellFormedEntriesAndSkipsCorruptOnes) {
  struct Case {
    const char* name;
    EcTextMap text;
    std::map<uint16_t, ECGroup> groups;
    bool corrupt;
  } cases[] = {
      {"exported form", {{"A", "4,2,1A,,1A,1B,1C,1D,1E,1F"}}, {{10, kEcGroup10}}, false},
      {"lower-case key", {{"a", "4,2,1A,,1A,1B,1C,1D,1E,1F"}}, {{10, kEcGroup10}}, false},
      {"extra OSD id ignored", {{"A", "4,2,1A,,1A,1B,1C,1D,1E,1F,20"}}, {{10, kEcGroup10}}, false},
      {"no OSD ids counted", {{"2", "0,0,5,"}}, {{2, EcRecord(0, 0, 5, {})}}, false},
      {"too few numbers", {{"5", "4,2"}, {"A", "4,2,1A,,1A,1B,1C,1D,1E,1F"}}, {{10, kEcGroup10}}, true},
      {"fewer OSD ids than counted",
       {{"A", "4,2,1A,,1A,1B"}, {"3", "1,1,3,,3,4"}},
       {{3, EcRecord(1, 1, 3, {3, 4})}},
       true},
      {"id beyond 16 bits", {{"10001", "1,1,3,,3,4"}}, {}, true},
      {"group 0", {{"0", "1,1,3,,3,4"}}, {}, true},
      {"master 0", {{"3", "1,1,0,,3,4"}}, {}, true},
      {"OSD id not hexadecimal", {{"3", "1,1,3,,3,g"}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ECMapper map;
    // Group 77 appears in no expected result: an import replaces the earlier groups, even when no
    // entry can be read and the map ends up empty.
    map.SyncECGroupMapFromLists({77}, {EcRecord(1, 1, 1, {1, 2})});
    LogCapture log;
    {
      // Import changes the groups, so the caller holds the lock exclusively; the export above
      // needs only the shared lock.
      ScopedLock lock(map.rw_lock());
      map.ImportFromStringMapUnlocked(c.text);
    }
    EXPECT_EQ(EcGroupsOf(map), c.groups);
    EXPECT_EQ(log.Contains("Corrupt importMap supplied"), c.corrupt);
  }
}

class ECMapperEtcdTest : public EtcdStoreTest {};

TEST_F(ECMapperEtcdTest, SaveAndLoadRoundTrip) {
  ECMapper map(nullptr, handle_);
  map.SyncECGroupMapFromLists({2, 16}, {EcRecord(1, 1, 3, {3, 4}), EcRecord(1, 1, 5, {5, 6})});
  EXPECT_EQ(map.SaveToETCD(), LormErr_OK);
  // Lines are ordered by key as text, so "10" (group 16) comes before "2".
  EXPECT_EQ(Get(keys().ec_map), "10=1,1,5,,5,6\n2=1,1,3,,3,4\n");
  EXPECT_FALSE(map.IsChanged());

  ECMapper loaded(nullptr, handle_);
  EXPECT_EQ(loaded.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(EcGroupsOf(loaded), EcGroupsOf(map));
  // A load marks the map as changed, although it now equals what is stored.
  EXPECT_TRUE(loaded.IsChanged());

  // A refused write keeps the flag and logs the status.
  ASSERT_TRUE(Put(MasterKey(), "other"));
  // The map now holds group 2 alone, so a stored text that still names group 10 proves that
  // nothing was written.
  map.SyncECGroupMapFromLists({2}, {EcRecord(1, 1, 3, {3, 4})});
  LogCapture log;
  EXPECT_EQ(map.SaveToETCD(), LormErr_MgrNotMaster);
  EXPECT_TRUE(map.IsChanged());
  EXPECT_TRUE(log.Contains("Failed to save oss ec group mappings, err=(-3,MGMT not master)"));
  EXPECT_EQ(Get(keys().ec_map), "10=1,1,5,,5,6\n2=1,1,3,,3,4\n");
}

TEST_F(ECMapperEtcdTest, MissingOrEmptyValueKeepsTheGroups) {
  ECMapper map(nullptr, handle_);
  map.SyncECGroupMapFromLists({2}, {EcRecord(1, 1, 3, {3, 4})});
  EXPECT_EQ(map.LoadFromETCD(), LormErr_DontExist);
  EXPECT_EQ(map.LoadSnapshotFromETCD(NODETYPE_Storage), LormErr_DontExist);
  // A present but empty value counts as a successful load, yet it does not clear the groups.
  ASSERT_TRUE(Put(keys().ec_map, ""));
  EXPECT_EQ(map.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(EcGroupsOf(map), (std::map<uint16_t, ECGroup>{{2, EcRecord(1, 1, 3, {3, 4})}}));
}

TEST_F(ECMapperEtcdTest, SnapshotOfMastersWithSwitches) {
  ECMapper map(nullptr, handle_);
  map.SyncECGroupMapFromLists({3, 5, 12},
                              {EcRecord(1, 1, 16, {16, 17}), EcRecord(1, 1, 50, {50, 51}), EcRecord(1, 1, 7, {7, 8})});
  LogCapture log;
  // Switches are applied in order: 3:17 picks another member, "bad" has no id pair, 99 is not in
  // group 5, group 9 does not exist, and of the two switches for group 12 the last one, back to 7,
  // decides.
  EXPECT_EQ(map.SaveSnapshotToETCD(NODETYPE_Storage, "3:17,bad,5:99,9:1,12:8,12:7"), LormErr_OK);
  EXPECT_EQ(Get(keys().ec_snapshot), "12=7\n3=17\n5=50\n");
  EXPECT_EQ(map.GetSnapshot(), (std::map<uint16_t, uint16_t>{{3, 17}, {5, 50}, {12, 7}}));
  EXPECT_TRUE(log.Contains("Invalid arg. switch=bad"));
  EXPECT_TRUE(log.Contains("Ignore invalid. switch=5:99"));
  EXPECT_TRUE(log.Contains("Ignore invalid. switch=9:1"));
  EXPECT_TRUE(log.Contains("Switching group: 3 into snapshot, (master: 16=>17)"));
  // The switch went into the snapshot only; the live group keeps master 16.
  EXPECT_EQ(map.GetECGroupByID(3).master, 16);

  ECMapper loaded(nullptr, handle_);
  EXPECT_EQ(loaded.LoadSnapshotFromETCD(NODETYPE_Storage), LormErr_OK);
  EXPECT_EQ(loaded.GetSnapshot(), map.GetSnapshot());
  // Unlike loading the groups, loading a snapshot does not set the changed flag.
  EXPECT_FALSE(loaded.IsChanged());

  // Metadata nodes have no EC snapshot.
  EXPECT_EQ(map.SaveSnapshotToETCD(NODETYPE_Meta, ""), LormErr_InternalError);
  EXPECT_EQ(map.LoadSnapshotFromETCD(NODETYPE_Meta), LormErr_InternalError);
  EXPECT_EQ(Get(keys().ec_snapshot), "12=7\n3=17\n5=50\n");

  // Stored entries that do not read are skipped.
  ASSERT_TRUE(Put(keys().ec_snapshot, "3=17\n4=x\n70000=1\n6=0\n"));
  // "x" is no number, 70000 exceeds 65535 and master 0 is not accepted, so one entry is left. It
  // replaces the three loaded before.
  EXPECT_EQ(loaded.LoadSnapshotFromETCD(NODETYPE_Storage), LormErr_OK);
  EXPECT_EQ(loaded.GetSnapshot(), (std::map<uint16_t, uint16_t>{{3, 17}}));

  // A refused write leaves the snapshot.
  ASSERT_TRUE(Put(MasterKey(), "other"));
  // Had the snapshot been replaced before the write succeeded, group 3 would now show 16 instead
  // of 17.
  EXPECT_EQ(map.SaveSnapshotToETCD(NODETYPE_Storage, "3:16"), LormErr_MgrNotMaster);
  EXPECT_TRUE(log.Contains("Failed to save mirror group mappings snapshot"));
  EXPECT_EQ(map.GetSnapshot(), (std::map<uint16_t, uint16_t>{{3, 17}, {5, 50}, {12, 7}}));
}

}  // namespace
