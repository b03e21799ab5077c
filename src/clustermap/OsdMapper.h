// OsdMapper: which storage node holds each OSD (16-bit OSD id -> 32-bit node
// id). Node id 0 means no node: looking up an unmapped OSD gives 0.
//
// When an OSD enters or leaves the map, the attached stores are kept in
// step: the state store, the pool registry and the exceeded-quota stores,
// each only when attached. The map does not own them.
//
// Threading: any thread. One read/write lock guards the map, the attach
// pointers and the changed flag. Lock order: this map's lock before the locks
// of the attached stores, which are called while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "clustermap/EtcdHandle.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"

class ExceededQuotaPerOsd;
class OsdStateStore;
class PoolStore;

class OsdMapper {
 public:
  explicit OsdMapper(EtcdHandle etcd = nullptr) : etcd_(std::move(etcd)) {}
  OsdMapper(const OsdMapper&) = delete;
  OsdMapper& operator=(const OsdMapper&) = delete;

  void AttachStateStore(OsdStateStore* store);
  void AttachPoolStore(PoolStore* store);
  void AttachExceededQuotaStores(ExceededQuotaPerOsd* stores);

  // Maps the OSD to the node. A present OSD is only moved to the node:
  // (OK, false), *existed true, no store called. A new OSD is registered with
  // the pool registry (its refusal undoes the mapping and is returned), the
  // state store (pend/clean) and the quota stores: (OK, true).
  std::pair<LormErr, bool> MapOsd(uint16_t osd_id, uint32_t node_id, uint16_t pool_id, bool* existed = nullptr);
  // True when the OSD was mapped; it leaves the attached stores too.
  bool UnmapOsd(uint16_t osd_id);
  // Unmaps every OSD of the node; true when there was one.
  bool UnmapByNodeID(uint32_t node_id);
  // Replaces the map by the parallel lists (the positions both lists have; a
  // repeated OSD takes the later node). An unchanged map costs no write lock
  // and calls no store; otherwise every OSD of the new map is offered to the
  // state store (down/clean) and the quota stores.
  void SyncOsdsFromLists(const std::vector<uint16_t>& osd_ids, const std::vector<uint32_t>& node_ids);

  void GetMapping(std::map<uint16_t, uint32_t>& out) const;
  // Appends, ascending by OSD id.
  void GetMappingAsLists(std::vector<uint16_t>& osd_ids, std::vector<uint32_t>& node_ids) const;
  void GetOsdsByNode(uint32_t node_id, std::vector<uint16_t>& osd_ids) const;
  uint32_t GetNodeID(uint16_t osd_id) const;
  bool HasOsd(uint16_t osd_id) const;
  size_t GetSize() const;

  bool IsChanged() const { return changed_.load(); }

  // Persistence in etcd through the handle (see etcd/ETCDClient.h). Both
  // hold the write lock across their etcd calls. With an empty handle both
  // answer InternalError and touch nothing; a failed etcd call answers its
  // status as a LormErr and changes nothing in memory.
  // Stores the map under the OSD map key; success clears the changed flag.
  [[nodiscard]] LormErr SaveToETCD();
  // Replaces the map by the stored one (moved from the former key when only
  // that exists); corrupt lines are logged and skipped. Every loaded OSD
  // the state store does not know gets pend/clean, and joins the default
  // pool when a pool registry is attached. An empty value changes nothing;
  // DontExist without either key. The changed flag stays as it was.
  [[nodiscard]] LormErr LoadFromETCD();

 private:
  void RemoveFromStoresUnlocked(uint16_t osd_id) REQUIRES(lock_);

  // Constant after construction.
  const EtcdHandle etcd_;

  mutable SharedMutex lock_;
  std::map<uint16_t, uint32_t> osds_ GUARDED_BY(lock_);
  OsdStateStore* state_store_ GUARDED_BY(lock_) = nullptr;
  PoolStore* pool_store_ GUARDED_BY(lock_) = nullptr;
  ExceededQuotaPerOsd* quota_stores_ GUARDED_BY(lock_) = nullptr;

  // Written under lock_, readable without it.
  std::atomic<bool> changed_{false};
};
