// MirrorMapper: the mirror groups (16-bit group id -> {master, slave}) of
// storage OSDs, or of metadata nodes in the instance without OSD map.
//
// Lookups by member walk the groups in ascending group id and answer from
// the first group that holds the id, master tested before slave; 0 means
// none. Downloads replace the groups whole and store them as they come;
// MapGroup keeps an id in at most one group and master != slave.
//
// Threading: any thread. One read/write lock guards the groups, the snapshot,
// the flags and the attach pointers; `Unlocked` operations and GenerateID are
// for a caller that holds it (rw_lock()). Lock order: the state store before
// this map; this map before the pool registry and the capacity layers, which
// it calls under its write lock; the OSD map's lock and the node lookup are
// taken before this lock, never inside it. Callers that change single groups
// from several threads serialise those calls themselves.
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

class NodeCapacityPools;
class NodeLookup;
class OsdMapper;
class OsdStateStore;
class PoolStore;

class MirrorMapper {
 public:
  // The storage instance, bound to the OSD map.
  MirrorMapper(OsdMapper* osd_mapper, EtcdHandle etcd);
  // The metadata instance, without OSD map.
  explicit MirrorMapper(EtcdHandle etcd = nullptr);
  MirrorMapper(const MirrorMapper&) = delete;
  MirrorMapper& operator=(const MirrorMapper&) = delete;

  void AttachNodeStore(NodeLookup* nodes);
  void AttachPoolStore(PoolStore* pools);
  void AttachMdsCapacityLayers(NodeCapacityPools* layers);

  // Replaces the groups by the positions both lists have. A group holding
  // `local_node_id` becomes the local group (the last one wins; none found
  // keeps the old value). A watched master whose current group has it as
  // slave has taken over: it is appended to `switched`.
  void SyncGroupsFromLists(const std::vector<uint16_t>& ids, const std::vector<OsdGroup>& groups,
                           uint32_t local_node_id, const std::vector<uint16_t>& watched,
                           std::vector<uint16_t>& switched);
  void SyncGroupsFromLists(const std::vector<uint16_t>& ids, const std::vector<uint16_t>& masters,
                           const std::vector<uint16_t>& slaves, uint32_t local_node_id,
                           const std::vector<uint16_t>& watched, std::vector<uint16_t>& switched);

  // Append, ascending by group id.
  void GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<OsdGroup>& groups) const;
  void GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<OsdGroup>& groups) const
      REQUIRES_SHARED(lock_);
  void GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                         std::vector<uint16_t>& slaves) const;
  void GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                 std::vector<uint16_t>& slaves) const REQUIRES_SHARED(lock_);
  void GetSnapshotMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                 std::vector<uint16_t>& slaves) const;
  void GetSnapshotMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                         std::vector<uint16_t>& slaves) const REQUIRES_SHARED(lock_);
  // Inserts master -> group and slave -> group; present keys keep their value.
  void getMappingAsMap(std::map<uint16_t, uint16_t>& master_to_group,
                       std::map<uint16_t, uint16_t>& slave_to_group) const;

  uint16_t group_id(uint16_t id) const;
  uint16_t group_id(uint16_t id, bool& is_master) const;
  uint16_t GetGroupIDUnlocked(uint16_t id, bool& is_master) const REQUIRES_SHARED(lock_);
  // The other member of the id's group; 0 (and false) when in none.
  uint16_t peer_osd_id(uint16_t id, bool* is_master = nullptr) const;
  uint16_t GetPeerOsdUnlocked(uint16_t id, bool* is_master = nullptr) const REQUIRES_SHARED(lock_);
  // 1 master, 2 slave, 0 in no group.
  int peer_state(uint16_t id) const;
  // The role of the id in that group; 0 when neither or no such group.
  int peer_state(uint16_t id, uint16_t group) const;
  // As peer_state(id); writes the other member unless the result is 0.
  int peer_state(uint16_t id, uint16_t* peer) const;
  uint16_t master_id(uint16_t group) const;
  uint16_t slave_id(uint16_t group) const;
  size_t GetSize() const;

  // A free id by GenerateGroupId; 0 when none. The caller holds the lock.
  uint16_t GenerateID() const REQUIRES_SHARED(lock_) { return GenerateGroupId(groups_); }

  // Checks and maps one group (group 0: a new id). Results: OK, AlreadyExist
  // (id taken, no overwrite), InvalidArgument (master == slave), UnknownOsd or
  // UknownNode (member unknown), InUse (a member belongs to another group),
  // NoSpaceLeft (no free id). Nothing changes unless the result is OK.
  [[nodiscard]] LormErr MapGroup(uint16_t group, uint16_t master, uint16_t slave, uint32_t local_node_id,
                                 bool overwrite, uint16_t* out_group = nullptr);
  bool UnmapGroup(uint16_t group, uint32_t local_node_id);
  void switchover(uint16_t group);

  bool IsChanged() const;
  uint16_t local_group_id() const;

  // For the state store, which refills the groups under its own lock.
  SharedMutex& rw_lock() const RETURN_CAPABILITY(lock_) { return lock_; }
  // The group, or null; the caller holds the lock.
  const OsdGroup* GetGroupUnlocked(uint16_t group) const REQUIRES_SHARED(lock_);
  // Swaps `groups` in (the caller receives the old ones), sets the changed
  // flag and, when not 0, the local group id. The caller holds the write lock.
  void ReplaceGroupsUnlocked(std::map<uint16_t, OsdGroup>& groups, uint16_t local_group) REQUIRES(lock_);

  // Persistence in etcd through the handle (see etcd/ETCDClient.h). Each
  // holds the write lock across its etcd calls, so lookups wait for them,
  // and calls the pool registry under it. With an empty handle each answers
  // InternalError and touches nothing; a failed etcd call answers its status
  // as a LormErr and changes nothing in memory.
  // The groups under the mirror key of `node_type` (Meta or Storage; any
  // other answers InvalidArgument and writes nothing). Success clears the
  // changed flag.
  [[nodiscard]] LormErr SaveToETCD(NodeType node_type);
  // Replaces the groups by the stored ones (moved from the former key when
  // only that exists) and sets the changed flag; corrupt entries are logged
  // and skipped. An empty value changes nothing. DontExist without either key.
  [[nodiscard]] LormErr LoadFromETCD(NodeType node_type);
  // Storage only (else InternalError): stores the groups as the snapshot,
  // master and slave exchanged in the groups whose decimal id is one of the
  // ","-pieces of `switched`, and makes that the snapshot map. The groups
  // never change.
  [[nodiscard]] LormErr SaveSnapshotToETCD(NodeType node_type, const std::string& switched);
  [[nodiscard]] LormErr LoadSnapshotFromETCD(NodeType node_type);
  // Replaces the snapshot map from a snapshot text; the caller holds the
  // write lock.
  void SyncSnapshotUnlocked(const std::map<std::string, std::string>& entries) REQUIRES(lock_);

 private:
  bool IsKnownMember(uint16_t id) const;

  // Constant after construction.
  const EtcdHandle etcd_;
  OsdMapper* const osd_mapper_;

  mutable SharedMutex lock_;
  NodeCapacityPools* capacity_layers_ GUARDED_BY(lock_) = nullptr;
  PoolStore* pool_store_ GUARDED_BY(lock_) = nullptr;
  NodeLookup* node_store_ GUARDED_BY(lock_) = nullptr;
  std::map<uint16_t, OsdGroup> groups_ GUARDED_BY(lock_);
  std::map<uint16_t, OsdGroup> snapshot_ GUARDED_BY(lock_);
  bool changed_ GUARDED_BY(lock_) = false;
  uint16_t local_group_id_ GUARDED_BY(lock_) = 0;
};
