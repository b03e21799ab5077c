/*
 * Keeps a pool's member sets in step with their capacity layers, and turns pools into records and
 * back. The public adds and removes lock the mutex and call an Unlocked twin, which changes the
 * set first and touches the layers only when the set really changed; a caller that already holds
 * the mutex uses the twins directly. Write and InitFromDesBuf mirror each other field by field, so
 * a change to one needs the same change in the other. The two list functions wrap those records in
 * a plain or an aligned envelope.
 */
#include "clustermap/Pool.h"

#include "clustermap/capacity/IdCollections.h"
#include "net/msg/Fields.h"

namespace {
// Each call makes a separate object, so mirror, standby and EC groups with the same id number
// never share a layer entry.
std::shared_ptr<NodeCapacityPools> NewGroupLayers() {
  return std::make_shared<NodeCapacityPools>(false, DynamicPoolLimits{}, DynamicPoolLimits{});
}
}  // namespace

Pool::Pool(uint16_t id, std::string description)
    : id_(id),
      description_(std::move(description)),
      osd_layers_(std::make_shared<OsdCapacityPools>(false, DynamicPoolLimits{}, DynamicPoolLimits{})),
      group_layers_(NewGroupLayers()),
      standby_layers_(NewGroupLayers()),
      ec_group_layers_(NewGroupLayers()) {}

std::string Pool::description() const {
  ScopedLock lock(mutex_);
  return description_;
}

void Pool::set_description(const std::string& description) {
  ScopedLock lock(mutex_);
  description_ = description;
}

std::set<uint16_t> Pool::osds() const {
  ScopedLock lock(mutex_);
  return members_.osds;
}

std::set<uint16_t> Pool::groups() const {
  ScopedLock lock(mutex_);
  return members_.groups;
}

std::set<uint16_t> Pool::standbys() const {
  ScopedLock lock(mutex_);
  return members_.standbys;
}

std::set<uint16_t> Pool::ec_groups() const {
  ScopedLock lock(mutex_);
  return members_.ec_groups;
}

bool Pool::HasOsd(uint16_t id) const {
  ScopedLock lock(mutex_);
  return members_.osds.count(id) != 0;
}

bool Pool::HasGroup(uint16_t id) const {
  ScopedLock lock(mutex_);
  return members_.groups.count(id) != 0;
}

bool Pool::HasStandby(uint16_t id) const {
  ScopedLock lock(mutex_);
  return members_.standbys.count(id) != 0;
}

bool Pool::HasECGroup(uint16_t id) const {
  ScopedLock lock(mutex_);
  return members_.ec_groups.count(id) != 0;
}

// The caller holds the pool's mutex; being static, the helper cannot state that itself. An id that
// is already a member is left alone, so adding group 7 twice does not put it back into Low if it
// has since moved to another layer.
void Pool::AddTo(std::set<uint16_t>& set, NodeCapacityPools& layers, uint16_t id) {
  if (set.insert(id).second) layers.AddIfNotExists(id, CapacityPoolType_Low);
}

// An id that was not in the set returns false before the layers are touched, which lets callers
// search pool after pool for the one that held it.
bool Pool::RemoveFrom(std::set<uint16_t>& set, NodeCapacityPools& layers, uint16_t id) {
  if (set.erase(id) == 0) return false;
  layers.remove(id);
  return true;
}

// The swap empties the pool's set in one step and leaves the old ids in `taken`, which then drives
// the layer removals. An empty set gives an empty result.
std::set<uint16_t> Pool::TakeAll(std::set<uint16_t>& set, NodeCapacityPools& layers) {
  std::set<uint16_t> taken;
  taken.swap(set);
  for (uint16_t id : taken) layers.remove(id);
  return taken;
}

// OSDs have their own add because their layers also record the node; the rule is the same as in
// AddTo. Adding a present OSD again with a different node therefore does not change the stored
// node.
void Pool::addOsdUnlocked(uint16_t osd, uint32_t node) {
  if (members_.osds.insert(osd).second) osd_layers_->AddIfNotExists(osd, node, CapacityPoolType_Low);
}
void Pool::addMirrorGroupUnlocked(uint16_t group) { AddTo(members_.groups, *group_layers_, group); }
void Pool::addStandbyGroupUnlocked(uint16_t group) { AddTo(members_.standbys, *standby_layers_, group); }
void Pool::AddECGroupUnlocked(uint16_t group) { AddTo(members_.ec_groups, *ec_group_layers_, group); }

bool Pool::removeOsdUnlocked(uint16_t osd) {
  if (members_.osds.erase(osd) == 0) return false;
  osd_layers_->remove(osd);
  return true;
}
bool Pool::removeMirrorGroupUnlocked(uint16_t group) { return RemoveFrom(members_.groups, *group_layers_, group); }
bool Pool::removeStandbyGroupUnlocked(uint16_t group) {
  return RemoveFrom(members_.standbys, *standby_layers_, group);
}
bool Pool::RemoveECGroupUnlocked(uint16_t group) { return RemoveFrom(members_.ec_groups, *ec_group_layers_, group); }

void Pool::AddOsd(uint16_t osd, uint32_t node) {
  ScopedLock lock(mutex_);
  addOsdUnlocked(osd, node);
}
void Pool::AddGroup(uint16_t group) {
  ScopedLock lock(mutex_);
  addMirrorGroupUnlocked(group);
}
void Pool::AddStandby(uint16_t group) {
  ScopedLock lock(mutex_);
  addStandbyGroupUnlocked(group);
}
void Pool::AddECGroup(uint16_t group) {
  ScopedLock lock(mutex_);
  AddECGroupUnlocked(group);
}
bool Pool::RmOsd(uint16_t osd) {
  ScopedLock lock(mutex_);
  return removeOsdUnlocked(osd);
}
bool Pool::RmGroup(uint16_t group) {
  ScopedLock lock(mutex_);
  return removeMirrorGroupUnlocked(group);
}
bool Pool::RmStandby(uint16_t group) {
  ScopedLock lock(mutex_);
  return removeStandbyGroupUnlocked(group);
}
bool Pool::RmECGroup(uint16_t group) {
  ScopedLock lock(mutex_);
  return RemoveECGroupUnlocked(group);
}

// Same steps as TakeAll, written out because the OSD layers are of a different type.
std::set<uint16_t> Pool::GetAndRmOsds() {
  ScopedLock lock(mutex_);
  std::set<uint16_t> taken;
  taken.swap(members_.osds);
  for (uint16_t osd : taken) osd_layers_->remove(osd);
  return taken;
}
std::set<uint16_t> Pool::GetAndRmGroups() {
  ScopedLock lock(mutex_);
  return TakeAll(members_.groups, *group_layers_);
}
std::set<uint16_t> Pool::GetAndRmStandbys() {
  ScopedLock lock(mutex_);
  return TakeAll(members_.standbys, *standby_layers_);
}
std::set<uint16_t> Pool::GetAndRmECGroups() {
  ScopedLock lock(mutex_);
  return TakeAll(members_.ec_groups, *ec_group_layers_);
}

// The mutex is held for the whole record, so the pool's own adds and removes cannot slip in
// between a set and its layers. A sizing pass and a writing pass are separate calls, though, and
// members may change between them.
void Pool::Write(uint32_t format, Encoder& enc) const {
  ScopedLock lock(mutex_);
  enc % id_ % NoPad(description_) % Coll(members_.osds) % Coll(members_.groups) % Coll(members_.standbys);
  osd_layers_->Encode(enc);
  PutIdSets(enc, group_layers_->CopyLayers());
  PutIdSets(enc, standby_layers_->CopyLayers());
  // The EC fields come last, so a format 5 record is simply the front part of a format 6 one. A
  // format 5 reader would take them for the start of the next record, hence they must stay out
  // below format 6.
  if (format >= kFormatWithEC) {
    enc % Coll(members_.ec_groups);
    PutIdSets(enc, ec_group_layers_->CopyLayers());
  }
}

void Pool::EncodeFmt(uint32_t format, const std::shared_ptr<Pool>& pool, Encoder& enc) { pool->Write(format, enc); }

// Fills the sets and the layers straight from the record, without the add methods, so ids keep the
// layers they were stored with instead of starting in Low. It expects a freshly made, empty pool.
bool Pool::InitFromDesBuf(Decoder& dec, uint32_t format) {
  // Nobody else holds the pool yet: the lock is free, and keeps the
  // members' one rule.
  ScopedLock lock(mutex_);
  dec % id_ % NoPad(description_) % Coll(members_.osds) % Coll(members_.groups) % Coll(members_.standbys);
  osd_layers_->DecodeUnlocked(dec);
  group_layers_->DecodeUnlocked(dec);
  standby_layers_->DecodeUnlocked(dec);
  // A format 5 record leaves the EC set and its layers as the constructor made them, that is,
  // empty.
  if (format >= kFormatWithEC) {
    dec % Coll(members_.ec_groups);
    ec_group_layers_->DecodeUnlocked(dec);
  }
  return dec.Ok();
}

namespace {
constexpr uint32_t kPlainFormat = 5;
constexpr uint32_t kRecordAlignment = 8;
}  // namespace

// Both forms must be read back with the same `aligned` value, since nothing in the bytes tells
// them apart. The plain form drops the EC groups.
void EncodePoolList(Encoder& enc, const PoolVector& pools, bool aligned) {
  if (!aligned) {
    wire::PutCollectionWith<true>(enc, pools.begin(), pools.end(), [&enc](const std::shared_ptr<Pool>& pool) {
      Pool::EncodeFmt(kPlainFormat, pool, enc);
    });
    return;
  }
  enc.Put(static_cast<uint32_t>(pools.size()));
  // Brings the head to 8 bytes, so the first record starts on a multiple of 8 from the head.
  enc.Put<uint32_t>(0);
  for (const std::shared_ptr<Pool>& pool : pools) {
    // Must be declared before the record is written: it notes the start and adds the zeros when it
    // goes out of scope at the end of each pass. A 45-byte record gets 3 zeros and takes 48 bytes.
    PadFieldTo<Encoder> pad(enc, kRecordAlignment);
    Pool::EncodeFmt(Pool::kFormatWithEC, pool, enc);
  }
}

void DecodePoolList(Decoder& dec, PoolVector& pools, bool aligned) {
  if (!aligned) {
    wire::GetCollectionWith<true>(dec, pools, [](Decoder& in, std::shared_ptr<Pool>& pool) {
      pool = std::make_shared<Pool>(0, std::string());
      pool->InitFromDesBuf(in, kPlainFormat);
    }, [](Encoder& enc) { Pool::EncodeFmt(kPlainFormat, std::make_shared<Pool>(0, std::string()), enc); });
    return;
  }
  uint32_t count;
  uint32_t zero;
  dec % count % zero;
  // Checked before the list is cleared, so a head that cannot be read leaves the caller's pools as
  // they were.
  if (dec.Failed()) return;
  pools.clear();
  // The count comes from the message, so nothing is reserved by it; the loop ends at the first
  // record that fails.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t start = dec.Position();
    auto pool = std::make_shared<Pool>(0, std::string());
    if (!pool->InitFromDesBuf(dec, Pool::kFormatWithEC)) {
      // There is no return value, so the failed decoder is how the caller learns that the list is
      // incomplete.
      dec.Fail();
      return;
    }
    // Measured from the record's own first byte, as the writer pads. For a 45-byte record the rest
    // is 45 % 8 = 5, so 8 - 5 = 3 bytes are skipped; a 48-byte record skips none.
    uint32_t rest = (dec.Position() - start) % kRecordAlignment;
    if (rest != 0) dec.Advance(kRecordAlignment - rest);
    // A record whose padding is cut short is not appended either.
    if (dec.Failed()) return;
    pools.push_back(std::move(pool));
  }
}
