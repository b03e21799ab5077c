/*
 * Keeps master/slave pairs in a map ordered by group id and answers which group, role and peer a
 * member has. Groups arrive whole from lists or from etcd, or singly through MapGroup; each of
 * these sets the changed flag, which only a successful SaveToETCD clears. Mapping or unmapping a
 * single group also informs the attached pool registry and capacity layers, a load informs only
 * the registry, and a list replacement informs neither. The snapshot is a second map that lookups
 * by member never consult; SyncSnapshotUnlocked rebuilds it from text that was read from etcd or
 * just stored there.
 */
#include "clustermap/MirrorMapper.h"

#include <algorithm>
#include <memory>

#include "clustermap/capacity/CapacityLayers.h"
#include "clustermap/capacity/NodeCapacityPools.h"
#include "clustermap/NodeLookup.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/Pool.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StoredMapText.h"
#include "common/toolkit/Log.h"
#include "etcd/ETCDClient.h"

MirrorMapper::MirrorMapper(OsdMapper* osd_mapper, EtcdHandle etcd) : etcd_(std::move(etcd)), osd_mapper_(osd_mapper) {}

// The null OSD map is what marks the metadata instance: IsKnownMember then asks the node store,
// and MapGroup reports unknown members as nodes.
MirrorMapper::MirrorMapper(EtcdHandle etcd) : etcd_(std::move(etcd)), osd_mapper_(nullptr) {}

void MirrorMapper::AttachNodeStore(NodeLookup* nodes) {
  ScopedLock lock(lock_);
  node_store_ = nodes;
}

// Only stores the pointer: groups mapped earlier are not registered with the pools afterwards, so
// attach before filling the map.
void MirrorMapper::AttachPoolStore(PoolStore* pools) {
  ScopedLock lock(lock_);
  pool_store_ = pools;
}

void MirrorMapper::AttachMdsCapacityLayers(NodeCapacityPools* layers) {
  ScopedLock lock(lock_);
  capacity_layers_ = layers;
}

// Builds the new map first and takes the write lock only for the swap. Surplus entries of the
// longer list are ignored, and a repeated id keeps its last record.
void MirrorMapper::SyncGroupsFromLists(const std::vector<uint16_t>& ids, const std::vector<OsdGroup>& groups,
                                       uint32_t local_node_id, const std::vector<uint16_t>& watched,
                                       std::vector<uint16_t>& switched) {
  std::map<uint16_t, OsdGroup> fresh;
  uint16_t local_group = 0;
  size_t count = std::min(ids.size(), groups.size());
  for (size_t i = 0; i < count; ++i) {
    const OsdGroup& group = groups[i];
    fresh[ids[i]] = group;
    if (group.master == local_node_id || group.slave == local_node_id) local_group = ids[i];
    if (std::find(watched.begin(), watched.end(), group.master) != watched.end()) {
      // The comparison needs the groups from before the swap. If group 5 is {1, 2} here and
      // arrives as {2, 1}, a watched OSD 2 was its slave and is now its master, so 2 is appended.
      // A group not known before reports nothing.
      SharedLock lock(lock_);
      auto it = groups_.find(ids[i]);
      if (it != groups_.end() && it->second.slave == group.master) switched.push_back(group.master);
    }
  }
  {
    ScopedLock lock(lock_);
    // After the swap `fresh` holds the old groups, which are freed at the end of the function,
    // when the lock is already released.
    ReplaceGroupsUnlocked(fresh, local_group);
  }
}

void MirrorMapper::SyncGroupsFromLists(const std::vector<uint16_t>& ids, const std::vector<uint16_t>& masters,
                                       const std::vector<uint16_t>& slaves, uint32_t local_node_id,
                                       const std::vector<uint16_t>& watched, std::vector<uint16_t>& switched) {
  SyncGroupsFromLists(ids, PairGroups(masters, slaves), local_node_id, watched, switched);
}

void MirrorMapper::ReplaceGroupsUnlocked(std::map<uint16_t, OsdGroup>& groups, uint16_t local_group) {
  groups_.swap(groups);
  changed_ = true;
  if (local_group != 0) local_group_id_ = local_group;
}

// The pointer leads into the map, so it must not be used after the lock is released: an unmap or a
// replacement destroys the record.
const OsdGroup* MirrorMapper::GetGroupUnlocked(uint16_t group) const {
  auto it = groups_.find(group);
  return it == groups_.end() ? nullptr : &it->second;
}

void MirrorMapper::GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<OsdGroup>& groups) const {
  SharedLock lock(lock_);
  GetMappingAsListsUnlocked(ids, groups);
}

void MirrorMapper::GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<OsdGroup>& groups) const {
  for (const auto& [id, group] : groups_) {
    ids.push_back(id);
    groups.push_back(group);
  }
}

void MirrorMapper::GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                     std::vector<uint16_t>& slaves) const {
  SharedLock lock(lock_);
  GetMappingAsListsUnlocked(ids, masters, slaves);
}


void MirrorMapper::GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                             std::vector<uint16_t>& slaves) const {
  AppendGroupLists(groups_, ids, masters, slaves);
}

void MirrorMapper::GetSnapshotMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                             std::vector<uint16_t>& slaves) const {
  SharedLock lock(lock_);
  GetSnapshotMappingAsListsUnlocked(ids, masters, slaves);
}

void MirrorMapper::GetSnapshotMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                                     std::vector<uint16_t>& slaves) const {
  AppendGroupLists(snapshot_, ids, masters, slaves);
}

void MirrorMapper::getMappingAsMap(std::map<uint16_t, uint16_t>& master_to_group,
                                   std::map<uint16_t, uint16_t>& slave_to_group) const {
  SharedLock lock(lock_);
  for (const auto& [id, group] : groups_) {
    // emplace keeps the first entry. With the ascending walk, a member found in several downloaded
    // groups gets the lowest group id, as in the lookups by member, unless the caller's map
    // already held it.
    master_to_group.emplace(group.master, id);
    slave_to_group.emplace(group.slave, id);
  }
}

uint16_t MirrorMapper::group_id(uint16_t id) const {
  bool is_master;
  return group_id(id, is_master);
}

uint16_t MirrorMapper::group_id(uint16_t id, bool& is_master) const {
  SharedLock lock(lock_);
  return GetGroupIDUnlocked(id, is_master);
}

uint16_t MirrorMapper::GetGroupIDUnlocked(uint16_t id, bool& is_master) const {
  auto it = FindGroupByMember(groups_, id);
  // Written on every path, so a caller may pass an uninitialised flag; it is false when the id is
  // in no group.
  is_master = it != groups_.end() && it->second.master == id;
  return it == groups_.end() ? 0 : it->first;
}

uint16_t MirrorMapper::peer_osd_id(uint16_t id, bool* is_master) const {
  SharedLock lock(lock_);
  return GetPeerOsdUnlocked(id, is_master);
}

uint16_t MirrorMapper::GetPeerOsdUnlocked(uint16_t id, bool* is_master) const {
  auto it = FindGroupByMember(groups_, id);
  bool master = it != groups_.end() && it->second.master == id;
  if (is_master) *is_master = master;
  if (it == groups_.end()) return 0;
  return master ? it->second.slave : it->second.master;
}

// The cast selects the overload that reports the peer, not the one that takes a group id.
int MirrorMapper::peer_state(uint16_t id) const { return peer_state(id, static_cast<uint16_t*>(nullptr)); }

int MirrorMapper::peer_state(uint16_t id, uint16_t* peer) const {
  SharedLock lock(lock_);
  auto it = FindGroupByMember(groups_, id);
  if (it == groups_.end()) return 0;
  bool master = it->second.master == id;
  if (peer) *peer = master ? it->second.slave : it->second.master;
  return master ? 1 : 2;
}

// Looks only at the named group, so it can differ from the lookup by member when downloaded groups
// overlap. With 3 -> {1, 2} and 7 -> {4, 1}, id 1 is master by member lookup (1) but slave in
// group 7 (2).
int MirrorMapper::peer_state(uint16_t id, uint16_t group) const {
  SharedLock lock(lock_);
  const OsdGroup* found = GetGroupUnlocked(group);
  if (!found) return 0;
  if (found->master == id) return 1;
  if (found->slave == id) return 2;
  return 0;
}

uint16_t MirrorMapper::master_id(uint16_t group) const {
  SharedLock lock(lock_);
  const OsdGroup* found = GetGroupUnlocked(group);
  return found ? found->master : 0;
}

uint16_t MirrorMapper::slave_id(uint16_t group) const {
  SharedLock lock(lock_);
  const OsdGroup* found = GetGroupUnlocked(group);
  return found ? found->slave : 0;
}

size_t MirrorMapper::GetSize() const {
  SharedLock lock(lock_);
  return groups_.size();
}

bool MirrorMapper::IsChanged() const {
  SharedLock lock(lock_);
  return changed_;
}

uint16_t MirrorMapper::local_group_id() const {
  SharedLock lock(lock_);
  return local_group_id_;
}

// Takes locks itself, so it must be called without this map's lock. With neither an OSD map nor a
// node store there is nothing to check against, and every id counts as known.
bool MirrorMapper::IsKnownMember(uint16_t id) const {
  if (osd_mapper_) return osd_mapper_->HasOsd(id);
  NodeLookup* nodes;
  {
    // Copy the pointer and release the lock before HasNode, because the node lookup must not be
    // entered under this lock.
    SharedLock lock(lock_);
    nodes = node_store_;
  }
  return nodes == nullptr || nodes->HasNode(id);
}

LormErr MirrorMapper::MapGroup(uint16_t group, uint16_t master, uint16_t slave, uint32_t local_node_id,
                               bool overwrite, uint16_t* out_group) {
  // Group 0 asks for a new id, so there is nothing to collide with. The checks use separate short
  // locks because IsKnownMember between them takes its own; the result stays true until the write
  // lock only if callers serialise their changes.
  if (group != 0 && !overwrite) {
    SharedLock lock(lock_);
    if (groups_.count(group) != 0) return LormErr_AlreadyExist;
  }
  if (master == slave) return LormErr_InvalidArgument;
  if (!IsKnownMember(master) || !IsKnownMember(slave)) {
    return osd_mapper_ ? LormErr_UnknownOsd : LormErr_UknownNode;
  }
  {
    // A member may already belong to the very group being overwritten. With 5 -> {1, 2}, mapping 5
    // to {1, 3} passes, but mapping 6 to {1, 3} is InUse. For a new id `group` is still 0, so
    // membership in any existing group is refused.
    SharedLock lock(lock_);
    auto of_master = FindGroupByMember(groups_, master);
    if (of_master != groups_.end() && of_master->first != group) return LormErr_InUse;
    auto of_slave = FindGroupByMember(groups_, slave);
    if (of_slave != groups_.end() && (of_slave->first != group || of_master == groups_.end())) return LormErr_InUse;
  }
  ScopedLock lock(lock_);
  if (group == 0) {
    group = GenerateID();
    // Every id is taken: id 0 would name no group.
    if (group == 0) return LormErr_NoSpaceLeft;
  }
  // The last failing return is behind us: from here on the caller's variable and the map are
  // changed together.
  if (out_group) *out_group = group;
  groups_[group] = OsdGroup{master, slave};
  if (capacity_layers_) capacity_layers_->AddIfNotExists(group, CapacityPoolType_Low);
  if (pool_store_) {
    // The group goes into the pool of its master; the slave's pool is not looked at. Without a
    // pool the group is still mapped and the call succeeds, leaving only the log entry.
    std::shared_ptr<Pool> pool = pool_store_->GetPoolByOsdId(master);
    if (pool) {
      (void)pool_store_->AddGroup(group, pool->GetId(), false);
    } else {
      LOG(MIRRORING, FATAL, "Master osd of mirror group is not in a pool, group_id={}, master_osd_id={}", group,
          master);
    }
  }
  if (master == local_node_id || slave == local_node_id) local_group_id_ = group;
  changed_ = true;
  return LormErr_OK;
}

bool MirrorMapper::UnmapGroup(uint16_t group, uint32_t local_node_id) {
  ScopedLock lock(lock_);
  auto it = groups_.find(group);
  if (it == groups_.end()) return false;
  // Must run before the erase, which invalidates the iterator. Unmapping a group without the local
  // node leaves the local group id as it is.
  if (local_group_id_ != 0 && (it->second.master == local_node_id || it->second.slave == local_node_id)) {
    local_group_id_ = 0;
  }
  groups_.erase(it);
  changed_ = true;
  if (capacity_layers_) capacity_layers_->remove(group);
  if (pool_store_) pool_store_->RmGroup(group);
  return true;
}

void MirrorMapper::switchover(uint16_t group) {
  ScopedLock lock(lock_);
  auto it = groups_.find(group);
  if (it == groups_.end()) {
    LOG(STATES, ERR, "Unknown mirror group. group_id={}", group);
    return;
  }
  // Logged before the swap, so the present slave is printed as the new master.
  LOG(STATES, WARN, "Switching mirror group. group_id={}, new_master={}, new_slave={}", group, it->second.slave,
      it->second.master);
  std::swap(it->second.master, it->second.slave);
  changed_ = true;
}

LormErr MirrorMapper::SaveToETCD(NodeType node_type) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  // A node type without a key of its own saves nothing, so it must not read
  // as a save: the changed flag stays for a save that can store the groups.
  if (node_type != NODETYPE_Meta && node_type != NODETYPE_Storage) return LormErr_InvalidArgument;
  const etcd::ETCDClient::Keys& keys = etcd_->keys();
  // Held from building the text until the flag is cleared, so no change can slip in between and be
  // marked as saved without being stored.
  ScopedLock lock(lock_);
  std::string text = serde::ToBuf(StoredMapText::GroupsToText(groups_));
  etcd::Status status = client->Set(node_type == NODETYPE_Meta ? keys.meta_mirror : keys.storage_mirror, text, 0);
  if (!status.ok()) {
    LOG(GENERAL, ERR, "Failed to save mirror group mappings");
    return status.ToLormErr();
  }
  changed_ = false;
  return LormErr_OK;
}

LormErr MirrorMapper::LoadFromETCD(NodeType node_type) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  // As for the save: no key to load from is no load.
  if (node_type != NODETYPE_Meta && node_type != NODETYPE_Storage) return LormErr_InvalidArgument;
  const etcd::ETCDClient::Keys& keys = etcd_->keys();
  bool meta = node_type == NODETYPE_Meta;
  // Declared before the lock so that it is destroyed after it: the replaced groups are freed once
  // other threads can use the map again.
  OsdGroupMap old_groups;
  ScopedLock lock(lock_);
  auto [status, value] = StoredMapText::GetMovingFormer(*client, meta ? keys.meta_mirror : keys.storage_mirror,
                                                        meta ? keys.former_meta_mirror : keys.former_storage_mirror);
  if (!status.ok()) return status.ToLormErr();
  if (value.empty()) return LormErr_OK;
  OsdGroupMap groups = StoredMapText::GroupsFromText(StoredMapText::Parse(value), false,
                                                     "Corrupted mirror group mappings supplied");
  if (pool_store_ != nullptr) {
    for (const auto& [id, group] : groups) {
      // A group whose master has no pool is left out of the registry but still loaded. Unlike
      // MapGroup, this logs nothing. The local group id also stays as it was, since no local node
      // id is known here.
      std::shared_ptr<Pool> pool = pool_store_->GetPoolByOsdId(group.master);
      if (pool) (void)pool_store_->AddGroup(id, pool->GetId(), true);
    }
  }
  old_groups.swap(groups_);
  groups_.swap(groups);
  changed_ = true;
  return LormErr_OK;
}

LormErr MirrorMapper::SaveSnapshotToETCD(NodeType node_type, const std::string& switched) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr || node_type != NODETYPE_Storage) return LormErr_InternalError;
  ScopedLock lock(lock_);
  // Exchanges roles only in the text, not in the groups. With 5 -> {1, 2} and `switched` "5", the
  // snapshot says {2, 1} while lookups still answer master 1.
  serde::KeyValueMap text = StoredMapText::SnapshotText(groups_, switched);
  etcd::Status status = client->Set(etcd_->keys().storage_snapshot, serde::ToBuf(text), 0);
  if (!status.ok()) {
    LOG(GENERAL, ERR, "Failed to save mirror group mappings snapshot");
    return status.ToLormErr();
  }
  // Reads back the text that was just stored, so the snapshot in memory matches etcd; after a
  // failed Set the old snapshot remains.
  SyncSnapshotUnlocked(text);
  return LormErr_OK;
}

LormErr MirrorMapper::LoadSnapshotFromETCD(NodeType node_type) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr || node_type != NODETYPE_Storage) return LormErr_InternalError;
  ScopedLock lock(lock_);
  auto [status, value] = client->Get(etcd_->keys().storage_snapshot, false);
  if (!status.ok()) return status.ToLormErr();
  // An empty value keeps the current snapshot instead of clearing it.
  if (!value.empty()) SyncSnapshotUnlocked(StoredMapText::Parse(value));
  return LormErr_OK;
}

void MirrorMapper::SyncSnapshotUnlocked(const std::map<std::string, std::string>& entries) {
  snapshot_ = StoredMapText::SnapshotFromText(entries);
}
