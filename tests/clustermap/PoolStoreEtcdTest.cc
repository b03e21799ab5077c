/*
 * Saves pool registries to etcd and loads them into others, checking the returned code, the dirty
 * flag and the stored bytes. The value is binary: an eight-byte count of pools, lowest byte first,
 * and then the records. Another test loads the OSD map and the mirror, standby and EC groups with
 * one registry attached, and expects each member to turn up in its master's pool. The last test
 * runs the saves and loads of every holder without a usable client and expects content and flags
 * to survive.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clustermap/ECMapper.h"
#include "clustermap/EtcdStoreTest.h"
#include "clustermap/LogCapture.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"

namespace {

class PoolStoreEtcdTest : public EtcdStoreTest {
 protected:
  // The default pool and pool 3 holding OSD 12.
  std::unique_ptr<PoolStore> TwoPools() {
    auto store = std::make_unique<PoolStore>(nullptr, nullptr, nullptr, nullptr, false, handle_);
    auto three = std::make_shared<Pool>(3, "three");
    three->AddOsd(12, 102);
    // The sync replaces the default pool that the constructor made and marks the registry dirty,
    // which the save tests rely on.
    store->SyncFromVector({std::make_shared<Pool>(PoolStore::DEFAULT_POOL_ID, "Default"), three});
    return store;
  }
  // The fifth argument, true here, leaves out the default pool: such a registry saves a count of
  // 0, while one built with false starts with one pool.
  std::unique_ptr<PoolStore> Empty() {
    return std::make_unique<PoolStore>(nullptr, nullptr, nullptr, nullptr, true, handle_);
  }
  static std::vector<uint16_t> Ids(const PoolStore& store) {
    std::vector<uint16_t> ids;
    for (const auto& pool : store.GetPoolAsVec()) ids.push_back(pool->GetId());
    return ids;
  }
};

TEST_F(PoolStoreEtcdTest, SaveAndLoadRoundTrip) {
  EXPECT_EQ(Empty()->SaveToETCD(), LormErr_OK);
  // No pools are stored as a zero count of eight bytes, not as an empty value.
  EXPECT_EQ(GetBytes(keys().pool), std::string(8, '\0'));

  auto store = TwoPools();
  ASSERT_TRUE(store->IsMapperDirty());
  EXPECT_EQ(store->SaveToETCD(), LormErr_OK);
  EXPECT_FALSE(store->IsMapperDirty());
  std::optional<std::string> stored = GetBytes(keys().pool);
  ASSERT_TRUE(stored);
  ASSERT_GE(stored->size(), 8u);
  // The length must be given, since a string built from the literal alone would end at the first
  // zero byte and hold one byte instead of eight.
  EXPECT_EQ(stored->substr(0, 8), std::string("\x02\0\0\0\0\0\0\0", 8));

  auto loaded = Empty();
  EXPECT_EQ(loaded->LoadFromETCD(6), LormErr_OK);
  EXPECT_EQ(Ids(*loaded), (std::vector<uint16_t>{1, 3}));
  EXPECT_EQ(loaded->GetPool(3)->description(), "three");
  EXPECT_TRUE(loaded->GetPool(3)->HasOsd(12));
  // Loading changes the content but leaves the flag clear, because registry and etcd now agree.
  EXPECT_FALSE(loaded->IsMapperDirty());
}

TEST_F(PoolStoreEtcdTest, RefusedSaveKeepsTheDirtyFlagAndTheStoredValue) {
  // Stores a known earlier value while this manager is still master; after the next line the same
  // save would be refused.
  ASSERT_EQ(Empty()->SaveToETCD(), LormErr_OK);
  ASSERT_TRUE(Put(MasterKey(), "other"));
  auto store = TwoPools();
  LogCapture log;
  EXPECT_EQ(store->SaveToETCD(), LormErr_MgrNotMaster);
  // The two pools are still unsaved, so the flag has to stay set for a later attempt.
  EXPECT_TRUE(store->IsMapperDirty());
  EXPECT_TRUE(log.Contains("Compare failed key=" + keys().pool));
  EXPECT_TRUE(log.Contains("Failed to save pool mappings"));
  EXPECT_EQ(GetBytes(keys().pool), std::string(8, '\0'));
}

TEST_F(PoolStoreEtcdTest, LoadOfMissingEmptyFormerAndShortValues) {
  auto store = TwoPools();
  // Neither key exists yet, so the load reports that and keeps both pools.
  EXPECT_EQ(store->LoadFromETCD(6), LormErr_DontExist);
  EXPECT_EQ(Ids(*store), (std::vector<uint16_t>{1, 3}));

  // A value only under the former key moves to the pool key.
  ASSERT_EQ(store->SaveToETCD(), LormErr_OK);
  // Keeps a valid encoding of two pools, which later steps put under the former key and then
  // alter.
  std::string value = *GetBytes(keys().pool);
  ASSERT_TRUE(Put(keys().pool, ""));
  auto loaded = Empty();
  EXPECT_EQ(loaded->LoadFromETCD(6), LormErr_OK);
  EXPECT_EQ(loaded->GetSize(), 0u);

  // Removes the key altogether, so that the value written next exists only under the former key.
  handle_->client()->SimpleRemove(keys().pool, false, false);
  PutBytes(keys().former_pool, value);
  EXPECT_EQ(loaded->LoadFromETCD(6), LormErr_OK);
  EXPECT_EQ(Ids(*loaded), (std::vector<uint16_t>{1, 3}));
  EXPECT_EQ(GetBytes(keys().pool), value);
  EXPECT_FALSE(GetBytes(keys().former_pool));

  // A count of 3 over two records: the registry stays as it was.
  std::string short_value = value;
  // The first byte is the lowest of the count, so this turns 2 into 3 while the bytes still hold
  // two records.
  short_value[0] = 3;
  PutBytes(keys().pool, short_value);
  auto kept = Empty();
  auto one = std::make_shared<Pool>(7, "seven");
  // Pool 7 is not in the stored value, so a registry changed by a half-finished decode would show
  // up as pool 1 or 3.
  kept->SyncFromVector({one});
  LogCapture log;
  EXPECT_EQ(kept->LoadFromETCD(6), LormErr_InternalError);
  EXPECT_TRUE(log.Contains("Failed to decode pool mappings"));
  EXPECT_EQ(Ids(*kept), (std::vector<uint16_t>{7}));
}

// Loaded members join the pools of their masters, as a download's do.
TEST_F(PoolStoreEtcdTest, LoadsRegisterTheirMembersWithThePoolRegistry) {
  OsdMapper osds(handle_);
  MirrorMapper mirror(&osds, handle_);
  StandbyMapper standby(&osds, handle_);
  ECMapper ec(&osds, handle_);
  // The registry and the holders refer to each other: it takes their addresses here, and the
  // attach calls below give them its own.
  PoolStore pools(&mirror, &ec, &standby, &osds, false, handle_);
  OsdStateStore states(NODETYPE_Storage);
  osds.AttachStateStore(&states);
  osds.AttachPoolStore(&pools);
  mirror.AttachPoolStore(&pools);
  standby.AttachPoolStore(&pools);
  ec.AttachPoolStore(&pools);

  ASSERT_TRUE(Put(keys().osd_map, "3=1\n4=1\n5=1\n6=1\n"));
  // Group 2 names OSDs 9 and 8, which are not in the OSD map above, so its master has no pool to
  // join.
  ASSERT_TRUE(Put(keys().storage_mirror, "1=3,4\n2=9,8\n"));
  ASSERT_TRUE(Put(keys().standby, "1=5,6\n"));
  ASSERT_TRUE(Put(keys().ec_map, "4=1,1,5,,5,6\n"));
  // The OSDs are loaded first because a group joins the pool its master is already in. Loaded
  // last, they would come too late for the groups.
  EXPECT_EQ(osds.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(mirror.LoadFromETCD(NODETYPE_Storage), LormErr_OK);
  EXPECT_EQ(standby.LoadFromETCD(), LormErr_OK);
  EXPECT_EQ(ec.LoadFromETCD(), LormErr_OK);
  std::shared_ptr<Pool> pool = pools.GetPool(PoolStore::DEFAULT_POOL_ID);
  // The stored OSD lines name no pool, and all four OSDs end up in the default one.
  for (uint16_t osd : {3, 4, 5, 6}) EXPECT_TRUE(pool->HasOsd(osd)) << osd;
  EXPECT_TRUE(pool->HasGroup(1));
  EXPECT_FALSE(pool->HasGroup(2));  // its master is in no pool
  EXPECT_TRUE(pool->HasStandby(1));
  EXPECT_TRUE(pool->HasECGroup(4));
}

// Every holder built with an empty handle, or with a handle that holds no
// client, answers InternalError and leaves its content and flags.
TEST(EmptyHandleTest, EveryOperationAnswersInternalError) {
  // This handle is not null but the client inside it is, so a holder that tested only the handle
  // would go on to use a null client.
  EtcdHandle no_client = std::make_shared<etcd::ETCDClient>(nullptr, etcd::ETCDClient::Keys{});
  for (const EtcdHandle& handle : {EtcdHandle(), no_client}) {
    OsdMapper osds(handle);
    // Mapping needs no etcd, so it works with either handle and gives the holder content and a set
    // flag that the failing calls could damage.
    ASSERT_EQ(osds.MapOsd(1, 16, 1).first, LormErr_OK);
    MirrorMapper mirror(handle);
    std::vector<uint16_t> switched;
    mirror.SyncGroupsFromLists({1}, {3}, {4}, 0, {}, switched);
    StandbyMapper standby(nullptr, handle);
    standby.SyncGroupsFromLists({1}, {3}, {4});
    ECMapper ec(nullptr, handle);
    ec.SyncECGroupMapFromLists({1}, {ECGroup{1, 1, 3, {3, 4}}});
    PoolStore pools(nullptr, nullptr, nullptr, nullptr, false, handle);
    // The lambdas capture the holders by reference, so they must run within this round of the
    // loop, before the holders are destroyed.
    std::vector<std::pair<const char*, std::function<LormErr()>>> calls = {
        {"osd save", [&] { return osds.SaveToETCD(); }},
        {"osd load", [&] { return osds.LoadFromETCD(); }},
        {"mirror save", [&] { return mirror.SaveToETCD(NODETYPE_Storage); }},
        {"mirror load", [&] { return mirror.LoadFromETCD(NODETYPE_Meta); }},
        {"mirror snapshot save", [&] { return mirror.SaveSnapshotToETCD(NODETYPE_Storage, "1"); }},
        {"mirror snapshot load", [&] { return mirror.LoadSnapshotFromETCD(NODETYPE_Storage); }},
        {"standby save", [&] { return standby.SaveToETCD(); }},
        {"standby load", [&] { return standby.LoadFromETCD(); }},
        {"standby snapshot save", [&] { return standby.SaveSnapshotToETCD(NODETYPE_Storage, "1"); }},
        {"standby snapshot load", [&] { return standby.LoadSnapshotFromETCD(NODETYPE_Storage); }},
        {"ec save", [&] { return ec.SaveToETCD(); }},
        {"ec load", [&] { return ec.LoadFromETCD(); }},
        {"ec snapshot save", [&] { return ec.SaveSnapshotToETCD(NODETYPE_Storage, "1:4"); }},
        {"ec snapshot load", [&] { return ec.LoadSnapshotFromETCD(NODETYPE_Storage); }},
        {"pool save", [&] { return pools.SaveToETCD(); }},
        {"pool load", [&] { return pools.LoadFromETCD(6); }},
    };
    // The calls run one after another on the same holders, so the checks below cover the effect of
    // all of them together.
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), LormErr_InternalError) << name;
    EXPECT_TRUE(osds.IsChanged());
    EXPECT_EQ(osds.GetNodeID(1), 16u);
    EXPECT_TRUE(mirror.IsChanged());
    EXPECT_EQ(mirror.master_id(1), 3);
    EXPECT_TRUE(standby.IsChanged());
    EXPECT_TRUE(ec.IsChanged());
    // No snapshot was ever set, so a failed snapshot load must leave it empty.
    EXPECT_TRUE(ec.GetSnapshot().empty());
    std::vector<uint16_t> ids, masters, slaves;
    mirror.GetSnapshotMappingAsLists(ids, masters, slaves);
    standby.GetSnapshotMappingAsLists(ids, masters, slaves);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(pools.IsMapperDirty());
    // Nothing was added to this registry; the one pool is the default that the constructor makes
    // when its fifth argument is false.
    EXPECT_EQ(pools.GetSize(), 1u);
  }
}

}  // namespace
