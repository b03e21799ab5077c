// StandbyMapper: the standby groups (16-bit group id -> {master, standby}) of
// storage OSDs. The twin of MirrorMapper: the same records, list forms,
// lookup rules (ascending group id, master before standby, 0 = none), id rule
// and mapping checks, without node store, capacity layers or local group.
//
// Threading: any thread. One read/write lock guards the groups, the
// snapshot, the changed flag and the pool pointer; `Unlocked` operations and
// GenerateID are for a caller that holds it. Lock order: this map before the
// pool registry, which it calls under its write lock; the OSD map's lock is
// taken and released before this lock. Callers that change groups from
// several threads serialise those calls themselves.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clustermap/EtcdHandle.h"
#include "clustermap/OsdGroup.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"

class OsdMapper;
class PoolStore;

class StandbyMapper {
 public:
  StandbyMapper(OsdMapper* osd_mapper, EtcdHandle etcd = nullptr);
  StandbyMapper(const StandbyMapper&) = delete;
  StandbyMapper& operator=(const StandbyMapper&) = delete;

  void AttachPoolStore(PoolStore* pools);

  // Replace the groups by the positions both lists have; a repeated id takes
  // the later record.
  void SyncGroupsFromLists(const std::vector<uint16_t>& ids, const std::vector<OsdGroup>& groups);
  void SyncGroupsFromLists(const std::vector<uint16_t>& ids, const std::vector<uint16_t>& masters,
                           const std::vector<uint16_t>& standbys);

  void GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<OsdGroup>& groups) const;
  void GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<OsdGroup>& groups) const
      REQUIRES_SHARED(lock_);
  void GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                         std::vector<uint16_t>& standbys) const;
  void GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                 std::vector<uint16_t>& standbys) const REQUIRES_SHARED(lock_);
  void GetSnapshotMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                 std::vector<uint16_t>& standbys) const;
  void GetSnapshotMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                         std::vector<uint16_t>& standbys) const REQUIRES_SHARED(lock_);

  uint16_t standby_id(uint16_t id) const;
  uint16_t standby_id(uint16_t id, bool& is_master) const;
  uint16_t GetStandbyIDUnlocked(uint16_t id, bool& is_master) const REQUIRES_SHARED(lock_);
  uint16_t group_id(uint16_t id, bool& is_master) const { return standby_id(id, is_master); }
  uint16_t GetGroupIDUnlocked(uint16_t id, bool& is_master) const REQUIRES_SHARED(lock_) {
    return GetStandbyIDUnlocked(id, is_master);
  }
  // The other member of the id's group; 0 (and false) when in none.
  uint16_t standby_osd_id(uint16_t id, bool* is_master = nullptr) const;
  // 1 master, 2 standby, 0 in no group.
  int standby_state(uint16_t id) const;
  int standby_state(uint16_t id, uint16_t group) const;
  uint16_t master_id(uint16_t group) const;
  uint16_t slave_id(uint16_t group) const;
  size_t GetSize() const;

  // The caller holds the lock; 0 when every id is taken.
  uint16_t GenerateID() const REQUIRES_SHARED(lock_) { return GenerateGroupId(groups_); }

  // As MirrorMapper::MapGroup, with the OSD map as the only member check:
  // OK, AlreadyExist, InvalidArgument, UnknownOsd, InUse, NoSpaceLeft.
  [[nodiscard]] LormErr MapStandby(uint16_t group, uint16_t master, uint16_t standby, bool overwrite,
                                   uint16_t* out_group = nullptr);
  bool UnmapStandby(uint16_t group);
  void switchover(uint16_t group);

  bool IsChanged() const;
  SharedMutex& rw_lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // Persistence in etcd through the handle (see etcd/ETCDClient.h). Each
  // holds the write lock across its etcd calls, so lookups wait for them,
  // and calls the pool registry under it. With an empty handle each answers
  // InternalError and touches nothing; a failed etcd call answers its status
  // as a LormErr and changes nothing in memory.
  // The groups under the standby key; success clears the changed flag.
  [[nodiscard]] LormErr SaveToETCD();
  // Replaces the groups by the stored ones and sets the changed flag;
  // corrupt entries are logged and skipped. An empty value changes nothing.
  [[nodiscard]] LormErr LoadFromETCD();
  // Storage only (else InternalError): stores the groups as the snapshot,
  // master and slave exchanged in the groups whose decimal id is one of the
  // ","-pieces of `switched`, and makes that the snapshot map. The groups
  // never change. The standby snapshot has a key of its own beside the
  // mirror snapshot, so neither overwrites the other.
  [[nodiscard]] LormErr SaveSnapshotToETCD(NodeType node_type, const std::string& switched);
  [[nodiscard]] LormErr LoadSnapshotFromETCD(NodeType node_type);
  // Replaces the snapshot map from a snapshot text; the caller holds the
  // write lock.
  void SyncSnapshotUnlocked(const std::map<std::string, std::string>& entries) REQUIRES(lock_);

 private:
  // Constant after construction.
  const EtcdHandle etcd_;
  OsdMapper* const osd_mapper_;

  mutable SharedMutex lock_;
  PoolStore* pool_store_ GUARDED_BY(lock_) = nullptr;
  OsdGroupMap groups_ GUARDED_BY(lock_);
  OsdGroupMap snapshot_ GUARDED_BY(lock_);
  bool changed_ GUARDED_BY(lock_) = false;
};
