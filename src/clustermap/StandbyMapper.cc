/*
 * Keeps the standby groups in memory beside a separate snapshot, and moves both to and from etcd
 * as text. Groups change through whole lists, single mappings, removals, role swaps or a load;
 * each change raises the changed flag, and a successful save of the groups clears it. Lookups take
 * the shared lock, while changes and etcd transfers take the exclusive one. The snapshot is
 * rebuilt only from snapshot text, just saved or loaded, so changing the groups leaves it as it
 * was. With a pool store attached, mapping, unmapping and loading pass groups on to it.
 */
#include "clustermap/StandbyMapper.h"

#include <memory>

#include "clustermap/OsdMapper.h"
#include "clustermap/Pool.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StoredMapText.h"
#include "common/toolkit/Log.h"
#include "etcd/ETCDClient.h"

StandbyMapper::StandbyMapper(OsdMapper* osd_mapper, EtcdHandle etcd)
    : etcd_(std::move(etcd)), osd_mapper_(osd_mapper) {}

void StandbyMapper::AttachPoolStore(PoolStore* pools) {
  ScopedLock lock(lock_);
  pool_store_ = pools;
}

// Builds the new map before taking the lock, so readers wait only for the swap. Afterwards `fresh`
// holds the former groups, which are freed once the inner scope has released the lock. With three
// ids but two groups, the third id is dropped.
void StandbyMapper::SyncGroupsFromLists(const std::vector<uint16_t>& ids, const std::vector<OsdGroup>& groups) {
  OsdGroupMap fresh;
  size_t count = std::min(ids.size(), groups.size());
  for (size_t i = 0; i < count; ++i) fresh[ids[i]] = groups[i];
  {
    ScopedLock lock(lock_);
    groups_.swap(fresh);
    changed_ = true;
  }
}

void StandbyMapper::SyncGroupsFromLists(const std::vector<uint16_t>& ids, const std::vector<uint16_t>& masters,
                                        const std::vector<uint16_t>& standbys) {
  SyncGroupsFromLists(ids, PairGroups(masters, standbys));
}

void StandbyMapper::GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<OsdGroup>& groups) const {
  SharedLock lock(lock_);
  GetMappingAsListsUnlocked(ids, groups);
}

// Appends without clearing, so entries already in the lists stay in front. Both lists grow
// together: the id and the group added in one step belong to each other.
void StandbyMapper::GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<OsdGroup>& groups) const {
  for (const auto& [id, group] : groups_) {
    ids.push_back(id);
    groups.push_back(group);
  }
}

void StandbyMapper::GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                      std::vector<uint16_t>& standbys) const {
  SharedLock lock(lock_);
  AppendGroupLists(groups_, ids, masters, standbys);
}

void StandbyMapper::GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                              std::vector<uint16_t>& standbys) const {
  AppendGroupLists(groups_, ids, masters, standbys);
}

void StandbyMapper::GetSnapshotMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                              std::vector<uint16_t>& standbys) const {
  SharedLock lock(lock_);
  AppendGroupLists(snapshot_, ids, masters, standbys);
}

void StandbyMapper::GetSnapshotMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<uint16_t>& masters,
                                                      std::vector<uint16_t>& standbys) const {
  AppendGroupLists(snapshot_, ids, masters, standbys);
}

uint16_t StandbyMapper::standby_id(uint16_t id) const {
  bool is_master;
  return standby_id(id, is_master);
}

uint16_t StandbyMapper::standby_id(uint16_t id, bool& is_master) const {
  SharedLock lock(lock_);
  return GetStandbyIDUnlocked(id, is_master);
}

uint16_t StandbyMapper::GetStandbyIDUnlocked(uint16_t id, bool& is_master) const {
  auto it = FindGroupByMember(groups_, id);
  // An id in no group gives end(), which has to be tested before the record is read; the answer is
  // then 0 with `is_master` false.
  is_master = it != groups_.end() && it->second.master == id;
  return it == groups_.end() ? 0 : it->first;
}

uint16_t StandbyMapper::standby_osd_id(uint16_t id, bool* is_master) const {
  SharedLock lock(lock_);
  auto it = FindGroupByMember(groups_, id);
  bool master = it != groups_.end() && it->second.master == id;
  // Written before the early return, so a caller that passes a flag gets a definite false for an
  // id in no group.
  if (is_master) *is_master = master;
  if (it == groups_.end()) return 0;
  return master ? it->second.slave : it->second.master;
}

int StandbyMapper::standby_state(uint16_t id) const {
  SharedLock lock(lock_);
  auto it = FindGroupByMember(groups_, id);
  if (it == groups_.end()) return 0;
  return it->second.master == id ? 1 : 2;
}

// Looks only at the given group: an id that is a member of some other group gives 0 here, although
// the one-argument form finds it.
int StandbyMapper::standby_state(uint16_t id, uint16_t group) const {
  SharedLock lock(lock_);
  auto it = groups_.find(group);
  if (it == groups_.end()) return 0;
  if (it->second.master == id) return 1;
  if (it->second.slave == id) return 2;
  return 0;
}

uint16_t StandbyMapper::master_id(uint16_t group) const {
  SharedLock lock(lock_);
  auto it = groups_.find(group);
  return it == groups_.end() ? 0 : it->second.master;
}

uint16_t StandbyMapper::slave_id(uint16_t group) const {
  SharedLock lock(lock_);
  auto it = groups_.find(group);
  return it == groups_.end() ? 0 : it->second.slave;
}

size_t StandbyMapper::GetSize() const {
  SharedLock lock(lock_);
  return groups_.size();
}

bool StandbyMapper::IsChanged() const {
  SharedLock lock(lock_);
  return changed_;
}

// Runs all checks before it changes anything, so a refused call leaves the groups, the flag and
// `out_group` as they were. The checks and the change take the lock separately, so the result of
// the checks holds only while callers serialise their changes.
LormErr StandbyMapper::MapStandby(uint16_t group, uint16_t master, uint16_t standby, bool overwrite,
                                  uint16_t* out_group) {
  // Group 0 asks for a new id and so cannot collide. With `overwrite`, an existing group may get
  // new members, subject to the checks below.
  if (group != 0 && !overwrite) {
    SharedLock lock(lock_);
    if (groups_.count(group) != 0) return LormErr_AlreadyExist;
  }
  if (master == standby) return LormErr_InvalidArgument;
  // Asked while lock_ is free, so the two locks are never nested here. Without an OSD map this
  // check is skipped.
  if (osd_mapper_ && (!osd_mapper_->HasOsd(master) || !osd_mapper_->HasOsd(standby))) return LormErr_UnknownOsd;
  {
    SharedLock lock(lock_);
    auto of_master = FindGroupByMember(groups_, master);
    if (of_master != groups_.end() && of_master->first != group) return LormErr_InUse;
    auto of_standby = FindGroupByMember(groups_, standby);
    // An existing group may swap its members or replace its standby, but not replace its master
    // alone. With group 5 = {1, 2}, mapping 5 to {2, 1} or {1, 3} passes, while {3, 2} gives InUse
    // because 3 is in no group and 2 already is.
    if (of_standby != groups_.end() && (of_standby->first != group || of_master == groups_.end())) {
      return LormErr_InUse;
    }
  }
  ScopedLock lock(lock_);
  if (group == 0) {
    // Picked under the same write lock that inserts the group, so no other call can take the id in
    // between.
    group = GenerateID();
    // Every id is taken: id 0 would name no group.
    if (group == 0) return LormErr_NoSpaceLeft;
  }
  if (out_group) *out_group = group;
  groups_[group] = OsdGroup{master, standby};
  if (pool_store_) {
    // The master alone decides which pool the group is added to.
    std::shared_ptr<Pool> pool = pool_store_->GetPoolByOsdId(master);
    if (pool) {
      (void)pool_store_->AddStandby(group, pool->GetId(), false);
    } else {
      LOG(MIRRORING, FATAL, "Master osd of standby group is not in a pool. group_id={}, master_osd_id={}", group,
          master);
    }
  }
  changed_ = true;
  return LormErr_OK;
}

bool StandbyMapper::UnmapStandby(uint16_t group) {
  ScopedLock lock(lock_);
  if (groups_.erase(group) == 0) return false;
  changed_ = true;
  // Reached only when a group was erased; an unknown id leaves the pool store and the changed flag
  // alone.
  if (pool_store_) pool_store_->RmStandby(group);
  return true;
}

void StandbyMapper::switchover(uint16_t group) {
  ScopedLock lock(lock_);
  auto it = groups_.find(group);
  if (it == groups_.end()) {
    LOG(GENERAL, ERR, "Unknown standby group. group_id={}", group);
    return;
  }
  LOG(GENERAL, WARN, "Switching master and slave osd in standby group. group_id={}", group);
  // Exchanges the roles inside the record, so the group keeps its id: {1, 2} becomes {2, 1}, and a
  // second call turns it back.
  std::swap(it->second.master, it->second.slave);
  changed_ = true;
}

LormErr StandbyMapper::SaveToETCD() {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  // Held until the flag is cleared. A change slipping in after the text is built would otherwise
  // be marked as saved without being in etcd.
  ScopedLock lock(lock_);
  std::string text = serde::ToBuf(StoredMapText::GroupsToText(groups_));
  etcd::Status status = client->Set(etcd_->keys().standby, text, 0);
  if (!status.ok()) {
    LOG(GENERAL, ERR, "Failed to save standby group mappings");
    return status.ToLormErr();
  }
  changed_ = false;
  return LormErr_OK;
}

LormErr StandbyMapper::LoadFromETCD() {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  // Declared before the lock because locals are destroyed in reverse order: the former groups are
  // freed only after the lock is released.
  OsdGroupMap old_groups;
  ScopedLock lock(lock_);
  auto [status, value] = client->Get(etcd_->keys().standby, false);
  if (!status.ok()) return status.ToLormErr();
  if (value.empty()) return LormErr_OK;
  OsdGroupMap groups = StoredMapText::GroupsFromText(StoredMapText::Parse(value), false,
                                                     "Corrupt standby group mappings supplied");
  if (pool_store_ != nullptr) {
    for (const auto& [id, group] : groups) {
      std::shared_ptr<Pool> pool = pool_store_->GetPoolByOsdId(group.master);
      // A group whose master has no pool is not added to the pool store, but it still becomes part
      // of the loaded map.
      if (pool) (void)pool_store_->AddStandby(id, pool->GetId(), true);
    }
  }
  old_groups.swap(groups_);
  groups_.swap(groups);
  changed_ = true;
  return LormErr_OK;
}

LormErr StandbyMapper::SaveSnapshotToETCD(NodeType node_type, const std::string& switched) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr || node_type != NODETYPE_Storage) return LormErr_InternalError;
  ScopedLock lock(lock_);
  // With groups 7 = {1, 2} and 8 = {3, 4} and `switched` "7", the text holds 7 as 2,1 and 8 as
  // 3,4, while groups_ keeps 7 as {1, 2}.
  serde::KeyValueMap text = StoredMapText::SnapshotText(groups_, switched);
  etcd::Status status = client->Set(etcd_->keys().standby_snapshot, serde::ToBuf(text), 0);
  if (!status.ok()) {
    LOG(GENERAL, ERR, "Failed to save mirror group mappings snapshot");
    return status.ToLormErr();
  }
  // Done only after etcd took the text, and read back from that same text, so memory holds what a
  // later load of it would give.
  SyncSnapshotUnlocked(text);
  return LormErr_OK;
}

LormErr StandbyMapper::LoadSnapshotFromETCD(NodeType node_type) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr || node_type != NODETYPE_Storage) return LormErr_InternalError;
  ScopedLock lock(lock_);
  auto [status, value] = client->Get(etcd_->keys().standby_snapshot, false);
  if (!status.ok()) return status.ToLormErr();
  // An empty value keeps the present snapshot instead of clearing it.
  if (!value.empty()) SyncSnapshotUnlocked(StoredMapText::Parse(value));
  return LormErr_OK;
}

void StandbyMapper::SyncSnapshotUnlocked(const std::map<std::string, std::string>& entries) {
  snapshot_ = StoredMapText::SnapshotFromText(entries);
}
