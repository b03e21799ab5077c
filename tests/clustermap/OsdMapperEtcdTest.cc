/*
 * Saves the map from OSDs to nodes in etcd and loads it back, checking the stored text, the
 * returned code, the changed flag and the log. A save writes one line per OSD, id and node in
 * hexadecimal, and is refused while another manager holds the master key. A load replaces the map
 * with the lines it can read and gives a default state to OSDs that the attached state store
 * lacks. Each step acts on what the keys hold at that moment, so the order of puts, saves and
 * loads matters.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "clustermap/EtcdStoreTest.h"
#include "clustermap/LogCapture.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"

namespace {

class OsdMapperEtcdTest : public EtcdStoreTest {
 protected:
  static std::map<uint16_t, uint32_t> Mapping(const OsdMapper& map) {
    std::map<uint16_t, uint32_t> out;
    map.GetMapping(out);
    return out;
  }
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with a partly
  // filled map and is still marked as failed.
  static void Fill(OsdMapper& map, const std::map<uint16_t, uint32_t>& osds) {
    for (const auto& [osd, node] : osds) ASSERT_EQ(map.MapOsd(osd, node, 1).first, LormErr_OK);
  }
};

TEST_F(OsdMapperEtcdTest, SaveWritesHexLinesInKeyOrderAndOnlySuccessClearsTheFlag) {
  OsdMapper map(handle_);
  Fill(map, {{1, 16}, {2, 17}, {10, 16}});
  ASSERT_TRUE(map.IsChanged());
  EXPECT_EQ(map.SaveToETCD(), LormErr_OK);
  // Both sides are hexadecimal and the order is by number: OSD 10 on node 16 becomes A=10 and
  // comes after OSD 2.
  EXPECT_EQ(Get(keys().osd_map), "1=10\n2=11\nA=10\n");
  EXPECT_FALSE(map.IsChanged());

  // Another manager holds the master key: the guarded write is refused and
  // etcd keeps the stored map.
  ASSERT_TRUE(Put(MasterKey(), "other"));
  Fill(map, {{16, 1}});
  LogCapture log;
  EXPECT_EQ(map.SaveToETCD(), LormErr_MgrNotMaster);
  // The flag stays set so that a later save still knows there is something to write.
  EXPECT_TRUE(map.IsChanged());
  EXPECT_TRUE(log.Contains("Compare failed key=" + keys().osd_map));
  EXPECT_TRUE(log.Contains("Failed to save osd mappings"));
  EXPECT_EQ(Get(keys().osd_map), "1=10\n2=11\nA=10\n");

  // An empty map is stored as an empty value.
  ASSERT_TRUE(Put(MasterKey(), "me"));
  OsdMapper empty(handle_);
  EXPECT_EQ(empty.SaveToETCD(), LormErr_OK);
  EXPECT_TRUE(Exists(keys().osd_map));
  // An empty value differs from a missing key: loading the first returns OK, loading the second
  // returns DontExist.
  EXPECT_EQ(GetBytes(keys().osd_map), "");
}

TEST_F(OsdMapperEtcdTest, LoadAddsDefaultStatesForOsdsTheStateStoreLacks) {
  ASSERT_TRUE(Put(keys().osd_map, "1=10\n2=11\nA=10\n"));
  OsdStateStore states(NODETYPE_Storage);
  CombinedOsdState up;
  up.reach_state = OsdReachState_Up;
  // OSD 2 has a state before the load, so only 1 and 10 should be given the default one.
  states.AddIfNotExists(2, up);
  OsdMapper map(handle_);
  // Must come before the load, which is when missing states are filled in.
  map.AttachStateStore(&states);
  LogCapture log;
  EXPECT_EQ(map.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(Mapping(map), (std::map<uint16_t, uint32_t>{{1, 16}, {2, 17}, {10, 16}}));
  EXPECT_FALSE(map.IsChanged());

  CombinedOsdState pend_clean;
  pend_clean.reach_state = OsdReachState_Pend;
  pend_clean.consistency_state = OsdConsistencyState_Clean;
  std::string pend_text = OsdStateStore::StateToStr(pend_clean);
  for (uint16_t osd : {1, 10}) {
    EXPECT_EQ(states.GetState(osd).reach_state, OsdReachState_Pend) << osd;
    EXPECT_EQ(states.GetState(osd).consistency_state, OsdConsistencyState_Clean) << osd;
    // The log writes ids in decimal, so the OSD stored as A appears as 10.
    std::string id = std::to_string(osd);
    EXPECT_TRUE(log.Contains("Failed to find osd in osd_state, consistency state is lost. osd=" + id)) << osd;
    EXPECT_TRUE(log.Contains("Adding default state. osd=" + id + ", state=" + pend_text)) << osd;
  }
  EXPECT_EQ(states.GetState(2).reach_state, OsdReachState_Up);
  EXPECT_FALSE(log.Contains("consistency state is lost. osd=2"));
}

TEST_F(OsdMapperEtcdTest, StoredLinesThatReadAndLinesThatAreSkipped) {
  struct Case {
    const char* name;
    std::string stored;
    std::map<uint16_t, uint32_t> loaded;
    std::string warned;
  } cases[] = {
      {"lower case", "a=1f\n", {{10, 31}}, ""},
      {"the later key text wins", "A=5\na=6\n", {{10, 6}}, ""},
      {"prefix", "0x10=0X2\n", {{16, 2}}, ""},
      {"id beyond 16 bits is no id", "10001=1\n1=10\n", {{1, 16}}, "line=10001=1"},
      {"not hexadecimal", "x=5\n5=zz\n6=6\n", {{6, 6}}, "line=5=zz"},
      {"id or node 0", "0=4\n6=0\n7=7\n", {{7, 7}}, "line=0=4"},
      {"signed", "8=-1\n9=+9\n", {}, "line=8=-1"},
      {"node beyond 32 bits", "4=100000000\n", {}, "line=4=100000000"},
      {"comments only empty the map", "# nothing\n", {}, ""},
  };
  // Some cases turn on a single digit: 10001 is 65537, which would become OSD 1 if cut to 16 bits,
  // and 100000000 is 2 to the power of 32, one more than a 32-bit node can hold. A and a both mean
  // OSD 10, so the second line overrides the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Put(keys().osd_map, c.stored));
    OsdMapper map(handle_);
    // OSD 99 is in none of the stored values, so its absence afterwards shows that the load
    // replaced the map, even where no line could be read.
    Fill(map, {{99, 1}});
    LogCapture log;
    EXPECT_EQ(map.LoadFromETCD(), LormErr_OK);
    EXPECT_EQ(Mapping(map), c.loaded);
    // An empty text means that the log is not checked for that case, not that it must be silent.
    if (!c.warned.empty()) {
      EXPECT_TRUE(log.Contains(c.warned)) << log.Text();
    }
  }
}

TEST_F(OsdMapperEtcdTest, FormerKeyMovesAndMissingOrEmptyValuesKeepTheMap) {
  OsdMapper map(handle_);
  Fill(map, {{99, 1}});
  // With nothing under either key the load fails and the map keeps OSD 99.
  EXPECT_EQ(map.LoadFromETCD(), LormErr_DontExist);
  EXPECT_EQ(Mapping(map), (std::map<uint16_t, uint32_t>{{99, 1}}));

  ASSERT_TRUE(Put(keys().former_osd_map, "1=10\n"));
  // The value is loaded, copied to the current key and then removed from the former one.
  EXPECT_EQ(map.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(Mapping(map), (std::map<uint16_t, uint32_t>{{1, 16}}));
  EXPECT_EQ(Get(keys().osd_map), "1=10\n");
  EXPECT_FALSE(Exists(keys().former_osd_map));

  ASSERT_TRUE(Put(keys().osd_map, ""));
  LogCapture log;
  EXPECT_EQ(map.LoadFromETCD(), LormErr_OK);
  EXPECT_TRUE(log.Contains("Found empty osd map file"));
  // An empty value leaves the map alone and still returns OK, whereas a value holding only a
  // comment empties it.
  EXPECT_EQ(Mapping(map), (std::map<uint16_t, uint32_t>{{1, 16}}));
}

// Without master, a refused copy to the current key still loads the value
// read from the former key, which then stays where it was.
TEST_F(OsdMapperEtcdTest, RefusedMoveStillLoadsAndKeepsTheFormerKey) {
  ASSERT_TRUE(Put(keys().former_osd_map, "2=3\n"));
  ASSERT_TRUE(Put(MasterKey(), "other"));
  OsdMapper map(handle_);
  EXPECT_EQ(map.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(Mapping(map), (std::map<uint16_t, uint32_t>{{2, 3}}));
  EXPECT_FALSE(Exists(keys().osd_map));
  // With the copy refused, this key holds the only stored value, so removing it would lose the
  // map.
  EXPECT_TRUE(Exists(keys().former_osd_map));
}

}  // namespace
