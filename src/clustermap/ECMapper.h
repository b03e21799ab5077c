// ECMapper: the erasure-code groups of the storage OSDs (16-bit group id ->
// ECGroup). Group id 0 never names a group; lookups answer 0 for none.
//
// Lookups by OSD walk the groups in ascending id. IsECOsd, GetECGroupID,
// GetECState and group_id test the master before the OSD ids of each group;
// GetECGroupOsdIDs and peer_osd_ids look only at the OSD ids.
//
// Threading: any thread. One read/write lock guards the groups, snapshot,
// changed flag and attach pointers; `Unlocked` operations and GenerateID are
// for a caller that holds it. Lock order: this map before the pool registry,
// which MapECGroup and UnmapECGroup call under the write lock; the OSD map's
// lock and this map's lock are never held together.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clustermap/ECGroup.h"
#include "clustermap/EtcdHandle.h"
#include "clustermap/OsdGroup.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"

class NodeLookup;
class OsdMapper;
class PoolStore;

class ECMapper {
 public:
  ECMapper() : ECMapper(nullptr, nullptr) {}
  ECMapper(OsdMapper* osd_mapper, EtcdHandle etcd);
  ECMapper(const ECMapper&) = delete;
  ECMapper& operator=(const ECMapper&) = delete;

  void AttachPoolStore(PoolStore* pools);
  void AttachNodeStore(NodeLookup* nodes);

  // Replace the groups by the positions both lists have (a repeated id keeps
  // the later record). The second form also appends each watched OSD that is
  // now the master of a group in which it was a member before.
  void SyncECGroupMapFromLists(const std::vector<uint16_t>& ids, const std::vector<ECGroup>& groups);
  void SyncECGroupMapFromLists(const std::vector<uint16_t>& ids, const std::vector<ECGroup>& groups,
                               std::vector<uint16_t> watched, std::vector<uint16_t>& switched);

  // Append, ascending by group id.
  void GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<ECGroup>& groups) const;
  void GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<ECGroup>& groups) const REQUIRES_SHARED(lock_);
  void GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& data_counts,
                         std::vector<uint16_t>& parity_counts, std::vector<uint16_t>& masters,
                         std::vector<std::vector<uint16_t>>& osd_ids) const;
  // Clears `patterns`, then lists the group ids under "<data>,<parity>".
  void ExportToPatternMap(std::map<std::string, std::vector<uint16_t>>& patterns) const;
  void GetECGroupIDs(uint16_t data_count, uint16_t parity_count, std::vector<uint16_t>& ids) const;
  size_t GetSize() const;
  // A copy; the default record for an unknown id.
  ECGroup GetECGroupByID(uint16_t group) const;

  bool IsECOsd(uint16_t osd) const;
  uint16_t GetECGroupID(uint16_t osd, ECState* state = nullptr) const;
  ECState GetECState(uint16_t osd, uint16_t* group = nullptr) const;
  ECState GetECStateUnlocked(uint16_t osd, uint16_t* group = nullptr) const REQUIRES_SHARED(lock_);
  ECState GetECState(uint16_t osd, uint16_t group) const;
  uint16_t group_id(uint16_t osd, bool* is_master = nullptr) const;
  std::vector<uint16_t> GetECGroupOsdIDs(uint16_t osd) const;
  // The OSD ids of the first group listing the OSD, with its first
  // occurrence removed; empty and false when none lists it.
  std::vector<uint16_t> peer_osd_ids(uint16_t osd, bool* is_master) const;
  std::vector<uint16_t> GetPeerOsdIDsUnlocked(uint16_t osd, bool* is_master) const REQUIRES_SHARED(lock_);

  // Results: OK, AlreadyExist (id taken, no overwrite; checked first),
  // InvalidArgument (master not among the ids, or the count is not data +
  // parity), InternalError (no OSD map), UnknownOsd, InUse, NoSpaceLeft (no
  // free id). Nothing changes unless the result is OK.
  [[nodiscard]] LormErr MapECGroup(uint16_t group, uint16_t data_count, uint16_t parity_count, uint16_t master,
                                   const std::vector<uint16_t>& osd_ids, bool overwrite,
                                   uint16_t* out_group = nullptr);
  bool UnmapECGroup(uint16_t group);
  // The new master need not be one of the group's OSDs.
  void switchover(uint16_t group, uint16_t new_master);
  // The caller holds the lock; 0 when every id is taken.
  uint16_t GenerateID() const REQUIRES_SHARED(lock_) { return GenerateGroupId(groups_); }

  bool IsChanged() const;
  SharedMutex& rw_lock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // The text form of the groups: hexadecimal group id -> "<data>,<parity>,
  // <master>," then ",<osd>" per OSD id, all hexadecimal. Export inserts or
  // replaces one entry per group; import replaces every group (not the
  // snapshot) by the entries that read, logging and skipping the corrupt
  // ones, and registers each with the pool of its master. The caller holds
  // the lock (exclusively for the import).
  void ExportToStringMapUnlocked(std::map<std::string, std::string>& text) const REQUIRES_SHARED(lock_);
  void ImportFromStringMapUnlocked(const std::map<std::string, std::string>& text) REQUIRES(lock_);

  // Persistence in etcd through the handle (see etcd/ETCDClient.h). Each
  // holds the write lock across its etcd calls. With an empty handle each
  // answers InternalError and touches nothing; a failed etcd call answers
  // its status as a LormErr and changes nothing in memory.
  // Success clears the changed flag.
  [[nodiscard]] LormErr SaveToETCD();
  // Imports the stored groups and sets the changed flag; an empty value
  // changes nothing; DontExist without the key.
  [[nodiscard]] LormErr LoadFromETCD();
  // Storage only (else InternalError): stores the master of every group,
  // decimal id -> decimal master, where `switches` ("<group>:<osd>,...")
  // names another OSD of a group as its master for the snapshot; invalid
  // switches are logged and skipped. The groups never change.
  [[nodiscard]] LormErr SaveSnapshotToETCD(NodeType node_type, const std::string& switches);
  [[nodiscard]] LormErr LoadSnapshotFromETCD(NodeType node_type);
  // Replaces the snapshot by the entries that read; the caller holds the
  // lock exclusively.
  void SyncSnapshotUnlocked(const std::map<std::string, std::string>& entries) REQUIRES(lock_);
  // A copy of the snapshot, group id -> master.
  std::map<uint16_t, uint16_t> GetSnapshot() const;

 private:
  // Constant after construction.
  const EtcdHandle etcd_;
  OsdMapper* const osd_mapper_;

  mutable SharedMutex lock_;
  PoolStore* pool_store_ GUARDED_BY(lock_) = nullptr;
  NodeLookup* node_store_ GUARDED_BY(lock_) = nullptr;
  std::map<uint16_t, ECGroup> groups_ GUARDED_BY(lock_);
  std::map<uint16_t, uint16_t> snapshot_ GUARDED_BY(lock_);
  bool changed_ GUARDED_BY(lock_) = false;
};
