// The OSD map with its attached stores, and the state stores.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "clustermap/ExceededQuotaPerOsd.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"

namespace {

// Both stores are attached before each test body runs, so a sync, a map or an unmap in these tests
// also reaches states_ and quotas_. Members are destroyed in reverse order of declaration: osds_
// comes last so that it goes before the stores whose addresses it was given.
class OsdMapperTest : public testing::Test {
 protected:
  OsdMapperTest() {
    osds_.AttachStateStore(&states_);
    osds_.AttachExceededQuotaStores(&quotas_);
  }
  OsdStateStore states_{NODETYPE_Storage};
  ExceededQuotaPerOsd quotas_;
  OsdMapper osds_;
};

TEST_F(OsdMapperTest, SyncReplacesTheMapAndRegistersNewOsdsAsDown) {
  // The lists pair up by position, not by id: OSD 3 goes to node 10, OSD 1 to node 10 and OSD 2 to
  // node 11.
  osds_.SyncOsdsFromLists({3, 1, 2}, {10, 10, 11});
  // The stray 99 shows that GetMapping replaces what the caller's map held. GetMappingAsLists,
  // further down, appends to the caller's lists instead.
  std::map<uint16_t, uint32_t> mapping{{99, 99}};
  osds_.GetMapping(mapping);
  EXPECT_EQ(mapping, (std::map<uint16_t, uint32_t>{{1, 10}, {2, 11}, {3, 10}}));
  EXPECT_TRUE(osds_.IsChanged());
  for (uint16_t osd : {1, 2, 3}) {
    // GetState answers down/clean for an absent OSD too, so it is the later size check of 3 that
    // shows entries were really added.
    EXPECT_EQ(OsdStateStore::StateToStr(states_.GetState(osd)), "down/clean");
    EXPECT_TRUE(quotas_.get(osd));
  }
  // OSD 1 is listed twice and the later node, 12, wins. OSDs 2 and 3 are no longer listed, so they
  // leave the map, and an unmapped OSD reads as node 0.
  osds_.SyncOsdsFromLists({1, 1}, {10, 12});
  EXPECT_EQ(osds_.GetNodeID(1), 12u);
  EXPECT_EQ(osds_.GetNodeID(3), 0u);
  EXPECT_EQ(states_.GetSize(), 3u);  // a dropped OSD keeps its state

  std::vector<uint16_t> ids{7};
  std::vector<uint32_t> nodes{70};
  osds_.GetMappingAsLists(ids, nodes);
  EXPECT_EQ(ids, (std::vector<uint16_t>{7, 1}));
  EXPECT_EQ(nodes, (std::vector<uint32_t>{70, 12}));
}

TEST_F(OsdMapperTest, MapOsdTouchesTheStoresOnlyForNewOsds) {
  // Starts as the opposite of the expected answer, so the false below must have been written by
  // MapOsd.
  bool existed = true;
  EXPECT_EQ(osds_.MapOsd(5, 20, 1, &existed), std::make_pair(LormErr_OK, true));
  EXPECT_FALSE(existed);
  // A single mapping registers a new OSD as pend, while a list sync registers it as down.
  EXPECT_EQ(OsdStateStore::StateToStr(states_.GetState(5)), "pend/clean");
  // Dropping the state behind the map's back makes a second registration visible: had the repeated
  // MapOsd touched the store, OSD 5 would have a state again.
  states_.RmOsd(5);
  EXPECT_EQ(osds_.MapOsd(5, 20, 1, &existed), std::make_pair(LormErr_OK, false));
  EXPECT_TRUE(existed);
  EXPECT_FALSE(states_.GetStateInfo(5));
  // Moving a known OSD to another node succeeds, but it does not count as new, so the second value
  // stays false.
  EXPECT_EQ(osds_.MapOsd(5, 21, 1), std::make_pair(LormErr_OK, false));
  EXPECT_EQ(osds_.GetNodeID(5), 21u);
}

TEST_F(OsdMapperTest, PoolRegistryRefusalUndoesTheMapping) {
  PoolStore pools(nullptr, nullptr, nullptr, &osds_, false);
  osds_.AttachPoolStore(&pools);
  bool existed = true;
  // Pool 9 does not exist. The refusal must leave neither a mapping nor a set changed flag, or the
  // map would hold an OSD that belongs to no pool.
  EXPECT_EQ(osds_.MapOsd(5, 20, 9, &existed), std::make_pair(LormErr_UnknownPool, false));
  EXPECT_FALSE(existed);
  EXPECT_FALSE(osds_.HasOsd(5));
  EXPECT_FALSE(osds_.IsChanged());
  EXPECT_EQ(osds_.MapOsd(5, 20, 1), std::make_pair(LormErr_OK, true));
  EXPECT_TRUE(pools.GetPool(1)->HasOsd(5));
  // One unmap clears the OSD from the pool, the state store and the quota stores as well as from
  // the map.
  EXPECT_TRUE(osds_.UnmapOsd(5));
  EXPECT_FALSE(pools.GetPool(1)->HasOsd(5));
  EXPECT_FALSE(states_.GetStateInfo(5));
  EXPECT_FALSE(quotas_.get(5));
}

TEST_F(OsdMapperTest, UnmapByNodeRemovesEveryOsdOfTheNode) {
  osds_.SyncOsdsFromLists({1, 2, 3}, {10, 11, 10});
  EXPECT_TRUE(osds_.UnmapByNodeID(10));
  // The first call took both OSDs of node 10, that is 1 and 3. False means that nothing was left
  // to remove.
  EXPECT_FALSE(osds_.UnmapByNodeID(10));
  std::vector<uint16_t> left;
  osds_.GetOsdsByNode(11, left);
  EXPECT_EQ(left, (std::vector<uint16_t>{2}));
  // Unmapping deletes the states of OSDs 1 and 3, unlike a list sync, which leaves the state of a
  // dropped OSD in place.
  EXPECT_EQ(states_.GetSize(), 1u);
  EXPECT_FALSE(quotas_.get(1));
  EXPECT_TRUE(quotas_.get(2));
  EXPECT_FALSE(osds_.UnmapOsd(1));
}

TEST(ExceededQuotaPerOsdTest, SecondAddKeepsTheStoreAndLogsUnlessQuiet) {
  ExceededQuotaPerOsd quotas;
  LogCapture log;
  auto first = quotas.add(7, false);
  EXPECT_FALSE(log.Contains("Tried to add exceeded quota store"));
  // The second argument only silences the message. With either value an existing store is returned
  // as it is, never replaced.
  EXPECT_EQ(quotas.add(7, true), first);
  EXPECT_FALSE(log.Contains("Tried to add exceeded quota store"));
  EXPECT_EQ(quotas.add(7, false), first);
  EXPECT_TRUE(log.Contains("Tried to add exceeded quota store, which already exists.osd_id=7"));
  quotas.remove(7);
  EXPECT_FALSE(quotas.get(7));
  EXPECT_TRUE(first);  // the holder keeps it alive
}

TEST(OsdStateStoreTest, StateTexts) {
  struct Case {
    uint32_t reach, consistency;
    const char* text;
  };
  // Each half is translated on its own, so {200, 0} gives err/clean. Consistency 1 and 3 both read
  // as dirty.
  const Case cases[] = {{0, 0, "up/clean"}, {1, 1, "pend/dirty"}, {2, 2, "down/warning"},
                        {3, 3, "maint/dirty"}, {4, 4, "err/err"},    {200, 0, "err/clean"}};
  for (const Case& c : cases) {
    CombinedOsdState state;
    state.reach_state = static_cast<OsdReachState>(c.reach);
    state.consistency_state = static_cast<OsdConsistencyState>(c.consistency);
    state.text = "ignored";
    EXPECT_EQ(OsdStateStore::StateToStr(state), c.text);
  }
}

// Each call is one second later than the last, so equal times prove that an entry was not written
// again. The counter lives as long as the process, so compare times with each other and not with
// fixed values.
std::chrono::steady_clock::time_point FakeNow() {
  static int ticks = 0;
  return std::chrono::steady_clock::time_point(std::chrono::seconds(++ticks));
}

TEST(OsdStateStoreTest, AddIfNotExistsLeavesPresentEntriesAlone) {
  OsdStateStore store(NODETYPE_Storage, FakeNow);
  LogCapture log;
  CombinedOsdState up;
  up.reach_state = OsdReachState_Up;
  // Network states and text are set here only to show that AddIfNotExists does not store them.
  up.network_states["10.0.0.0/8"] = OsdReachState_Up;
  up.text = "dropped";
  store.AddIfNotExists(12, up);
  auto first = store.GetStateInfo(12);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->state.network_states.empty());
  EXPECT_TRUE(first->state.text.empty());
  EXPECT_TRUE(log.Contains("Adding new item to state store osd_id=oss:12 new_state=up/clean"));
  store.AddIfNotExists(12, CombinedOsdState{});
  // Neither the time nor the state changes on the second add, although a default state was
  // offered.
  EXPECT_EQ(store.GetStateInfo(12)->written, first->written);
  EXPECT_EQ(store.GetState(12).reach_state, OsdReachState_Up);
  EXPECT_FALSE(store.IsOsdStateDown(12));
  EXPECT_FALSE(store.IsOsdStateDown(13));  // absent
  // GetState gives absent OSDs a down/clean default while IsOsdStateDown answers false for them,
  // so the two must not be used in place of each other.
  EXPECT_EQ(OsdStateStore::StateToStr(store.GetState(13)), "down/clean");
}

TEST(OsdStateStoreTest, SyncStatesFromListsMaintainRules) {
  struct Case {
    const char* name;
    bool present;
    bool force_maintain;
    const char* expected;
  };
  // Present entries start as up/dirty; the report is maint/clean.
  const Case cases[] = {
      {"known, forced", true, true, "up/dirty"},
      {"known, not forced", true, false, "up/clean"},
      {"unknown, forced", false, true, "maint/clean"},
      {"unknown, not forced", false, false, "pend/clean"},
  };
  // The report never moves a known OSD to maint. Forced, it leaves the entry untouched at
  // up/dirty; not forced, only the consistency is taken, giving up/clean. An unknown OSD gets
  // maint if forced and pend if not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OsdStateStore store(NODETYPE_Storage);
    if (c.present) store.SyncStatesFromLists({4}, {0}, {1}, false);
    store.SyncStatesFromLists({4}, {3}, {0}, c.force_maintain);
    EXPECT_EQ(OsdStateStore::StateToStr(store.GetState(4)), c.expected);
  }
  OsdStateStore store(NODETYPE_Storage);
  // For the repeated id 1 the last entry counts: reach 2 and consistency 1 read as down/dirty.
  store.SyncStatesFromLists({1, 2, 1}, {0, 0, 2}, {0, 0, 1}, false);
  EXPECT_EQ(OsdStateStore::StateToStr(store.GetState(1)), "down/dirty");
  // A state sync replaces the whole content, so empty lists empty the store.
  store.SyncStatesFromLists({}, {}, {}, false);
  EXPECT_EQ(store.GetSize(), 0u);
}

class StatesAndGroupsTest : public testing::Test {
 protected:
  // Known ids start as the given reach/consistency, groups as the given.
  void Sync(std::vector<uint16_t> ids, std::vector<uint8_t> reach, std::vector<uint8_t> consistency,
            bool keep_first_maintain = false, bool published_once = true, std::vector<uint16_t> unpublished = {},
            const std::string* texts = nullptr, std::vector<uint16_t>* warned = nullptr) {
    // Collected but not returned; the test that checks switched masters calls the store directly.
    std::vector<uint16_t> switched;
    store_.SyncSvrStatesAndGroupInfosByLists(mirror_, ids, reach, consistency, group_ids_, masters_, slaves_, 0,
                                             switched, keep_first_maintain, published_once, unpublished, texts,
                                             warned);
  }
  std::vector<uint16_t> group_ids_, masters_, slaves_;
  OsdStateStore store_{NODETYPE_Storage};
  MirrorMapper mirror_;
};

TEST_F(StatesAndGroupsTest, MaintainAndUnpublishedRules) {
  struct Case {
    const char* name;
    bool present;
    uint8_t reach, consistency;
    // A clean report is held back only when all conditions meet: the OSD is known, it is listed as
    // unpublished and published_once is false.
    bool keep_first_maintain, published_once, listed_unpublished;
    const char* expected;
  };
  // Present entries start as up/dirty.
  const Case cases[] = {
      {"known maint takes listed consistency", true, 3, 2, false, true, false, "up/warning"},
      {"unknown maint, first init kept", false, 3, 0, true, true, false, "maint/clean"},
      {"unknown maint, first init pending", false, 3, 0, false, true, false, "pend/clean"},
      {"unpublished clean keeps old consistency", true, 0, 0, false, false, true, "up/dirty"},
      {"published once takes clean", true, 0, 0, false, true, true, "up/clean"},
      {"not listed takes clean", true, 0, 0, false, false, false, "up/clean"},
      {"unknown unpublished stays clean", false, 0, 0, false, false, true, "up/clean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by all cases, so it is emptied first; otherwise an OSD from the previous
    // case would count as known.
    store_.SyncStatesFromLists({}, {}, {}, false);
    if (c.present) Sync({8}, {0}, {1});
    std::vector<uint16_t> unpublished;
    if (c.listed_unpublished) unpublished.push_back(8);
    Sync({8}, {c.reach}, {c.consistency}, c.keep_first_maintain, c.published_once, unpublished);
    EXPECT_EQ(OsdStateStore::StateToStr(store_.GetState(8)), c.expected);
  }
}

TEST_F(StatesAndGroupsTest, ReplacesGroupsTextsAndReportsWarnedSlaves) {
  group_ids_ = {5};
  masters_ = {1};
  slaves_ = {2};
  Sync({1, 2, 3}, {0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(mirror_.master_id(5), 1);
  EXPECT_TRUE(mirror_.IsChanged());
  // The empty piece between the two colons is skipped, so three texts line up with the three ids.
  std::string texts = "a::b:c";
  std::vector<uint16_t> warned;
  Sync({1, 2, 3}, {0, 0, 0}, {2, 2, 2}, false, true, {}, &texts, &warned);
  EXPECT_EQ(warned, (std::vector<uint16_t>{2, 3}));  // 1 is a master; 3 is in no group
  EXPECT_EQ(store_.GetState(1).text, "a");
  EXPECT_EQ(store_.GetState(2).text, "b");
  EXPECT_EQ(store_.GetState(3).text, "c");

  // Sync sends these members on every call, so without clearing them group 5 would be stored
  // again.
  group_ids_.clear();
  masters_.clear();
  slaves_.clear();
  Sync({}, {}, {});
  EXPECT_EQ(store_.GetSize(), 0u);
  EXPECT_EQ(mirror_.GetSize(), 0u);
}

TEST_F(StatesAndGroupsTest, ReportsUnpublishedMastersThatTookOverAndTheLocalGroup) {
  group_ids_ = {7, 8};
  masters_ = {10, 20};
  slaves_ = {11, 21};
  Sync({}, {}, {});
  struct Case {
    std::vector<uint16_t> unpublished;
    std::vector<uint16_t> switched;
  };
  for (const Case& c : {Case{{11}, {11}}, Case{{}, {}}, Case{{10, 21}, {}}}) {
    std::vector<uint16_t> switched;
    // Puts group 7 back to master 10, since the previous round left 11 there. Its unpublished list
    // is empty, so this change back reports nothing.
    store_.SyncSvrStatesAndGroupInfosByLists(mirror_, {}, {}, {}, {7, 8}, {10, 20}, {11, 21}, 0, switched, false,
                                             true, {});
    // Only group 7 swaps its roles. OSD 21 is the slave of group 8, which makes 8 the local group.
    store_.SyncSvrStatesAndGroupInfosByLists(mirror_, {}, {}, {}, {7, 8}, {11, 20}, {10, 21}, 21, switched, false,
                                             true, c.unpublished);
    // An OSD is reported only if it is both unpublished and newly master: 11 qualifies, while 10
    // has just become slave and 21 was slave all along.
    EXPECT_EQ(switched, c.switched);
    EXPECT_EQ(mirror_.master_id(7), 11);
    EXPECT_EQ(mirror_.local_group_id(), 8);
  }
}

TEST_F(StatesAndGroupsTest, ListsWithPerNetworkStates) {
  Sync({1, 2}, {0, 2}, {0, 1});
  std::vector<uint16_t> ids;
  std::vector<uint8_t> reach;
  std::vector<uint8_t> consistency;
  std::string networks;
  store_.GetStatesAsLists(ids, reach, consistency, networks, true, "10.0.0.0/8,192.0.2.0/24");
  EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(reach, (std::vector<uint8_t>{0, 2}));
  EXPECT_EQ(consistency, (std::vector<uint8_t>{0, 1}));
  // Colons separate the OSDs and commas the networks asked for, so two OSDs and two networks give
  // four numbers. Sync supplied no per-network states, hence the same value throughout.
  EXPECT_EQ(networks, "3,3:3,3");
}

}  // namespace
