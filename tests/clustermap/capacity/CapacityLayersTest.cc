// Capacity layers: add, move and remove, the state texts and the choice.
#include <gtest/gtest.h>

#include <map>

#include "clustermap/LogCapture.h"
#include "clustermap/capacity/NodeCapacityPools.h"
#include "clustermap/capacity/OsdCapacityPools.h"

namespace {

// A fixed seed makes the random draws repeatable, so the tolerance checks below do not pass on one
// run and fail on the next.
constexpr unsigned kSeed = 12345;
constexpr int kRuns = 4000;

// Both ends are included. The last id has to stay below 65535, because the 16-bit counter would
// wrap to 0 and the loop would not end.
IdSet Range(uint16_t first, uint16_t last) {
  IdSet ids;
  for (uint16_t id = first; id <= last; ++id) ids.insert(id);
  return ids;
}

TEST(OsdCapacityPoolsTest, AddMoveAndRemove) {
  OsdCapacityPools layers(false, {}, {});
  CapacityPoolType layer;
  EXPECT_TRUE(layers.AddIfNotExists(4, 40, CapacityPoolType_Low));
  EXPECT_TRUE(layers.GetLayerAssignment(4, &layer));
  EXPECT_EQ(layer, CapacityPoolType_Low);
  EXPECT_EQ(layers.GetGroupedLayers()[CapacityPoolType_Low].at(40), IdSet{4});
  EXPECT_EQ(layers.GetOsdToNode().at(4), 40u);
  // Same OSD on the same node: nothing changes and the result is false, even though another layer
  // is asked for.
  EXPECT_FALSE(layers.AddIfNotExists(4, 40, CapacityPoolType_Normal));
  // Another node: the layer stays, the node is recorded.
  EXPECT_TRUE(layers.AddIfNotExists(4, 41, CapacityPoolType_Normal));
  EXPECT_TRUE(layers.GetLayerAssignment(4, &layer));
  EXPECT_EQ(layer, CapacityPoolType_Low);
  EXPECT_EQ(layers.GetOsdToNode().at(4), 41u);

  EXPECT_TRUE(layers.AddOrUpd(7, 70, CapacityPoolType_Normal));
  // Unlike AddIfNotExists, AddOrUpd moves an OSD that already lies in a layer, and takes it out of
  // the plain list and the node group of the old one.
  EXPECT_TRUE(layers.AddOrUpd(7, 70, CapacityPoolType_Emergency));
  auto lists = layers.getPoolsAsLists();
  EXPECT_TRUE(lists[CapacityPoolType_Normal].empty());
  EXPECT_EQ(lists[CapacityPoolType_Emergency], (std::vector<uint16_t>{7}));
  auto grouped = layers.GetGroupedLayers();
  EXPECT_TRUE(grouped[CapacityPoolType_Normal][70].empty());
  EXPECT_EQ(grouped[CapacityPoolType_Emergency][70], IdSet{7});

  layers.remove(7);
  EXPECT_FALSE(layers.GetLayerAssignment(7, &layer));
  // The variable still held Low from the lookup of OSD 4, so a failed lookup does write to its
  // output: it sets Emergency. Callers must go by the return value.
  EXPECT_EQ(layer, CapacityPoolType_Emergency);
  // Removing the last OSD of a node drops the node's entry from the grouping.
  EXPECT_EQ(layers.GetGroupedLayers()[CapacityPoolType_Emergency].count(70), 0u);
  EXPECT_EQ(layers.GetOsdToNode().at(7), 70u);  // the node mapping stays
  layers.remove(99);                             // absent: nothing happens

  std::map<uint16_t, uint32_t> nodes{{1, 10}, {2, 0}, {3, 10}};
  // The sync takes the lists as the new state, so the earlier OSDs are gone from the layers. The
  // repeated 1 is stored once. The node map is handed over and comes back empty.
  layers.SyncLayersFromLists({{1, 1}, {2}, {}, {3}}, nodes);
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(layers.getPoolsAsLists(), (std::vector<std::vector<uint16_t>>{{1}, {2}, {}, {3}}));
  grouped = layers.GetGroupedLayers();
  EXPECT_EQ(grouped[CapacityPoolType_Normal].at(10), IdSet{1});
  // Node 0 counts as no node, so OSD 2 is in the plain layer Low but in no group.
  EXPECT_TRUE(grouped[CapacityPoolType_Low].empty());  // OSD 2 has no node
}

TEST(OsdCapacityPoolsTest, StateText) {
  // The first pair of limits is for space and the second for inodes; within a pair the low limit
  // comes before the emergency limit. The text below prints them in that order.
  OsdCapacityPools layers(false, DynamicPoolLimits{-5, 7}, DynamicPoolLimits{1, 2});
  layers.AddOrUpd(3, 30, CapacityPoolType_Normal);
  layers.AddOrUpd(5, 30, CapacityPoolType_Normal);
  std::string text = layers.GetStateAsStr();
  // Cutting at the Low heading keeps the comparison to the header and one filled layer. Ids in
  // both listings are followed by a space, also the last one before the line break.
  EXPECT_EQ(text.substr(0, text.find(" pool Low:")),
            " lastRoundRobinOsd: 0\n lowSpace: -5\n emergencySpace: 7\n lowInodes: 1\n emergencyInodes: 2\n"
            " dynamicLimits: off\n\n pool Normal:\n  plain pool contents:\n   3 5 \n  grouped pool contents:\n"
            "   nodeID: 30\n    3 5 \n\n");
}

// A caller outside the class holds the layers' lock and changes them with
// the operations that take none; locked readers see the changes after.
TEST(OsdCapacityPoolsTest, UpdatersUnderTheCallersLock) {
  // The layers are built with true, yet the text after the limit update reads dynamicLimits: off.
  OsdCapacityPools layers(true, {}, {});
  {
    // The inner block ends the lock's life before the readers below, which take the lock
    // themselves.
    ScopedLock lock(layers.rw_lock());
    layers.UpdateCapacityPoolsLimitUnlocked(DynamicPoolLimits{-5, 7}, DynamicPoolLimits{1, 2});
    EXPECT_TRUE(layers.AddOrUpdUnlocked(4, 40, CapacityPoolType_Normal));
    // Into Low: it leaves Normal and its node's group there.
    EXPECT_TRUE(layers.AddOrUpdUnlocked(4, 40, CapacityPoolType_Low));
    EXPECT_FALSE(layers.AddOrUpdUnlocked(4, 40, CapacityPoolType_Low));
    EXPECT_TRUE(layers.AddOrUpdUnlocked(6, 60, CapacityPoolType_Normal));
    // Out of every layer but Emergency, which does not hold it.
    layers.RmFromOthersUnlocked(6, 60, CapacityPoolType_Emergency);
  }
  EXPECT_EQ(layers.getPoolsAsLists(), (std::vector<std::vector<uint16_t>>{{}, {4}, {}, {}}));
  auto grouped = layers.GetGroupedLayers();
  // A move leaves the node behind with an empty group, so at(40) finds an entry here. Code that
  // walks the groups has to expect empty ones.
  EXPECT_TRUE(grouped[CapacityPoolType_Normal].at(40).empty());
  EXPECT_TRUE(grouped[CapacityPoolType_Normal].at(60).empty());
  EXPECT_EQ(grouped[CapacityPoolType_Low].at(40), IdSet{4});
  // OSD 6 is in no layer any more, but its node is still recorded, as it is after remove.
  EXPECT_EQ(layers.GetOsdToNode(), (std::map<uint16_t, uint32_t>{{4, 40}, {6, 60}}));
  std::string text = layers.GetStateAsStr();
  EXPECT_EQ(text.substr(0, text.find(" pool Normal:")),
            " lastRoundRobinOsd: 0\n lowSpace: -5\n emergencySpace: 7\n lowInodes: 1\n emergencyInodes: 2\n"
            " dynamicLimits: off\n\n");
}

TEST(NodeCapacityPoolsTest, AddMoveRemoveSyncAndText) {
  NodeCapacityPools layers(false, {}, {});
  EXPECT_TRUE(layers.AddIfNotExists(3, CapacityPoolType_Normal));
  // The result is false and the node stays in Normal, as the list further down shows.
  EXPECT_FALSE(layers.AddIfNotExists(3, CapacityPoolType_Low));
  EXPECT_TRUE(layers.AddIfNotExists(5, CapacityPoolType_Low));
  EXPECT_TRUE(layers.AddOrUpd(5, CapacityPoolType_Normal));
  // A second call for the layer the node is already in changes nothing and returns false.
  EXPECT_FALSE(layers.AddOrUpd(5, CapacityPoolType_Normal));
  EXPECT_EQ(layers.getPoolsAsLists(), (std::vector<std::vector<uint16_t>>{{3, 5}, {}, {}, {}}));
  std::string text = layers.GetStateAsStr();
  EXPECT_NE(text.find(" pool Normal:\n  3  5\n pool Low:\n\n"), std::string::npos) << text;
  layers.remove(42);

  LogCapture log;
  // With true, a sync in which the four lists are empty is refused and logged, and the two nodes
  // stay. With false the same lists clear the layers.
  layers.SyncLayersFromLists({{}, {}, {}, {}}, true);
  EXPECT_TRUE(log.Contains("CapacityPool can't be empty unless mgr is restarting or mds is initializing"));
  EXPECT_EQ(layers.getPoolsAsLists()[0].size(), 2u);
  layers.SyncLayersFromLists({{}, {}, {}, {}}, false);
  EXPECT_TRUE(layers.getPoolsAsLists()[0].empty());
  // Fewer lists than layers: the missing layers are empty.
  layers.SyncLayersFromLists({{9}}, true);
  EXPECT_EQ(layers.getPoolsAsLists(), (std::vector<std::vector<uint16_t>>{{9}, {}, {}, {}}));
}

TEST(NodeCapacityPoolsTest, UpdatersUnderTheCallersLock) {
  NodeCapacityPools layers(false, {}, {});
  layers.AddOrUpd(3, CapacityPoolType_Low);
  layers.AddOrUpd(5, CapacityPoolType_Normal);
  {
    ScopedLock lock(layers.rw_lock());
    // Six values per set: the low and emergency limits, two spread thresholds and two dynamic
    // limits. The different numbers 1 to 4 and 5 to 8 would show a mix-up between space and inodes
    // in the text. The leading true switches the dynamic limits on.
    layers.UpdateNodeCapacityPools(true, DynamicPoolLimits{-5, 7, 1, 2, 3, 4}, DynamicPoolLimits{1, 2, 5, 6, 7, 8});
    // Node 3 is in Low and not in Normal. The call takes it out of Low but does not put it into
    // Normal, so it ends up in no layer.
    layers.RmFromOthersUnlocked(3, CapacityPoolType_Normal);
    layers.RmFromOthersUnlocked(5, CapacityPoolType_Normal);  // only in the given layer: stays
  }
  EXPECT_EQ(layers.getPoolsAsLists(), (std::vector<std::vector<uint16_t>>{{5}, {}, {}, {}}));
  std::string text = layers.GetStateAsStr();
  EXPECT_EQ(text.substr(0, text.find(" pool Normal:")),
            " lastRoundRobinOsd: 0\n lowSpace: -5\n emergencySpace: 7\n lowInodes: 1\n emergencyInodes: 2\n"
            " dynamicLimits: on\n"
            "  normalSpaceSpreadThreshold: 1\n  lowSpaceSpreadThreshold: 2\n  lowSpaceDynamicLimit: 3\n"
            "  emergencySpaceDynamicLimit: 4\n"
            "  normalInodesSpreadThreshold: 5\n  lowInodesSpreadThreshold: 6\n  lowInodesDynamicLimit: 7\n"
            "  emergencyInodesDynamicLimit: 8\n\n");
}

TEST(ChooseTest, NoPrefPicksOnePerSegmentUniformly) {
  LayerRandom random(kSeed);
  IdSet candidates = Range(1, 10);
  std::map<uint16_t, int> counts;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<uint16_t> out;
    ChooseOssNodesNoPref(candidates, 3, out, random);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(IdSet(out.begin(), out.end()).size(), 3u);
    for (uint16_t id : out) ++counts[id];
  }
  // Each of 10 candidates is chosen with about 3/10 of the runs.
  ASSERT_EQ(counts.size(), 10u);
  for (const auto& [id, count] : counts) {
    // The expected count is 4000 * 3 / 10 = 1200 and the tolerance a quarter of it, so 900 to 1500
    // passes.
    EXPECT_NEAR(count, kRuns * 3 / 10, kRuns * 3 / 10 / 4) << "candidate " << id;
  }
  std::vector<uint16_t> all;
  // Asking for 20 of 10 candidates gives the 10 without repeats, not an error. Zero wanted or no
  // candidates leaves the output empty.
  ChooseOssNodesNoPref(candidates, 20, all, random);
  EXPECT_EQ(IdSet(all.begin(), all.end()), candidates);
  std::vector<uint16_t> none;
  ChooseOssNodesNoPref(candidates, 0, none, random);
  ChooseOssNodesNoPref({}, 3, none, random);
  EXPECT_TRUE(none.empty());
}

TEST(ChooseTest, LayerOrderWithoutPreferences) {
  struct Case {
    const char* name;
    IdLayers layers;
    unsigned wanted, min_count;
    size_t chosen;
    IdSet allowed;
  };
  // Low fills up what Normal lacks, but Emergency opens just when Normal is empty and Low stays
  // below the minimum. With 1 + 1 found and 4 wanted, the third case ends at 2. In the fourth, Low
  // gives 1 of a minimum of 2, so Emergency adds up to the wanted 3. In the fifth, Low gives 2,
  // which meets the minimum, and the choice stops one short of the wanted 3.
  const Case cases[] = {
      {"normal enough", {Range(1, 5), Range(6, 8), Range(9, 9), Range(10, 12)}, 4, 4, 4, Range(1, 5)},
      {"normal short, low fills", {Range(1, 2), Range(6, 8), Range(9, 12), {}}, 4, 4, 4, Range(1, 8)},
      {"normal and low short: no emergency", {Range(1, 1), Range(6, 6), Range(9, 12), {}}, 4, 4, 2, Range(1, 6)},
      {"normal empty, below minimum", {{}, Range(6, 6), Range(9, 12), {}}, 3, 2, 3, Range(6, 12)},
      {"normal empty, minimum reached", {{}, Range(6, 7), Range(9, 12), {}}, 3, 2, 2, Range(6, 7)},
      {"abnormal never", {{}, {}, {}, Range(1, 5)}, 3, 3, 0, {}},
      {"nothing wanted", {Range(1, 5), {}, {}, {}}, 0, 0, 0, {}},
  };
  LayerRandom random(kSeed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The draws are random, so the rules have to hold over many rounds and not for one lucky pick.
    for (int run = 0; run < 50; ++run) {
      std::vector<uint16_t> out;
      ChooseFromLayers(c.layers, c.wanted, nullptr, out, c.min_count, random);
      ASSERT_EQ(out.size(), c.chosen);
      EXPECT_EQ(IdSet(out.begin(), out.end()).size(), out.size());
      for (uint16_t id : out) EXPECT_EQ(c.allowed.count(id), 1u) << id;
    }
  }
}

TEST(ChooseTest, PreferencesThenFallback) {
  IdLayers layers{Range(1, 4), Range(5, 8), Range(9, 12), Range(13, 14)};
  LayerRandom random(kSeed);
  struct Case {
    const char* name;
    std::vector<uint16_t> preferred;
    unsigned wanted;
    IdSet expected;  // empty: any candidate of Normal
  };
  // Preferred ids are looked up in the layers first: 99 is in none and 13 is Abnormal, so the
  // first case yields 2 and 6 and is not topped up to the wanted 4. The last case finds no usable
  // preference and takes 3 from Normal instead.
  const Case cases[] = {
      {"only some are candidates", {2, 99, 13, 6}, 4, {2, 6}},
      {"enough in normal", {3, 1, 2}, 2, {}},
      {"none is a candidate", {99, 13}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int run = 0; run < 50; ++run) {
      std::vector<uint16_t> out;
      ChooseFromLayers(layers, c.wanted, &c.preferred, out, 0, random);
      IdSet got(out.begin(), out.end());
      EXPECT_EQ(got.size(), out.size());
      if (!c.expected.empty()) {
        EXPECT_EQ(got, c.expected);
      } else {
        EXPECT_EQ(out.size(), c.wanted);
        for (uint16_t id : out) EXPECT_TRUE(layers[0].count(id) || IdSet(c.preferred.begin(), c.preferred.end()).count(id));
      }
    }
  }
  // The preferred start rotates: over many runs each preferred id comes first.
  std::map<uint16_t, int> first;
  std::vector<uint16_t> preferred{1, 2, 3, 4};
  for (int run = 0; run < kRuns; ++run) {
    std::vector<uint16_t> out;
    ChooseFromLayers(layers, 1, &preferred, out, 0, random);
    ASSERT_EQ(out.size(), 1u);
    ++first[out[0]];
  }
  // One of four preferred ids is taken per run, so each is expected 4000 / 4 = 1000 times, give or
  // take 250. A choice that started at the front of the list would give 1 each time.
  for (uint16_t id : preferred) EXPECT_NEAR(first[id], kRuns / 4, kRuns / 16) << id;
}

// Both objects hold the same ids and get the same seed. Comparing 20 rounds, not one, also shows
// that the random state moves on in the same way after each choice.
TEST(ChooseTest, FixedSeedRepeatsTheChoice) {
  NodeCapacityPools a(false, {}, {});
  NodeCapacityPools b(false, {}, {});
  for (uint16_t id = 1; id <= 30; ++id) {
    a.AddOrUpd(id, CapacityPoolType_Normal);
    b.AddOrUpd(id, CapacityPoolType_Normal);
  }
  a.Reseed(kSeed);
  b.Reseed(kSeed);
  for (int run = 0; run < 20; ++run) {
    std::vector<uint16_t> from_a;
    std::vector<uint16_t> from_b;
    a.ChooseOsds(5, nullptr, &from_a, 5);
    b.ChooseOsds(5, nullptr, &from_b, 5);
    EXPECT_EQ(from_a, from_b);
  }
}

}  // namespace
