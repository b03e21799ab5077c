// PoolStore: the pool registry, every pool of the cluster keyed by pool id.
// Added through the registry, an OSD or group belongs to at most one pool.
// Walks run in ascending pool id; the first-match rules depend on it.
//
// Threading: any thread. The registry lock guards the pool map; the add of
// OSDs, the removes, lookups and public moves take it shared (the pools'
// own mutexes guard the pools and the dirty flag is atomic), the group adds,
// CreatePool and SyncFromVector exclusively. Lock order: the OSD map and the
// group maps before this lock, this lock before the pools' mutexes, those
// before the capacity layers. The moves read the OSD, mirror and standby
// group maps while holding this lock, so they run only while no other thread
// changes those maps (single-threaded administration).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clustermap/EtcdHandle.h"
#include "clustermap/Pool.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"

class ECMapper;
class MirrorMapper;
class OsdMapper;
class StandbyMapper;

class PoolStore {
 public:
  static constexpr uint16_t DEFAULT_POOL_ID = 1;
  static inline const std::string DEFAULT_POOL_NAME = "Default";
  static constexpr uint16_t INVALID_POOL_ID = 0;

  // With `start_empty` false the registry starts with the default pool.
  PoolStore(MirrorMapper* mirror, ECMapper* ec, StandbyMapper* standby, OsdMapper* osds, bool start_empty,
            EtcdHandle etcd = nullptr);
  virtual ~PoolStore() = default;
  PoolStore(const PoolStore&) = delete;
  PoolStore& operator=(const PoolStore&) = delete;

  // OK; AlreadyExist when a pool holds the member (OK and no change with
  // `accept_existing`); UnknownPool when the requested pool does not exist.
  [[nodiscard]] virtual LormErr AddOsd(uint16_t osd, uint32_t node, uint16_t pool, bool accept_existing);
  // The id of the pool the member was taken out of; 0 when none held it.
  virtual uint16_t RmOsd(uint16_t osd);
  [[nodiscard]] virtual LormErr AddGroup(uint16_t group, uint16_t pool, bool accept_existing);
  virtual uint16_t RmGroup(uint16_t group);
  [[nodiscard]] virtual LormErr AddStandby(uint16_t group, uint16_t pool, bool accept_existing);
  virtual uint16_t RmStandby(uint16_t group);
  [[nodiscard]] virtual LormErr AddECGroup(uint16_t group, uint16_t pool, bool accept_existing);
  virtual uint16_t RmECGroup(uint16_t group);
  virtual std::shared_ptr<Pool> MakePool(uint16_t id, const std::string& description);
  // An empty pool (id 0) for a record reader.
  virtual std::shared_ptr<Pool> MakePool();

  std::shared_ptr<Pool> GetPool(uint16_t id) const;
  std::shared_ptr<Pool> GetPoolUnlocked(uint16_t id) const REQUIRES_SHARED(lock_);
  std::shared_ptr<Pool> GetPoolByOsdId(uint16_t osd) const;
  bool IsPoolExists(uint16_t id) const;
  size_t GetSize() const;
  bool IsMapperDirty() const { return dirty_.load(); }
  PoolVector GetPoolAsVec() const;
  // OK, or UnknownPool.
  [[nodiscard]] LormErr SetPoolDescription(uint16_t id, const std::string& description);
  // The smallest free id below 65535, 0 when none; the caller holds the lock.
  uint16_t FindFreeID() const REQUIRES_SHARED(lock_);

  // Creates a pool (id 0: the smallest free one) and moves the listed
  // members to it from the default pool. (NoSpaceLeft, 0) when no id is
  // free, (AlreadyExist, 0) when the id is taken, (InvalidArgument, id) when
  // a listed member was not in the default pool (the pool stays).
  std::pair<LormErr, uint16_t> CreatePool(uint16_t id, const std::string& description,
                                          const std::set<uint16_t>* osds = nullptr,
                                          const std::set<uint16_t>* groups = nullptr,
                                          const std::set<uint16_t>* standbys = nullptr);

  // OK; UnknownPool when either pool does not exist; UnknownOsd when the
  // move was incomplete.
  [[nodiscard]] LormErr MoveOsd(uint16_t old_pool, uint16_t new_pool, uint16_t osd);
  [[nodiscard]] LormErr MoveGroup(uint16_t old_pool, uint16_t new_pool, uint16_t group);
  [[nodiscard]] LormErr MoveStandby(uint16_t old_pool, uint16_t new_pool, uint16_t group);
  bool MoveOsdUnlocked(const std::shared_ptr<Pool>& old_pool, const std::shared_ptr<Pool>& new_pool, uint16_t osd)
      REQUIRES_SHARED(lock_);
  // Moves the group and its two OSDs; false when the group or an OSD was
  // not in the old pool (what did move stays moved).
  bool MoveGroupUnlocked(const std::shared_ptr<Pool>& old_pool, const std::shared_ptr<Pool>& new_pool, uint16_t group)
      REQUIRES_SHARED(lock_);
  bool MoveStandbyUnlocked(const std::shared_ptr<Pool>& old_pool, const std::shared_ptr<Pool>& new_pool, uint16_t group)
      REQUIRES_SHARED(lock_);

  // Replaces every pool (the default pool too) by the vector's, shared; a
  // later pool with a taken id replaces the earlier one.
  void SyncFromVector(const PoolVector& pools);

  // Replaces the pools by those of a stored value: u64 count, then format
  // records. Returns false and leaves the registry as it was when the value
  // does not decode whole. The caller holds rw_lock() exclusively.
  [[nodiscard]] bool Decode(Decoder& dec, uint32_t format) REQUIRES(lock_);
  // Writes the stored value (u64 count, then format-6 records ascending by
  // id). The caller holds rw_lock() at least shared.
  void EncodeUnlocked(Encoder& enc) const REQUIRES_SHARED(lock_);
  SharedMutex& rw_lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // Persistence in etcd through the handle (see etcd/ETCDClient.h), under
  // the pool key. Both hold the registry lock across their etcd calls (the
  // save shared, the load exclusively). With an empty handle both answer
  // InternalError and touch nothing.
  // Stores the registry (u64 count, format-6 records); only a stored value
  // clears the dirty flag.
  [[nodiscard]] LormErr SaveToETCD();
  // Replaces the pools by the stored ones (moved from the former key when
  // only that exists) read in `format`. An empty value changes nothing;
  // DontExist without either key; InternalError, the registry as it was,
  // when the value does not decode whole.
  [[nodiscard]] LormErr LoadFromETCD(uint32_t format);

 private:
  enum class GroupKind { Mirror, Standby };
  // Unchecked by the thread-safety analysis: it takes both pools' mutexes
  // through std::lock (one when the pools are one), which it cannot follow.
  bool MoveGroupOfKind(GroupKind kind, const std::shared_ptr<Pool>& old_pool, const std::shared_ptr<Pool>& new_pool,
                       uint16_t group) NO_THREAD_SAFETY_ANALYSIS;
  void MoveOsdOfGroupUnlocked(Pool& old_pool, Pool& new_pool, uint16_t osd, bool& moved)
      REQUIRES(old_pool.mutex_, new_pool.mutex_);
  uint32_t NodeOf(uint16_t osd) const;

  // Constant after construction.
  const EtcdHandle etcd_;
  MirrorMapper* const mirror_;
  ECMapper* const ec_;
  StandbyMapper* const standby_;
  OsdMapper* const osds_;

  mutable SharedMutex lock_;
  std::map<uint16_t, std::shared_ptr<Pool>> pools_ GUARDED_BY(lock_);

  // Set under the lock held either way.
  std::atomic<bool> dirty_{false};
};
