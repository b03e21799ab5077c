/*
 * Keeps the erasure-code groups in groups_, keyed by group id, and answers which group an OSD
 * belongs to and in which role. A list sync or an etcd load replaces the map whole, while mapping,
 * unmapping and switchover edit one group; all of them set changed_, and a successful SaveToETCD
 * clears it. lock_ guards this state, and methods ending in Unlocked expect the caller to hold it.
 * The snapshot, a separate map from group to master, has its own etcd key and never alters
 * groups_.
 */
#include "clustermap/ECMapper.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "clustermap/OsdMapper.h"
#include "clustermap/Pool.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StoredMapText.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "etcd/ETCDClient.h"

namespace ec_mapper {
namespace {

std::string JoinIds(const std::vector<uint16_t>& ids) { return fmt::format("{}", fmt::join(ids, ",")); }

bool Lists(const ECGroup& group, uint16_t osd) {
  return std::find(group.osd_ids.begin(), group.osd_ids.end(), osd) != group.osd_ids.end();
}

}  // namespace
}  // namespace ec_mapper

// osd_mapper may be null; MapECGroup then answers LormErr_InternalError, while the lookups still
// work.
ECMapper::ECMapper(OsdMapper* osd_mapper, EtcdHandle etcd) : etcd_(std::move(etcd)), osd_mapper_(osd_mapper) {}

// Until a pool store is attached, mapping, unmapping and importing skip their pool steps and
// change only groups_.
void ECMapper::AttachPoolStore(PoolStore* pools) {
  ScopedLock lock(lock_);
  pool_store_ = pools;
}

void ECMapper::AttachNodeStore(NodeLookup* nodes) {
  ScopedLock lock(lock_);
  node_store_ = nodes;
}

void ECMapper::SyncECGroupMapFromLists(const std::vector<uint16_t>& ids, const std::vector<ECGroup>& groups) {
  std::vector<uint16_t> switched;
  SyncECGroupMapFromLists(ids, groups, {}, switched);
}

// Replaces the whole map with the given lists and appends to switched each watched OSD that rises
// from member to master of a group. The pool store is not told about the new groups.
void ECMapper::SyncECGroupMapFromLists(const std::vector<uint16_t>& ids, const std::vector<ECGroup>& groups,
                                       std::vector<uint16_t> watched, std::vector<uint16_t>& switched) {
  std::map<uint16_t, ECGroup> fresh;
  // The lists are paired by index, so surplus entries of the longer one are ignored; for a
  // repeated id the last record wins.
  size_t count = std::min(ids.size(), groups.size());
  for (size_t i = 0; i < count; ++i) {
    const ECGroup& group = groups[i];
    fresh[ids[i]] = group;
    LOG(GENERAL, CTX, "DUMP group_id={} info={}", ids[i],
        fmt::format("(mode={}+{} master_osd={} group_osds={})", group.data_count, group.parity_count, group.master,
                    ec_mapper::JoinIds(group.osd_ids)));
    // GetECState still sees the old map here, and it takes lock_ itself, so this must run before
    // the exclusive lock below. Example: if watched OSD 7 was a member of group 3 under master 5
    // and the new record names 7 as master, 7 is appended.
    if (std::find(watched.begin(), watched.end(), group.master) != watched.end() &&
        GetECState(group.master, ids[i]) == ECState_Member) {
      switched.push_back(group.master);
    }
  }
  {
    ScopedLock lock(lock_);
    // The swap leaves the old groups in fresh, which is destroyed after the inner scope has
    // released the lock.
    groups_.swap(fresh);
    changed_ = true;
  }
}

void ECMapper::GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<ECGroup>& groups) const {
  SharedLock lock(lock_);
  GetMappingAsListsUnlocked(ids, groups);
}

// Appends to both lists without clearing them, in ascending id order; equal positions belong
// together if the lists started at equal length.
void ECMapper::GetMappingAsListsUnlocked(std::vector<uint16_t>& ids, std::vector<ECGroup>& groups) const {
  for (const auto& [id, group] : groups_) {
    ids.push_back(id);
    groups.push_back(group);
  }
}

void ECMapper::GetMappingAsLists(std::vector<uint16_t>& ids, std::vector<uint16_t>& data_counts,
                                 std::vector<uint16_t>& parity_counts, std::vector<uint16_t>& masters,
                                 std::vector<std::vector<uint16_t>>& osd_ids) const {
  ScopedLock lock(lock_);
  for (const auto& [id, group] : groups_) {
    ids.push_back(id);
    data_counts.push_back(group.data_count);
    parity_counts.push_back(group.parity_count);
    masters.push_back(group.master);
    osd_ids.push_back(group.osd_ids);
  }
}

// Groups the ids by their layout: if groups 1 and 3 are both 4+2, the key "4,2" holds 1 and 3.
// Earlier content of patterns is dropped.
void ECMapper::ExportToPatternMap(std::map<std::string, std::vector<uint16_t>>& patterns) const {
  SharedLock lock(lock_);
  patterns.clear();
  for (const auto& [id, group] : groups_) {
    patterns[fmt::format("{},{}", group.data_count, group.parity_count)].push_back(id);
  }
}

void ECMapper::GetECGroupIDs(uint16_t data_count, uint16_t parity_count, std::vector<uint16_t>& ids) const {
  SharedLock lock(lock_);
  for (const auto& [id, group] : groups_) {
    if (group.data_count == data_count && group.parity_count == parity_count) ids.push_back(id);
  }
}

size_t ECMapper::GetSize() const {
  SharedLock lock(lock_);
  return groups_.size();
}

ECGroup ECMapper::GetECGroupByID(uint16_t group) const {
  SharedLock lock(lock_);
  auto it = groups_.find(group);
  // An unknown id yields a default record with zero counts and no OSDs, not an error.
  return it == groups_.end() ? ECGroup{} : it->second;
}

// Scans in ascending id order and stops at the first group that names the OSD, so the cost grows
// with the number of groups. The master role is tested first because a master normally stands in
// osd_ids too and would otherwise count as a member.
ECState ECMapper::GetECStateUnlocked(uint16_t osd, uint16_t* group) const {
  for (const auto& [id, record] : groups_) {
    ECState state =
        record.master == osd ? ECState_Master : (ec_mapper::Lists(record, osd) ? ECState_Member : ECState_None);
    if (state != ECState_None) {
      if (group) *group = id;
      return state;
    }
  }
  // Group 0 stands for "in no group", which is why 0 is not handed out as an id.
  if (group) *group = 0;
  return ECState_None;
}

ECState ECMapper::GetECState(uint16_t osd, uint16_t* group) const {
  SharedLock lock(lock_);
  return GetECStateUnlocked(osd, group);
}

bool ECMapper::IsECOsd(uint16_t osd) const { return GetECState(osd) != ECState_None; }

uint16_t ECMapper::GetECGroupID(uint16_t osd, ECState* state) const {
  uint16_t group = 0;
  ECState found = GetECState(osd, &group);
  if (state) *state = found;
  return group;
}

// Looks at the one given group only, unlike the overload that searches them all.
ECState ECMapper::GetECState(uint16_t osd, uint16_t group) const {
  SharedLock lock(lock_);
  auto it = groups_.find(group);
  if (it == groups_.end()) return ECState_None;
  if (it->second.master == osd) return ECState_Master;
  return ec_mapper::Lists(it->second, osd) ? ECState_Member : ECState_None;
}

uint16_t ECMapper::group_id(uint16_t osd, bool* is_master) const {
  uint16_t group = 0;
  ECState state = GetECState(osd, &group);
  if (is_master) *is_master = state == ECState_Master;
  return group;
}

// Matches the listed OSD ids only, not the master field; the returned list includes the OSD
// itself.
std::vector<uint16_t> ECMapper::GetECGroupOsdIDs(uint16_t osd) const {
  SharedLock lock(lock_);
  for (const auto& [id, group] : groups_) {
    if (ec_mapper::Lists(group, osd)) return group.osd_ids;
  }
  return {};
}

std::vector<uint16_t> ECMapper::peer_osd_ids(uint16_t osd, bool* is_master) const {
  SharedLock lock(lock_);
  return GetPeerOsdIDsUnlocked(osd, is_master);
}

std::vector<uint16_t> ECMapper::GetPeerOsdIDsUnlocked(uint16_t osd, bool* is_master) const {
  for (const auto& [id, group] : groups_) {
    auto it = std::find(group.osd_ids.begin(), group.osd_ids.end(), osd);
    if (it == group.osd_ids.end()) continue;
    std::vector<uint16_t> peers = group.osd_ids;
    // The iterator belongs to the stored vector, so its offset is applied to the copy; the stored
    // group keeps its full list.
    peers.erase(peers.begin() + (it - group.osd_ids.begin()));
    if (is_master) *is_master = group.master == osd;
    return peers;
  }
  if (is_master) *is_master = false;
  return {};
}

// Creates a group, or replaces one when overwrite is set; group 0 asks for a generated id. The
// arguments are checked before anything is stored, and out_group is written only once an id is
// settled.
LormErr ECMapper::MapECGroup(uint16_t group, uint16_t data_count, uint16_t parity_count, uint16_t master,
                             const std::vector<uint16_t>& osd_ids, bool overwrite, uint16_t* out_group) {
  if (group != 0 && !overwrite) {
    SharedLock lock(lock_);
    if (groups_.count(group) != 0) return LormErr_AlreadyExist;
  }
  if (std::find(osd_ids.begin(), osd_ids.end(), master) == osd_ids.end()) return LormErr_InvalidArgument;
  // The list must match the layout exactly: 4 data and 2 parity need 6 ids.
  if (osd_ids.size() != uint32_t{data_count} + parity_count) return LormErr_InvalidArgument;
  if (!osd_mapper_) return LormErr_InternalError;
  for (uint16_t osd : osd_ids) {
    if (!osd_mapper_->HasOsd(osd)) return LormErr_UnknownOsd;
    // GetECGroupID takes lock_ itself, so the exclusive lock is taken only after this loop. An OSD
    // already held by the same group passes, which lets an overwrite keep its OSDs.
    uint16_t held_by = GetECGroupID(osd);
    if (held_by != 0 && held_by != group) return LormErr_InUse;
  }
  ScopedLock lock(lock_);
  if (group == 0) {
    group = GenerateID();
    // Every id is taken: id 0 would name no group.
    if (group == 0) return LormErr_NoSpaceLeft;
  }
  if (out_group) *out_group = group;
  groups_[group] = ECGroup{data_count, parity_count, master, osd_ids};
  if (pool_store_) {
    // The group joins the pool of its master OSD. Without such a pool the problem is logged, but
    // the group stays mapped and the call succeeds.
    std::shared_ptr<Pool> pool = pool_store_->GetPoolByOsdId(master);
    if (pool) {
      (void)pool_store_->AddECGroup(group, pool->GetId(), false);
    } else {
      LOG(MIRRORING, FATAL, "Master osd of mirror group is not in a pool, group_id={}, master_osd_id={}", group,
          master);
    }
  }
  changed_ = true;
  return LormErr_OK;
}

bool ECMapper::UnmapECGroup(uint16_t group) {
  ScopedLock lock(lock_);
  // An unknown id returns before changed_ is set, so it causes no needless save.
  if (groups_.erase(group) == 0) return false;
  changed_ = true;
  if (pool_store_) pool_store_->RmECGroup(group);
  return true;
}

void ECMapper::switchover(uint16_t group, uint16_t new_master) {
  ScopedLock lock(lock_);
  auto it = groups_.find(group);
  if (it == groups_.end()) {
    LOG(STATES, ERR, "Unknown ec group. group_id={}", group);
    return;
  }
  uint16_t old_master = it->second.master;
  // Only the master field changes; the OSD list and its order stay as they are.
  it->second.master = new_master;
  LOG(STATES, INFO, "Switching ec group. group_id={}, new_master={} old_master={}", group, new_master, old_master);
  changed_ = true;
}

bool ECMapper::IsChanged() const {
  SharedLock lock(lock_);
  return changed_;
}

// Writes ids and counts in hexadecimal, the form ReadStoredEntry expects; the snapshot uses
// decimal instead.
void ECMapper::ExportToStringMapUnlocked(std::map<std::string, std::string>& text) const {
  for (const auto& [id, group] : groups_) {
    // The master ends with a comma and every OSD id starts with one, so the
    // first OSD id stands behind two commas; readers drop empty pieces.
    std::string value = StringTk::UIntToHexStr(group.data_count) + "," + StringTk::UIntToHexStr(group.parity_count) +
                        "," + StringTk::UIntToHexStr(group.master) + ",";
    for (uint16_t osd : group.osd_ids) value += "," + StringTk::UInt16ToHexStr(osd);
    text[StringTk::UIntToHexStr(id)] = std::move(value);
  }
}

namespace ec_mapper {
namespace {

// One stored EC entry; false when the id, a count, the master or one of the
// counted OSD ids does not read, or fewer OSD ids than the counts stand in
// it. OSD ids beyond the counts are ignored.
bool ReadStoredEntry(const std::string& key, const std::string& value, uint16_t* id, ECGroup* group) {
  if (!StoredMapText::ReadHexId(key, id)) return false;
  std::vector<std::string> pieces;
  StringTk::explode(value, ',', &pieces);
  if (pieces.size() < 3) return false;
  uint32_t data = 0;
  uint32_t parity = 0;
  // Filled separately so that a failure halfway leaves *group untouched.
  ECGroup read;
  if (!StoredMapText::ReadHex(pieces[0], 0xFFFF, &data) || !StoredMapText::ReadHex(pieces[1], 0xFFFF, &parity) ||
      !StoredMapText::ReadHexId(pieces[2], &read.master)) {
    return false;
  }
  read.data_count = static_cast<uint16_t>(data);
  read.parity_count = static_cast<uint16_t>(parity);
  size_t count = size_t{data} + parity;
  // The first three pieces are the counts and the master. For "2,1,1,,1,2,3" the empty piece is
  // dropped, 6 remain, and 6 - 3 covers the 2 + 1 OSD ids needed.
  if (pieces.size() - 3 < count) return false;
  for (size_t i = 0; i < count; ++i) {
    uint16_t osd = 0;
    if (!StoredMapText::ReadHexId(pieces[3 + i], &osd)) return false;
    read.osd_ids.push_back(osd);
  }
  *group = std::move(read);
  return true;
}

}  // namespace
}  // namespace ec_mapper

// Replaces the whole map with the readable entries; a corrupt entry is logged and skipped without
// failing the rest.
void ECMapper::ImportFromStringMapUnlocked(const std::map<std::string, std::string>& text) {
  std::map<uint16_t, ECGroup> groups;
  for (const auto& [key, value] : text) {
    uint16_t id = 0;
    ECGroup group;
    if (!ec_mapper::ReadStoredEntry(key, value, &id, &group)) {
      LOG(GENERAL, ERR, "Corrupt importMap supplied");
      continue;
    }
    if (pool_store_ != nullptr) {
      std::shared_ptr<Pool> pool = pool_store_->GetPoolByOsdId(group.master);
      // The pool store's result is ignored, and a group whose master has no pool is still loaded.
      if (pool) (void)pool_store_->AddECGroup(id, pool->GetId(), true);
    }
    groups[id] = std::move(group);
  }
  groups_.swap(groups);
}

LormErr ECMapper::SaveToETCD() {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  // Held across the etcd write so that no change can slip in between the export and clearing
  // changed_, which would leave it unsaved. Other users of the map wait meanwhile.
  ScopedLock lock(lock_);
  serde::KeyValueMap text;
  ExportToStringMapUnlocked(text);
  etcd::Status status = client->Set(etcd_->keys().ec_map, serde::ToBuf(text), 0);
  if (!status.ok()) {
    LOG(GENERAL, ERR, "Failed to save oss ec group mappings, err={}", status.ToString());
    return status.ToLormErr();
  }
  changed_ = false;
  return LormErr_OK;
}

LormErr ECMapper::LoadFromETCD() {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  ScopedLock lock(lock_);
  auto [status, value] = client->Get(etcd_->keys().ec_map, false);
  if (!status.ok()) return status.ToLormErr();
  // Nothing stored yet counts as success and leaves the current groups and changed_ alone.
  if (value.empty()) return LormErr_OK;
  ImportFromStringMapUnlocked(StoredMapText::Parse(value));
  changed_ = true;
  return LormErr_OK;
}

// Stores the master of every group, with the requested switches applied to the snapshot only.
// switches is a comma-separated list of group:osd pairs; "3:12" records OSD 12 as master of group
// 3 if that group lists it. Invalid pairs are logged and skipped.
LormErr ECMapper::SaveSnapshotToETCD(NodeType node_type, const std::string& switches) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr || node_type != NODETYPE_Storage) return LormErr_InternalError;
  std::vector<std::string> pieces;
  StringTk::explode(switches, ',', &pieces);
  ScopedLock lock(lock_);
  std::map<uint16_t, uint16_t> new_masters;
  for (const std::string& piece : pieces) {
    size_t colon = piece.find(':');
    if (colon == std::string::npos) {
      LOG(GENERAL, INFO, "Invalid arg. switch={}", piece);
      continue;
    }
    auto group_id = static_cast<uint16_t>(StringTk::StrToUInt(piece.substr(0, colon)));
    auto osd = static_cast<uint16_t>(StringTk::StrToUInt(piece.substr(colon + 1)));
    auto it = groups_.find(group_id);
    if (it == groups_.end() ||
        std::find(it->second.osd_ids.begin(), it->second.osd_ids.end(), osd) == it->second.osd_ids.end()) {
      LOG(GENERAL, INFO, "Ignore invalid. switch={}", piece);
      continue;
    }
    // When a group is named twice, the last valid pair wins.
    new_masters[group_id] = osd;
  }
  serde::KeyValueMap text;
  for (const auto& [id, group] : groups_) {
    uint16_t master = group.master;
    auto it = new_masters.find(id);
    if (it != new_masters.end()) {
      master = it->second;
      LOG(GENERAL, INFO, "Switching group: {} into snapshot, (master: {}=>{})", id, group.master, master);
    } else {
      LOG(GENERAL, DBG, "Save group: {} into snapshot, (master: {})", id, master);
    }
    text[std::to_string(id)] = std::to_string(master);
  }
  etcd::Status status = client->Set(etcd_->keys().ec_snapshot, serde::ToBuf(text), 0);
  if (!status.ok()) {
    LOG(GENERAL, ERR, "Failed to save mirror group mappings snapshot");
    return status.ToLormErr();
  }
  // The copy in memory follows only after etcd has accepted the text, so a failed save leaves the
  // previous snapshot in place.
  SyncSnapshotUnlocked(text);
  return LormErr_OK;
}

LormErr ECMapper::LoadSnapshotFromETCD(NodeType node_type) {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr || node_type != NODETYPE_Storage) return LormErr_InternalError;
  ScopedLock lock(lock_);
  auto [status, value] = client->Get(etcd_->keys().ec_snapshot, false);
  if (!status.ok()) return status.ToLormErr();
  // An empty value keeps the snapshot already in memory.
  if (!value.empty()) SyncSnapshotUnlocked(StoredMapText::Parse(value));
  return LormErr_OK;
}

// Rebuilds the snapshot from decimal text; entries whose group or master does not read are logged
// and left out.
void ECMapper::SyncSnapshotUnlocked(const std::map<std::string, std::string>& entries) {
  snapshot_.clear();
  for (const auto& [key, value] : entries) {
    uint16_t group = 0;
    uint16_t master = 0;
    if (!StoredMapText::ReadDecId(key, &group) || !StoredMapText::ReadDecId(value, &master)) {
      LOG(GENERAL, ERR, "Corrupt ec group snapshot entry supplied. key={}", key);
      continue;
    }
    snapshot_[group] = master;
  }
}

// Returns a copy, so the caller can use it without holding lock_.
std::map<uint16_t, uint16_t> ECMapper::GetSnapshot() const {
  SharedLock lock(lock_);
  return snapshot_;
}
