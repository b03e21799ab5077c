/*
 * Maps pool ids to shared pools and runs the operations that span pools: finding a member's
 * holder, adding it only when no pool has it, moving it, and creating pools filled from the
 * default one. The registry lock is taken first and keeps the map steady, while the pools' mutexes
 * protect the members inside; functions ending in Unlocked expect the registry lock to be held
 * already. Changes of membership set the dirty flag, which a successful SaveToETCD clears. Loading
 * and syncing build a complete new map aside and swap it in.
 */
#include "clustermap/PoolStore.h"

#include <mutex>

#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/StandbyMapper.h"
#include "clustermap/StoredMapText.h"
#include "common/toolkit/Log.h"
#include "etcd/ETCDClient.h"

namespace {

using HasFn = bool (Pool::*)(uint16_t) const;
using RmFn = bool (Pool::*)(uint16_t);

// The first pool, ascending by id, whose set of that kind holds the id.
std::shared_ptr<Pool> FirstHolder(const std::map<uint16_t, std::shared_ptr<Pool>>& pools, HasFn has, uint16_t id) {
  // The map is ordered by id, which makes the result the lowest one. Each check takes and releases
  // that pool's mutex, so the caller's registry lock alone does not freeze the answer.
  for (const auto& [pool_id, pool] : pools) {
    if (((*pool).*has)(id)) return pool;
  }
  return nullptr;
}

// Searches and removes in one call per pool, so no separate lookup can go stale before the
// removal. It stops at the first success: if pools 2 and 5 both held the id, 2 is returned and 5
// keeps it. The result 0 means that no pool had it.
uint16_t RemoveFromFirst(const std::map<uint16_t, std::shared_ptr<Pool>>& pools, RmFn remove, uint16_t id) {
  for (const auto& [pool_id, pool] : pools) {
    if (((*pool).*remove)(id)) return pool_id;
  }
  return 0;
}

}  // namespace

PoolStore::PoolStore(MirrorMapper* mirror, ECMapper* ec, StandbyMapper* standby, OsdMapper* osds, bool start_empty,
                     EtcdHandle etcd)
    : etcd_(std::move(etcd)), mirror_(mirror), ec_(ec), standby_(standby), osds_(osds) {
  // The default pool is made by the same path as any other, so a registry that starts this way is
  // already dirty. CreatePool calls the virtual MakePool, but during this constructor that
  // resolves to this class's version, not to an override in a derived store.
  if (!start_empty) (void)CreatePool(DEFAULT_POOL_ID, DEFAULT_POOL_NAME);
}

// CreatePool gets its pools from here and Decode from the overload without arguments, so a store
// with its own pool type has to override both.
std::shared_ptr<Pool> PoolStore::MakePool(uint16_t id, const std::string& description) {
  return std::make_shared<Pool>(id, description);
}

std::shared_ptr<Pool> PoolStore::MakePool() { return std::make_shared<Pool>(0, std::string()); }

// The shared lock is enough for the map, which does not change here; the insertion itself is
// guarded by the pool's mutex.
LormErr PoolStore::AddOsd(uint16_t osd, uint32_t node, uint16_t pool_id, bool accept_existing) {
  SharedLock lock(lock_);
  if (std::shared_ptr<Pool> holder = FirstHolder(pools_, &Pool::HasOsd, osd)) {
    // Answered before `pool_id` is looked at, so the OSD may be in another pool than the one asked
    // for. With OSD 5 in pool 2, a request for pool 3 returns OK and OSD 5 stays in pool 2.
    if (accept_existing) return LormErr_OK;
    LOG(POOL, ERR,
        "Requested to add osd to pool store, but osd is already member of a pool. osd_id={}, pool_id={}", osd,
        holder->GetId());
    return LormErr_AlreadyExist;
  }
  std::shared_ptr<Pool> pool = GetPoolUnlocked(pool_id);
  if (!pool) {
    LOG(POOL, ERR, "Request to add a osd to a pool, which doesn't exist. osd_id={}, pool_id={}", osd, pool_id);
    return LormErr_UnknownPool;
  }
  pool->AddOsd(osd, node);
  dirty_ = true;
  return LormErr_OK;
}

LormErr PoolStore::AddGroup(uint16_t group, uint16_t pool_id, bool accept_existing) {
  // Exclusive although the map does not change: it makes the search for a holder and the insertion
  // one step, so two group adds running at once cannot put the same group into two pools. The
  // standby and EC adds lock this way for the same reason.
  ScopedLock lock(lock_);
  if (std::shared_ptr<Pool> holder = FirstHolder(pools_, &Pool::HasGroup, group)) {
    if (accept_existing) return LormErr_OK;
    LOG(POOL, INFO,
        "Requested to add mirror group to pool store, but mirror group is already member of a pool. group_id={}, "
        "pool_id={}",
        group, holder->GetId());
    return LormErr_AlreadyExist;
  }
  std::shared_ptr<Pool> pool = GetPoolUnlocked(pool_id);
  if (!pool) {
    LOG(POOL, ERR, "Request to add a mirror group to a pool, which doesn't exist. group_id={}, pool_id={}", group,
        pool_id);
    return LormErr_UnknownPool;
  }
  pool->AddGroup(group);
  dirty_ = true;
  return LormErr_OK;
}

LormErr PoolStore::AddStandby(uint16_t group, uint16_t pool_id, bool accept_existing) {
  ScopedLock lock(lock_);
  // Searches the standby sets only. Mirror, standby and EC groups are separate id spaces here, so
  // the same number may be in use in each of them.
  if (std::shared_ptr<Pool> holder = FirstHolder(pools_, &Pool::HasStandby, group)) {
    if (accept_existing) return LormErr_OK;
    LOG(POOL, ERR,
        "Requested to add standby group to pool store, but standby group is already member of a pool. group_id={}, "
        "pool_id={}",
        group, holder->GetId());
    return LormErr_AlreadyExist;
  }
  std::shared_ptr<Pool> pool = GetPoolUnlocked(pool_id);
  if (!pool) {
    LOG(POOL, ERR, "Request to add a standby group to a pool, which doesn't exist. group_id={}, pool_id={}", group,
        pool_id);
    return LormErr_UnknownPool;
  }
  pool->AddStandby(group);
  dirty_ = true;
  return LormErr_OK;
}

LormErr PoolStore::AddECGroup(uint16_t group, uint16_t pool_id, bool accept_existing) {
  ScopedLock lock(lock_);
  // As in the other adds, an existing holder decides the answer first; UnknownPool is reported
  // only for a group that no pool has.
  if (std::shared_ptr<Pool> holder = FirstHolder(pools_, &Pool::HasECGroup, group)) {
    if (accept_existing) return LormErr_OK;
    LOG(POOL, ERR,
        "Requested to add ec group to pool store, but ec group is already member of a pool. ec_group_id={}, "
        "pool_id={}",
        group, holder->GetId());
    return LormErr_AlreadyExist;
  }
  std::shared_ptr<Pool> pool = GetPoolUnlocked(pool_id);
  if (!pool) {
    LOG(POOL, ERR, "Request to add an ec group to a pool, which doesn't exist. ec_group_id={}, pool_id={}", group,
        pool_id);
    return LormErr_UnknownPool;
  }
  pool->AddECGroup(group);
  dirty_ = true;
  return LormErr_OK;
}

uint16_t PoolStore::RmOsd(uint16_t osd) {
  // Shared is enough for the removes, since the map keeps its pools and only one pool's contents
  // change, under that pool's own mutex.
  SharedLock lock(lock_);
  uint16_t from = RemoveFromFirst(pools_, &Pool::RmOsd, osd);
  // Removing an id that no pool holds changes nothing, so it does not ask for a save.
  if (from != 0) dirty_ = true;
  return from;
}

uint16_t PoolStore::RmGroup(uint16_t group) {
  SharedLock lock(lock_);
  uint16_t from = RemoveFromFirst(pools_, &Pool::RmGroup, group);
  if (from != 0) dirty_ = true;
  return from;
}

uint16_t PoolStore::RmStandby(uint16_t group) {
  SharedLock lock(lock_);
  uint16_t from = RemoveFromFirst(pools_, &Pool::RmStandby, group);
  if (from != 0) dirty_ = true;
  return from;
}

uint16_t PoolStore::RmECGroup(uint16_t group) {
  SharedLock lock(lock_);
  uint16_t from = RemoveFromFirst(pools_, &Pool::RmECGroup, group);
  if (from != 0) dirty_ = true;
  return from;
}

// The result shares ownership, so the pool stays usable after the lock is released, even if the
// registry is replaced meanwhile; changes made to it then no longer reach the registry.
std::shared_ptr<Pool> PoolStore::GetPool(uint16_t id) const {
  SharedLock lock(lock_);
  return GetPoolUnlocked(id);
}

std::shared_ptr<Pool> PoolStore::GetPoolUnlocked(uint16_t id) const {
  auto it = pools_.find(id);
  return it == pools_.end() ? nullptr : it->second;
}

std::shared_ptr<Pool> PoolStore::GetPoolByOsdId(uint16_t osd) const {
  SharedLock lock(lock_);
  return FirstHolder(pools_, &Pool::HasOsd, osd);
}

bool PoolStore::IsPoolExists(uint16_t id) const {
  SharedLock lock(lock_);
  return pools_.count(id) != 0;
}

size_t PoolStore::GetSize() const {
  SharedLock lock(lock_);
  return pools_.size();
}

// Copies the pointers, not the pools: later membership changes show through the vector, while
// pools created afterwards do not appear in it.
PoolVector PoolStore::GetPoolAsVec() const {
  SharedLock lock(lock_);
  PoolVector pools;
  pools.reserve(pools_.size());
  for (const auto& [id, pool] : pools_) pools.push_back(pool);
  return pools;
}

LormErr PoolStore::SetPoolDescription(uint16_t id, const std::string& description) {
  SharedLock lock(lock_);
  std::shared_ptr<Pool> pool = GetPoolUnlocked(id);
  if (!pool) return LormErr_UnknownPool;
  pool->set_description(description);
  return LormErr_OK;
}

uint16_t PoolStore::FindFreeID() const {
  uint32_t candidate = 1;
  while (pools_.count(static_cast<uint16_t>(candidate)) != 0) ++candidate;
  // The candidate is wider than an id so that it can pass the end of the range without wrapping.
  // With pools 1, 2 and 4 the answer is 3; with 1 to 65534 all taken the candidate reaches 65535
  // and the answer is 0.
  return candidate >= 0xFFFF ? 0 : static_cast<uint16_t>(candidate);
}

std::pair<LormErr, uint16_t> PoolStore::CreatePool(uint16_t id, const std::string& description,
                                                   const std::set<uint16_t>* osds,
                                                   const std::set<uint16_t>* groups,
                                                   const std::set<uint16_t>* standbys) {
  // Held exclusively to the end, so a generated id cannot be taken by someone else before it is
  // inserted, and lookups through the registry do not see the pool until its members have been
  // moved.
  ScopedLock lock(lock_);
  if (id == 0) {
    id = FindFreeID();
    if (id == 0) {
      LOG(POOL, WARN, "Failed to generate pool id. Probably all valid id are in use");
      return {LormErr_NoSpaceLeft, 0};
    }
    LOG(POOL, DBG, "Generated new osd pool. pool_id={}", id);
  }
  std::shared_ptr<Pool> pool = MakePool(id, description);
  // emplace leaves an existing pool untouched, and this comes before any move, so a taken id ends
  // the call with nothing changed.
  if (!pools_.emplace(id, pool).second) {
    LOG(POOL, WARN, "Failed to insert new pool, because a pool with the given id already exists. pool_id={}", id);
    return {LormErr_AlreadyExist, 0};
  }
  // Looked up after the insertion, so creating the default pool itself finds the new pool here. It
  // then has no source to take members from, and every listed member counts as a failure; the same
  // happens when the registry has no default pool.
  std::shared_ptr<Pool> default_pool = GetPoolUnlocked(DEFAULT_POOL_ID);
  // Members move only out of the default pool, and never into it.
  if (default_pool == pool) default_pool = nullptr;
  unsigned failures = 0;
  if (groups) {
    for (uint16_t group : *groups) {
      // Only a group missing from the default pool counts as a failure. If the group is there but
      // one of its OSDs is not, the move logs that itself and its result is not counted.
      if (default_pool && default_pool->HasGroup(group)) {
        MoveGroupUnlocked(default_pool, pool, group);
      } else {
        LOG(POOL, WARN,
            "Failed to move mirror group to newly created pool, because mirror group id is not a member of the "
            "default pool. new_pool_id={}, mirror_group_id={}",
            id, group);
        ++failures;
      }
    }
  }
  if (standbys) {
    for (uint16_t group : *standbys) {
      if (default_pool && default_pool->HasStandby(group)) {
        MoveStandbyUnlocked(default_pool, pool, group);
      } else {
        LOG(POOL, WARN,
            "Failed to move standby group to newly created pool, because standby group id is not a member of the "
            "default pool. new_pool_id={}, standby_group_id={}",
            id, group);
        ++failures;
      }
    }
  }
  if (osds) {
    for (uint16_t osd : *osds) {
      if (default_pool && default_pool->HasOsd(osd)) {
        MoveOsdUnlocked(default_pool, pool, osd);
      } else {
        LOG(POOL, WARN,
            "Failed to move osd to newly created pool, because osd id is not a member of the default pool. "
            "new_pool_id={}, osd_id={}",
            id, osd);
        ++failures;
      }
    }
  }
  // Set even when some members failed, because the new pool is in the registry in either case.
  dirty_ = true;
  return {failures != 0 ? LormErr_InvalidArgument : LormErr_OK, id};
}

// Without an OSD map the node is 0. The map is read here under the registry lock, against the
// usual lock order, which is why moves depend on nobody changing it at the same time.
uint32_t PoolStore::NodeOf(uint16_t osd) const { return osds_ ? osds_->GetNodeID(osd) : 0; }

// Takes the two pools' mutexes one after the other, never both, so opposite moves cannot block
// each other. The removal comes first and guards the addition: an OSD that was not in the old pool
// is not added to the new one. A moved OSD starts in the new pool's Low layer.
bool PoolStore::MoveOsdUnlocked(const std::shared_ptr<Pool>& old_pool, const std::shared_ptr<Pool>& new_pool,
                                uint16_t osd) {
  if (!old_pool->RmOsd(osd)) {
    LOG(POOL, WARN,
        "Failed to move osd from one pool to another. Osd does not exist in old pool. osd_pool_id={}, "
        "new_pool_id={}, osd_id={}",
        old_pool->GetId(), new_pool->GetId(), osd);
    return false;
  }
  new_pool->AddOsd(osd, NodeOf(osd));
  dirty_ = true;
  return true;
}

// Both mutexes are already held, so only the Unlocked twins may be called; the public ones would
// lock the same mutex again. `moved` is only ever set to false, so one flag can gather the result
// of several calls.
void PoolStore::MoveOsdOfGroupUnlocked(Pool& old_pool, Pool& new_pool, uint16_t osd, bool& moved) {
  if (!old_pool.removeOsdUnlocked(osd)) {
    moved = false;
    return;
  }
  new_pool.addOsdUnlocked(osd, NodeOf(osd));
}

// Moves the group first, then its two OSDs, all under both pools' mutexes, so a reader of either
// pool does not see the group without knowing where its OSDs went halfway through. A false result
// covers both a group that did not move at all and one that moved without all its OSDs.
bool PoolStore::MoveGroupOfKind(GroupKind kind, const std::shared_ptr<Pool>& old_pool,
                                const std::shared_ptr<Pool>& new_pool, uint16_t group) {
  bool mirror = kind == GroupKind::Mirror;
  // Both mutexes at once, so that opposite moves cannot block each other;
  // a move within one pool takes its mutex once.
  UniqueLock old_lock(old_pool->mutex_, std::defer_lock);
  // Deferred, so both locks exist but hold nothing yet; whichever are taken below are released on
  // every return path.
  UniqueLock new_lock(new_pool->mutex_, std::defer_lock);
  if (old_pool == new_pool) {
    old_lock.Lock();
  } else {
    std::lock(old_lock.Native(), new_lock.Native());
  }
  // Removing first also tests membership, so nothing has changed when this fails. When both pools
  // are the same one, the group is taken out and put back, which returns it to the Low layer.
  bool removed = mirror ? old_pool->removeMirrorGroupUnlocked(group) : old_pool->removeStandbyGroupUnlocked(group);
  if (!removed) {
    if (mirror) {
      LOG(POOL, WARN,
          "Failed to move mirror group from one pool to another, because mirror group doesn't exist in old pool. "
          "osd_pool_id={}, new_pool_id={}, group_id={}",
          old_pool->GetId(), new_pool->GetId(), group);
    } else {
      LOG(POOL, WARN,
          "Failed to move standby group from one pool to another, because standby group doesn't exist in old pool. "
          "old_pool_id={}, new_pool_id={}, group_id={}",
          old_pool->GetId(), new_pool->GetId(), group);
    }
    return false;
  }
  if (mirror) {
    new_pool->addMirrorGroupUnlocked(group);
  } else {
    new_pool->addStandbyGroupUnlocked(group);
  }
  // Set as soon as the group has moved, since the OSD part below can still return false and the
  // half that did move must be saved as well.
  dirty_ = true;
  // Without the matching group map the OSDs cannot be looked up; the group then moves alone and
  // that counts as success.
  if (mirror ? mirror_ == nullptr : standby_ == nullptr) return true;
  uint16_t master = mirror ? mirror_->master_id(group) : standby_->master_id(group);
  uint16_t second = mirror ? mirror_->slave_id(group) : standby_->slave_id(group);
  bool moved = true;
  // Both OSDs are tried even if the first one fails. Take a group with OSDs 3 and 4, of which only
  // 4 is in the old pool: the group and OSD 4 move, OSD 3 stays wherever it is, and the result is
  // false.
  MoveOsdOfGroupUnlocked(*old_pool, *new_pool, master, moved);
  MoveOsdOfGroupUnlocked(*old_pool, *new_pool, second, moved);
  if (moved) return true;
  if (mirror) {
    LOG(POOL, WARN,
        "Failed to move osds of mirror group from one pool to another, because at least one osd doesn't exist in old "
        "pool. osd_pool_id={}, new_pool_id={}, mirror_group_id={}, master_osd_id={}, slave_osd_id={}",
        old_pool->GetId(), new_pool->GetId(), group, master, second);
  } else {
    LOG(POOL, WARN,
        "Could not move osds of standby group from one pool to another, because at least one osd doesn't exist in "
        "old pool. old_pool_id={}, new_pool_id={}, group_id={}, master_osd_id={}, slave_osd_id={}",
        old_pool->GetId(), new_pool->GetId(), group, master, second);
  }
  return false;
}

bool PoolStore::MoveGroupUnlocked(const std::shared_ptr<Pool>& old_pool, const std::shared_ptr<Pool>& new_pool,
                                  uint16_t group) {
  return MoveGroupOfKind(GroupKind::Mirror, old_pool, new_pool, group);
}

bool PoolStore::MoveStandbyUnlocked(const std::shared_ptr<Pool>& old_pool, const std::shared_ptr<Pool>& new_pool,
                                    uint16_t group) {
  return MoveGroupOfKind(GroupKind::Standby, old_pool, new_pool, group);
}

LormErr PoolStore::MoveOsd(uint16_t old_pool, uint16_t new_pool, uint16_t osd) {
  // Shared is enough, as the map itself does not change; it keeps both pools in the registry for
  // the length of the move.
  SharedLock lock(lock_);
  std::shared_ptr<Pool> from = GetPoolUnlocked(old_pool);
  std::shared_ptr<Pool> to = GetPoolUnlocked(new_pool);
  if (!from || !to) return LormErr_UnknownPool;
  return MoveOsdUnlocked(from, to, osd) ? LormErr_OK : LormErr_UnknownOsd;
}

LormErr PoolStore::MoveGroup(uint16_t old_pool, uint16_t new_pool, uint16_t group) {
  SharedLock lock(lock_);
  std::shared_ptr<Pool> from = GetPoolUnlocked(old_pool);
  std::shared_ptr<Pool> to = GetPoolUnlocked(new_pool);
  if (!from || !to) return LormErr_UnknownPool;
  // UnknownOsd is also the answer when the group itself was not in the old pool; the log message
  // tells the two cases apart.
  return MoveGroupUnlocked(from, to, group) ? LormErr_OK : LormErr_UnknownOsd;
}

LormErr PoolStore::MoveStandby(uint16_t old_pool, uint16_t new_pool, uint16_t group) {
  SharedLock lock(lock_);
  std::shared_ptr<Pool> from = GetPoolUnlocked(old_pool);
  std::shared_ptr<Pool> to = GetPoolUnlocked(new_pool);
  if (!from || !to) return LormErr_UnknownPool;
  return MoveStandbyUnlocked(from, to, group) ? LormErr_OK : LormErr_UnknownOsd;
}

void PoolStore::SyncFromVector(const PoolVector& pools) {
  // Filled before the lock is taken, to keep the exclusive section down to a swap. After the swap
  // it holds the former pools, which are let go when the function returns, outside the lock.
  std::map<uint16_t, std::shared_ptr<Pool>> fresh;
  for (const std::shared_ptr<Pool>& pool : pools) {
    // Null entries are skipped, as the id is needed for the key.
    if (pool) fresh[pool->GetId()] = pool;
  }
  {
    ScopedLock lock(lock_);
    pools_.swap(fresh);
  }
}

bool PoolStore::Decode(Decoder& dec, uint32_t format) {
  uint64_t count;
  dec % count;
  if (dec.Failed()) return false;
  // The count comes from the stored value: nothing is reserved by it, and
  // the registry changes only once every record has decoded.
  std::map<uint16_t, std::shared_ptr<Pool>> fresh;
  // A count larger than the data ends at the first record that cannot be read, so the loop does
  // not run on through the whole count.
  for (uint64_t i = 0; i < count; ++i) {
    std::shared_ptr<Pool> pool = MakePool();
    if (!pool->InitFromDesBuf(dec, format)) {
      dec.Fail();
      return false;
    }
    // std::move is only a cast, so GetId still reads a valid pool; the pointer is emptied by the
    // assignment that follows. If two records carry the same id, the later one stays.
    fresh[pool->GetId()] = std::move(pool);
  }
  pools_.swap(fresh);
  return true;
}

// Called twice by SaveToETCD, once to count and once to write, so it must have no side effects and
// produce the same bytes for the same pools.
void PoolStore::EncodeUnlocked(Encoder& enc) const {
  enc.Put(static_cast<uint64_t>(pools_.size()));
  for (const auto& [id, pool] : pools_) Pool::EncodeFmt(Pool::kFormatWithEC, pool, enc);
}

LormErr PoolStore::SaveToETCD() {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  SharedLock lock(lock_);
  // First pass: only the length is counted, so that the buffer below can be made to the exact
  // size.
  Encoder sizing = Encoder::Sizing();
  EncodeUnlocked(sizing);
  std::string value(sizing.Length(), '\0');
  Encoder enc(value.data(), static_cast<uint32_t>(value.size()));
  EncodeUnlocked(enc);
  // The pools' own mutexes let members join while the registry lock is
  // held shared, so the value may have outgrown the first pass.
  if (!enc.Fits() || enc.Length() != value.size()) {
    LOG(POOL, ERR, "Failed to encode pool mappings");
    // Returned before anything is sent, so the value in etcd is still the former one and the dirty
    // flag is unchanged.
    return LormErr_InternalError;
  }
  etcd::Status status = client->Set(etcd_->keys().pool, value, 0);
  if (!status.ok()) {
    // The registry is still not stored: the flag stays for the next save.
    LOG(POOL, ERR, "Failed to save pool mappings");
    return status.ToLormErr();
  }
  dirty_ = false;
  return LormErr_OK;
}

LormErr PoolStore::LoadFromETCD(uint32_t format) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  const etcd::ETCDClient::Keys& keys = etcd_->keys();
  // Taken before the fetch, so no registry change can come between reading the stored value and
  // swapping it in, only to be overwritten by older data.
  ScopedLock lock(lock_);
  auto [status, value] = StoredMapText::GetMovingFormer(*client, keys.pool, keys.former_pool);
  if (!status.ok()) return status.ToLormErr();
  // Must come before decoding: an empty value lacks even the 8-byte count, so Decode would report
  // it as broken.
  if (value.empty()) return LormErr_OK;
  Decoder dec(value.data(), value.size());
  // The caller gives the format because the value does not carry one. A value of format 5 records
  // read as format 6 would have its next record taken for EC fields.
  if (!Decode(dec, format)) {
    LOG(POOL, ERR, "Failed to decode pool mappings");
    return LormErr_InternalError;
  }
  return LormErr_OK;
}
