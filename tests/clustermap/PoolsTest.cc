// Pools, their record in both formats, the download list forms and the pool
// registry.
#include <gtest/gtest.h>

#include "Bytes.h"
#include "LogCapture.h"
#include "clustermap/capacity/IdCollections.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"

namespace {

// An id collection opens with its total length in bytes, the length field included, followed by
// its element count, both little-endian. With no elements the total is 4 + 4 = 8.
const std::string kEmpty = "08000000 00000000";
// Pool 2 "ab": OSDs 3 and 5 on node 7 (Low), mirror group 9, EC group 4.
const std::string kRecordFormat5 =
    "0200 02000000 616200"
    "0C000000 02000000 0300 0500"
    "0A000000 01000000 0900" +
    kEmpty +
    "2C000000 04000000" + kEmpty + "0C000000 02000000 0300 0500" + kEmpty + kEmpty +
    "28000000 04000000 00000000 01000000 07000000 0C000000 02000000 0300 0500 00000000 00000000"
    "02000000 0300 07000000 0500 07000000"
    "2A000000 04000000" + kEmpty + "0A000000 01000000 0900" + kEmpty + kEmpty +
    "28000000 04000000" + kEmpty + kEmpty + kEmpty + kEmpty;
// Format 6 is the format-5 record with the EC groups and their layers appended. Totals nest: 2A is
// 42, made of the layer list's own 8-byte header, three empty layers of 8 and a 10-byte layer
// holding group 4. The format-5 part takes 221 bytes and the two additions 10 and 42, so the whole
// is 273. A longer id list inside a layer needs the enclosing total raised as well.
const std::string kRecordFormat6 =
    kRecordFormat5 + "0A000000 01000000 0400" + "2A000000 04000000" + kEmpty + "0A000000 01000000 0400" + kEmpty +
    kEmpty;

// Has to build the very pool the two byte records describe, because the tests compare its encoding
// with them byte for byte. AddOsd takes the node as well, since the record groups each layer's
// OSDs by node.
std::shared_ptr<Pool> WorkedPool() {
  auto pool = std::make_shared<Pool>(2, "ab");
  pool->AddOsd(3, 7);
  pool->AddOsd(5, 7);
  pool->AddGroup(9);
  pool->AddECGroup(4);
  return pool;
}

std::string Record(const std::shared_ptr<Pool>& pool, uint32_t format) {
  return EncodeWith([&](Encoder& enc) { Pool::EncodeFmt(format, pool, enc); });
}

// A read succeeds when total and count agree. The third case announces 14 bytes, but a count of 2
// uses 8 + 2 * 2 = 12, so it fails. Sorted or distinct ids are not required: the set orders 5, 3
// and folds the repeated 3, while the length check still goes by the stored count of 2.
TEST(IdCollectionTest, ReadRules) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::set<uint16_t> ids;
  };
  const Case cases[] = {
      {"empty", kEmpty, true, {}},
      {"unordered", "0C000000 02000000 0500 0300", true, {3, 5}},
      {"total too large", "0E000000 02000000 0500 0300 0000", false, {}},
      {"repeated id", "0C000000 02000000 0300 0300", true, {3}},
      {"count past the end", "0C000000 FFFFFFFF 0300 0300", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = Hex(c.bytes);
    Decoder dec(bytes.data(), bytes.size());
    // The leftover 77 shows that a successful read replaces the old contents instead of adding to
    // them. What a failed read leaves behind is not checked.
    std::set<uint16_t> ids{77};
    dec % Coll(ids);
    EXPECT_EQ(dec.Ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(ids, c.ids);
      EXPECT_EQ(dec.Position(), bytes.size());
    }
  }
  std::set<uint16_t> ids{3, 5};
  EXPECT_EQ(EncodeWith([&](Encoder& enc) { enc % Coll(ids); }), Hex("0C000000 02000000 0300 0500"));
}

TEST(PoolRecordTest, WorkedRecordBothWaysInBothFormats) {
  struct Case {
    uint32_t format;
    std::string record;
  };
  for (const Case& c : {Case{6, Hex(kRecordFormat6)}, Case{5, Hex(kRecordFormat5)}}) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Record(WorkedPool(), c.format), c.record);
    auto pool = std::make_shared<Pool>(0, "");
    Decoder dec(c.record.data(), c.record.size());
    ASSERT_TRUE(pool->InitFromDesBuf(dec, c.format));
    EXPECT_EQ(dec.Position(), c.record.size());
    EXPECT_EQ(pool->GetId(), 2);
    EXPECT_EQ(pool->description(), "ab");
    EXPECT_EQ(pool->osds(), (std::set<uint16_t>{3, 5}));
    // The pool has EC group 4, but a format-5 record has no place for it, so the group is lost on
    // that path.
    EXPECT_EQ(pool->ec_groups().size(), c.format >= 6 ? 1u : 0u);
    EXPECT_EQ(pool->osd_layers()->GetOsdToNode(), (std::map<uint16_t, uint32_t>{{3, 7}, {5, 7}}));
    // Writing the decoded pool again covers parts that have no expectation of their own, such as
    // the layers of the mirror groups.
    EXPECT_EQ(Record(pool, c.format), c.record);
  }
  // A format-6 record read as format 5 stops after field 10.
  std::string record = Hex(kRecordFormat6);
  auto pool = std::make_shared<Pool>(0, "");
  Decoder dec(record.data(), record.size());
  EXPECT_TRUE(pool->InitFromDesBuf(dec, 5));
  EXPECT_EQ(dec.Position(), Hex(kRecordFormat5).size());
}

TEST(PoolRecordTest, MalformedRecordsFail) {
  std::string bad_description = Hex(kRecordFormat6);
  // Two id bytes, four length bytes and the two letters take offsets 0 to 7, which puts the zero
  // byte at 8.
  bad_description[8] = 'x';  // the description's zero byte
  // The layers begin at offset 9 + 12 + 10 + 8 = 39 and run for 44 bytes, so a cut at 60 falls
  // inside the second layer.
  std::string short_layers = Hex(kRecordFormat5).substr(0, 60);
  // Consistent lengths with one layer each: 0x10 is 16, a header of 8 plus one empty layer of 8,
  // and 0x0C is 12, a header of 8 plus a node count of 0.
  std::string few_layers = Hex("0100 00000000 00" + kEmpty + kEmpty + kEmpty +
                               "10000000 01000000" + kEmpty +  // one layer only
                               "0C000000 01000000 00000000" + "00000000" + "10000000 01000000" + kEmpty +
                               "10000000 01000000" + kEmpty);
  struct Case {
    const char* name;
    std::string record;
    bool ok;
  };
  const Case cases[] = {{"description without its zero", bad_description, false},
                        {"cut inside the layers", short_layers, false},
                        {"fewer layers than four", few_layers, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = std::make_shared<Pool>(0, "");
    Decoder dec(c.record.data(), c.record.size());
    EXPECT_EQ(pool->InitFromDesBuf(dec, 5), c.ok);
    // Comparing addresses works because the loop variable is a reference into the array; with a
    // copy the check would silently be skipped.
    if (&c == &cases[0]) {
      EXPECT_EQ(pool->description(), "");
    }
    // The pool stays usable whatever the record carried.
    pool->AddOsd(8, 80);
    pool->AddGroup(8);
    EXPECT_TRUE(pool->HasOsd(8));
    std::vector<uint16_t> out;
    // No expectation follows, as the call itself is the check: it has to cope with layers that a
    // short or broken record did not supply.
    pool->osd_layers()->ChooseOsds(1, nullptr, &out, 1);
  }
}

// A record's layers are read as they come; fewer than four are filled up
// to the four that adding a member and the choice index, and every layer an
// OSD lies in has its grouping, however few groupings the record carried.
TEST(PoolRecordTest, LayerCountsAsTheyCome) {
  // Pool 1 with OSD 9 on node 90 in the last of the layers `layers`,
  // grouped as `grouped`, and no groups in four layers each.
  const std::string no_groups = "28000000 04000000" + kEmpty + kEmpty + kEmpty + kEmpty;
  // Assembles the ten fields of format 5: id 1, an empty description, OSD 9, two empty group
  // lists, the two parts under test, the pair of OSD 9 and node 0x5A = 90, and no_groups twice.
  auto record = [&no_groups](const std::string& layers, const std::string& grouped) {
    return Hex("0100 00000000 00" "0A000000 01000000 0900" + kEmpty + kEmpty + layers + grouped +
               "01000000 0900 5A000000" + no_groups + no_groups);
  };
  // The total 0x32 is 50: the header's 8, four empty layers of 8 and 10 for the layer with OSD 9.
  const std::string five_layers = "32000000 05000000" + kEmpty + kEmpty + kEmpty + kEmpty + "0A000000 01000000 0900";
  // A grouping stores a plain 4-byte node count per layer. The total 0x2A is therefore 42: 8 for
  // the header, 4 * 4 for the empty layers, then 4 for the count, 4 for node 90 and 10 for its OSD
  // set.
  const std::string five_groupings =
      "2A000000 05000000 00000000 00000000 00000000 00000000 01000000 5A000000 0A000000 01000000 0900";
  const std::string one_grouping = "0C000000 01000000 00000000";
  const std::string two_layers = "1A000000 02000000" + kEmpty + "0A000000 01000000 0900";
  struct Case {
    const char* name;
    std::string record;
    size_t layers;
    // True where the record is complete already. Where loading fills in layers or groupings, the
    // pool writes back more than was read.
    bool same_record_back;
  };
  const Case cases[] = {
      {"five layers, five groupings", record(five_layers, five_groupings), 5, true},
      {"five layers, one grouping", record(five_layers, one_grouping), 5, false},
      {"two layers, one grouping", record(two_layers, one_grouping), 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = std::make_shared<Pool>(0, "");
    Decoder dec(c.record.data(), c.record.size());
    ASSERT_TRUE(pool->InitFromDesBuf(dec, 5));
    EXPECT_EQ(dec.Position(), c.record.size());
    OsdCapacityPools& layers = *pool->osd_layers();
    EXPECT_EQ(layers.getPoolsAsLists().size(), c.layers);
    if (c.same_record_back) {
      EXPECT_EQ(Record(pool, 5), c.record);
    }
    CapacityPoolType layer;
    ASSERT_TRUE(layers.GetLayerAssignment(9, &layer));
    // Layers count from 0, so the fifth is 4 and the second is 1. The cast is needed to address
    // the fifth, which comes after Abnormal.
    const auto last = static_cast<CapacityPoolType>(c.layers == 5 ? 4 : 1);
    EXPECT_EQ(layer, last);
    // The OSD moves to another node within its layer, then leaves the pool.
    EXPECT_TRUE(layers.AddIfNotExists(9, 91, CapacityPoolType_Normal));
    // at() throws unless both the layer and the node have an entry, so this catches a grouping
    // that loading failed to add. It also shows that the Normal passed above does not move an OSD
    // that already lies in a layer.
    EXPECT_EQ(layers.GetGroupedLayers().at(last).at(91), (std::set<uint16_t>{9}));
    EXPECT_TRUE(pool->RmOsd(9));
    EXPECT_FALSE(layers.GetLayerAssignment(9, &layer));
    pool->AddOsd(8, 80);
    EXPECT_TRUE(layers.GetLayerAssignment(8, &layer));
    EXPECT_EQ(layer, CapacityPoolType_Low);
  }
}

// The aligned form keeps EC group 4 and the plain form drops it. Encoding the decoded list again
// still gives the same bytes in both, since the plain form does not write what it lost.
TEST(PoolListTest, PlainAndAlignedForms) {
  PoolVector pools{WorkedPool(), std::make_shared<Pool>(4, "Default4")};
  for (bool aligned : {false, true}) {
    SCOPED_TRACE(aligned);
    std::string bytes = EncodeWith([&](Encoder& enc) { EncodePoolList(enc, pools, aligned); });
    // The stale pool has to be gone after decoding, which the size of 2 below shows.
    PoolVector decoded{std::make_shared<Pool>(9, "stale")};
    Decoder dec(bytes.data(), bytes.size());
    DecodePoolList(dec, decoded, aligned);
    ASSERT_TRUE(dec.Ok());
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[1]->description(), "Default4");
    EXPECT_EQ(decoded[0]->ec_groups().size(), aligned ? 1u : 0u);
    EXPECT_EQ(EncodeWith([&](Encoder& enc) { EncodePoolList(enc, decoded, aligned); }), bytes);
  }
  // Aligned: each record padded to 8 bytes from its first byte.
  std::string record = Record(WorkedPool(), 6);
  std::string bytes = EncodeWith([&](Encoder& enc) { EncodePoolList(enc, {WorkedPool()}, true); });
  // Rounds up to a multiple of 8: the 273-byte record becomes 280, which leaves 7 zero bytes. The
  // list header before it is 8 bytes long, so the record starts on a multiple of 8 too.
  size_t padded = (record.size() + 7) / 8 * 8;
  EXPECT_EQ(bytes, Hex("01000000 00000000") + record + std::string(padded - record.size(), '\0'));
  // A count larger than the payload ends the reading failed.
  bytes[0] = 3;
  PoolVector decoded;
  Decoder dec(bytes.data(), bytes.size());
  DecodePoolList(dec, decoded, true);
  EXPECT_FALSE(dec.Ok());
  // The one complete pool stays in the vector after the failure, so a caller has to ask the
  // decoder before using the list.
  EXPECT_EQ(decoded.size(), 1u);
}

// Wires two mappers and a pool store to one OSD map with OSDs 10 to 12 on nodes 100 to 102. The
// member order matters: the mappers and the store take the addresses of members declared above
// them, so those have to be constructed first and destroyed last.
class PoolStoreTest : public testing::Test {
 protected:
  PoolStoreTest() { osds_.SyncOsdsFromLists({10, 11, 12}, {100, 101, 102}); }
  OsdMapper osds_;
  MirrorMapper mirror_{&osds_, nullptr};
  StandbyMapper standby_{&osds_};
  // The final false makes the store start with its default pool; true leaves it empty.
  PoolStore store_{&mirror_, nullptr, &standby_, &osds_, false};
};

TEST_F(PoolStoreTest, StartsWithTheDefaultPool) {
  EXPECT_EQ(store_.GetSize(), 1u);
  EXPECT_EQ(store_.GetPool(PoolStore::DEFAULT_POOL_ID)->description(), "Default");
  EXPECT_TRUE(store_.IsMapperDirty());
  PoolStore empty(nullptr, nullptr, nullptr, &osds_, true);
  EXPECT_EQ(empty.GetSize(), 0u);
  EXPECT_EQ(empty.FindFreeID(), 1);
  EXPECT_FALSE(empty.GetPoolByOsdId(10));
  EXPECT_FALSE(empty.IsMapperDirty());
}

TEST_F(PoolStoreTest, AddAndRemoveMembers) {
  auto holder = std::make_shared<Pool>(3, "three");
  holder->AddOsd(12, 102);
  // A sync replaces the whole set of pools, so the default pool is gone and just pools 3 and 5
  // remain.
  store_.SyncFromVector({holder, std::make_shared<Pool>(5, "five")});
  LogCapture log;
  // With the last argument true, the call returns LormErr_OK for an OSD that another pool holds,
  // yet leaves it where it is. With false the same request gives LormErr_AlreadyExist and logs the
  // holder.
  EXPECT_EQ(store_.AddOsd(12, 102, 5, true), LormErr_OK);
  EXPECT_FALSE(store_.GetPool(5)->HasOsd(12));
  EXPECT_EQ(store_.AddOsd(12, 102, 5, false), LormErr_AlreadyExist);
  EXPECT_TRUE(log.Contains("osd is already member of a pool. osd_id=12, pool_id=3"));
  EXPECT_EQ(store_.AddGroup(1, 9, false), LormErr_UnknownPool);
  EXPECT_EQ(store_.GetPool(9), nullptr);
  // Member function pointers let one loop cover the three group kinds, which follow the same
  // rules: an id held by one pool cannot be added to another, and removal returns the id of the
  // pool it came from, or 0 when no pool held it.
  struct Case {
    const char* kind;
    LormErr (PoolStore::*add)(uint16_t, uint16_t, bool);
    uint16_t (PoolStore::*rm)(uint16_t);
    bool (Pool::*has)(uint16_t) const;
  };
  const Case cases[] = {{"mirror", &PoolStore::AddGroup, &PoolStore::RmGroup, &Pool::HasGroup},
                        {"standby", &PoolStore::AddStandby, &PoolStore::RmStandby, &Pool::HasStandby},
                        {"ec", &PoolStore::AddECGroup, &PoolStore::RmECGroup, &Pool::HasECGroup}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ((store_.*c.add)(6, 5, false), LormErr_OK);
    EXPECT_TRUE(((*store_.GetPool(5)).*c.has)(6));
    EXPECT_EQ((store_.*c.add)(6, 3, false), LormErr_AlreadyExist);
    EXPECT_EQ((store_.*c.rm)(6), 5);
    EXPECT_EQ((store_.*c.rm)(6), 0);
  }
  EXPECT_EQ(store_.RmOsd(99), 0);
}

// The lookup goes by pool id, not by list order: pool 6 comes first in the vector, but pool 2 is
// found for OSD 7. Removal takes the OSD out of pool 2 alone. Of two pools with the same id, the
// later one is kept.
TEST_F(PoolStoreTest, FirstHolderWinsAfterASync) {
  auto two = std::make_shared<Pool>(2, "two");
  auto six = std::make_shared<Pool>(6, "six");
  two->AddOsd(7, 70);
  six->AddOsd(7, 70);
  store_.SyncFromVector({six, two, std::make_shared<Pool>(4, "a"), std::make_shared<Pool>(4, "b")});
  EXPECT_EQ(store_.GetPoolByOsdId(7), two);
  EXPECT_EQ(store_.RmOsd(7), 2);
  EXPECT_TRUE(six->HasOsd(7));
  EXPECT_EQ(store_.GetPool(4)->description(), "b");
  EXPECT_FALSE(store_.IsPoolExists(1));
  // An empty list clears the store and does not bring the default pool back.
  store_.SyncFromVector({});
  EXPECT_EQ(store_.GetSize(), 0u);
}

TEST_F(PoolStoreTest, CreatePool) {
  store_.SyncFromVector({store_.MakePool(1, "Default"), store_.MakePool(2, "x"), store_.MakePool(4, "y")});
  // Id 0 asks for the lowest free id; with 1, 2 and 4 taken that is 3.
  EXPECT_EQ(store_.CreatePool(0, "new"), std::make_pair(LormErr_OK, uint16_t{3}));
  EXPECT_EQ(store_.CreatePool(3, "again"), std::make_pair(LormErr_AlreadyExist, uint16_t{0}));
  EXPECT_EQ(store_.GetPool(3)->description(), "new");

  // Group 2 = {10, 11} sits in the default pool with its OSDs; group 8 does not.
  std::vector<uint16_t> switched;
  mirror_.SyncGroupsFromLists({2}, {10}, {11}, 0, {}, switched);
  auto default_pool = store_.GetPool(1);
  default_pool->AddGroup(2);
  default_pool->AddOsd(10, 100);
  default_pool->AddOsd(11, 101);
  LogCapture log;
  std::set<uint16_t> groups{2, 8};
  // The next free id is 5. The error for group 8 does not undo the rest: pool 5 exists and holds
  // group 2 with both its OSDs, so a caller has to look at the returned id as well as the error.
  auto [err, id] = store_.CreatePool(0, "moved", nullptr, &groups);
  EXPECT_EQ(err, LormErr_InvalidArgument);
  EXPECT_EQ(id, 5);
  auto created = store_.GetPool(5);
  EXPECT_EQ(created->groups(), std::set<uint16_t>{2});
  EXPECT_EQ(created->osds(), (std::set<uint16_t>{10, 11}));
  EXPECT_TRUE(default_pool->osds().empty());
  EXPECT_TRUE(log.Contains("new_pool_id=5, mirror_group_id=8"));
  CapacityPoolType layer;
  // A moved OSD starts in Low in its new pool, on the node the OSD map gives it.
  EXPECT_TRUE(created->osd_layers()->GetLayerAssignment(10, &layer));
  EXPECT_EQ(layer, CapacityPoolType_Low);
  EXPECT_EQ(created->osd_layers()->GetOsdToNode().at(10), 100u);
}

// Id 65535 is still unused here, but it is not handed out: the store reports LormErr_NoSpaceLeft
// with id 0 and adds nothing.
TEST_F(PoolStoreTest, NoFreePoolId) {
  PoolVector pools;
  for (uint32_t id = 1; id <= 65534; ++id) pools.push_back(std::make_shared<Pool>(static_cast<uint16_t>(id), ""));
  store_.SyncFromVector(pools);
  EXPECT_EQ(store_.CreatePool(0, "full"), std::make_pair(LormErr_NoSpaceLeft, uint16_t{0}));
  EXPECT_EQ(store_.GetSize(), 65534u);
}

TEST_F(PoolStoreTest, Moves) {
  auto from = store_.MakePool(2, "from");
  auto to = store_.MakePool(3, "to");
  store_.SyncFromVector({from, to});
  std::vector<uint16_t> switched;
  mirror_.SyncGroupsFromLists({4}, {10}, {11}, 0, {}, switched);
  from->AddGroup(4);
  from->AddOsd(10, 100);
  from->AddOsd(99, 0);
  EXPECT_EQ(store_.MoveOsd(2, 8, 10), LormErr_UnknownPool);
  // The OSD map knows OSD 12, but pool 2 does not hold it, and that decides the result.
  EXPECT_EQ(store_.MoveOsd(2, 3, 12), LormErr_UnknownOsd);
  // The error does not mean that nothing happened: group 4 and its master 10 are in the new pool
  // afterwards.
  EXPECT_EQ(store_.MoveGroup(2, 3, 4), LormErr_UnknownOsd);  // slave 11 is not in the old pool
  EXPECT_TRUE(to->HasGroup(4));
  EXPECT_TRUE(to->HasOsd(10));
  EXPECT_FALSE(to->HasOsd(11));
  EXPECT_EQ(store_.MoveOsd(2, 3, 99), LormErr_OK);
  EXPECT_EQ(to->osd_layers()->GetOsdToNode().at(99), 0u);  // unknown to the OSD map
  // A move within one pool must not wait on the pool's own mutex.
  EXPECT_EQ(store_.MoveStandby(3, 3, 4), LormErr_UnknownOsd);
  // Group 4 is in pool 3 by now, but its OSD 11 still is not, hence the same error as in the first
  // move.
  EXPECT_EQ(store_.MoveGroup(3, 3, 4), LormErr_UnknownOsd);
  EXPECT_TRUE(to->HasGroup(4));
}

// One call has to empty both the OSD set and the layers, because an id left in a layer could still
// be picked by a later choice.
TEST_F(PoolStoreTest, GetAndRemoveEmptiesTheLayers) {
  auto pool = store_.GetPool(1);
  pool->AddOsd(3, 30);
  pool->AddOsd(5, 50);
  EXPECT_EQ(pool->GetAndRmOsds(), (std::set<uint16_t>{3, 5}));
  EXPECT_TRUE(pool->osds().empty());
  for (const auto& layer : pool->osd_layers()->getPoolsAsLists()) EXPECT_TRUE(layer.empty());
}

TEST_F(PoolStoreTest, StoredValueDecodesWholeOrNotAtAll) {
  store_.SyncFromVector({WorkedPool(), store_.MakePool(8, "eight")});
  std::string value = EncodeWith([&](Encoder& enc) { store_.EncodeUnlocked(enc); });
  // Starts with the default pool, which a successful decode replaces: the size afterwards is 2,
  // not 3.
  PoolStore loaded(nullptr, nullptr, nullptr, &osds_, false);
  {
    Decoder dec(value.data(), value.size());
    ASSERT_TRUE(loaded.Decode(dec, 6));
  }
  EXPECT_EQ(loaded.GetSize(), 2u);
  EXPECT_EQ(loaded.GetPool(2)->osds(), (std::set<uint16_t>{3, 5}));

  // The count says three, two records follow: the registry stays as it was.
  std::string short_value = value;
  // The pool count is little-endian at the front of the value, so changing byte 0 turns 2 into 3.
  short_value[0] = 3;
  PoolStore untouched(nullptr, nullptr, nullptr, &osds_, false);
  Decoder dec(short_value.data(), short_value.size());
  EXPECT_FALSE(untouched.Decode(dec, 6));
  EXPECT_EQ(untouched.GetSize(), 1u);
  EXPECT_TRUE(untouched.IsPoolExists(1));
  EXPECT_EQ(EncodeWith([&](Encoder& enc) { PoolStore(nullptr, nullptr, nullptr, nullptr, true).EncodeUnlocked(enc); }),
            std::string(8, '\0'));
}

// Mapper and store refer to each other, so the mapper is built without a store and gets it through
// AttachPoolStore once both exist. Of the three OSDs, OSD 1 alone is put into a pool.
TEST(GroupMapsWithPoolsTest, MappedGroupsJoinThePoolOfTheirMaster) {
  OsdMapper osds;
  osds.SyncOsdsFromLists({1, 2, 3}, {10, 10, 11});
  MirrorMapper mirror(&osds, nullptr);
  PoolStore pools(&mirror, nullptr, nullptr, &osds, false);
  pools.GetPool(1)->AddOsd(1, 10);
  mirror.AttachPoolStore(&pools);
  ASSERT_EQ(mirror.MapGroup(5, 1, 2, 0, false), LormErr_OK);
  EXPECT_TRUE(pools.GetPool(1)->HasGroup(5));
  LogCapture log;
  // OSD 2 belongs to group 5 at this point, so it is refused as the second member here and as the
  // first member below, until that group is unmapped.
  ASSERT_EQ(mirror.MapGroup(6, 3, 2, 0, true), LormErr_InUse);
  ASSERT_EQ(mirror.MapGroup(6, 2, 3, 0, false), LormErr_InUse);
  EXPECT_TRUE(mirror.UnmapGroup(5, 0));
  EXPECT_FALSE(pools.GetPool(1)->HasGroup(5));
  // Mapping succeeds although master 3 is in no pool; that is logged and not returned as an error.
  ASSERT_EQ(mirror.MapGroup(6, 3, 2, 0, false), LormErr_OK);
  EXPECT_TRUE(log.Contains("Master osd of mirror group is not in a pool, group_id=6, master_osd_id=3"));
}

}  // namespace
