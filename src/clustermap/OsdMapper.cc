/*
 * Holds the OSD-to-node map in memory, passes changes on to the attached stores, and saves the map
 * to etcd and loads it back. Single changes come through MapOsd and the two unmap calls, whole
 * maps through SyncOsdsFromLists or LoadFromETCD. The stores are called with the map lock held, so
 * they must not call back into this object. Edits and list syncs raise the changed flag, and a
 * successful SaveToETCD lowers it.
 */
#include "clustermap/OsdMapper.h"

#include "clustermap/ExceededQuotaPerOsd.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StoredMapText.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "etcd/ETCDClient.h"

// Only the pointer is set here and in the other two attach calls: OSDs mapped earlier are not
// offered to the new store, so attach before the map is filled. The store has to outlive its use
// here.
void OsdMapper::AttachStateStore(OsdStateStore* store) {
  ScopedLock lock(lock_);
  state_store_ = store;
}

void OsdMapper::AttachPoolStore(PoolStore* store) {
  ScopedLock lock(lock_);
  pool_store_ = store;
}

void OsdMapper::AttachExceededQuotaStores(ExceededQuotaPerOsd* stores) {
  ScopedLock lock(lock_);
  quota_stores_ = stores;
}

std::pair<LormErr, bool> OsdMapper::MapOsd(uint16_t osd_id, uint32_t node_id, uint16_t pool_id, bool* existed) {
  ScopedLock lock(lock_);
  auto [it, inserted] = osds_.insert_or_assign(osd_id, node_id);
  // With OSD 5 on node 10, a call with node 20 moves 5 to 20 and returns (OK, false). The pool id
  // is not looked at, and the flag is raised even when the node is the same.
  if (!inserted) {
    if (existed) *existed = true;
    changed_ = true;
    return {LormErr_OK, false};
  }
  if (existed) *existed = false;
  // The pool registry goes first because its answer can refuse the OSD. Undoing a refusal then
  // takes no more than erasing the map entry, as the other stores have not been told yet.
  if (pool_store_) {
    LormErr err = pool_store_->AddOsd(osd_id, node_id, pool_id, true);
    if (err != LormErr_OK) {
      osds_.erase(it);
      return {err, false};
    }
  }
  if (state_store_) {
    CombinedOsdState state;
    state.reach_state = OsdReachState_Pend;
    state_store_->AddIfNotExists(osd_id, state);
  }
  if (quota_stores_) quota_stores_->add(osd_id, false);
  changed_ = true;
  return {LormErr_OK, true};
}

void OsdMapper::RemoveFromStoresUnlocked(uint16_t osd_id) {
  if (pool_store_) pool_store_->RmOsd(osd_id);
  if (state_store_) state_store_->RmOsd(osd_id);
  if (quota_stores_) quota_stores_->remove(osd_id);
}

bool OsdMapper::UnmapOsd(uint16_t osd_id) {
  ScopedLock lock(lock_);
  // An unmapped OSD ends here, with no store called and the flag untouched.
  if (osds_.erase(osd_id) == 0) return false;
  RemoveFromStoresUnlocked(osd_id);
  changed_ = true;
  return true;
}

bool OsdMapper::UnmapByNodeID(uint32_t node_id) {
  ScopedLock lock(lock_);
  bool removed = false;
  for (auto it = osds_.begin(); it != osds_.end();) {
    if (it->second != node_id) {
      ++it;
      continue;
    }
    // The id is copied out first, since erasing invalidates the iterator it is read from.
    uint16_t osd_id = it->first;
    it = osds_.erase(it);
    RemoveFromStoresUnlocked(osd_id);
    changed_ = true;
    removed = true;
  }
  return removed;
}

void OsdMapper::SyncOsdsFromLists(const std::vector<uint16_t>& osd_ids, const std::vector<uint32_t>& node_ids) {
  if (osd_ids.size() != node_ids.size()) {
    LOG(S3, ERR, "osd_id_size={}, node_id_size={}", osd_ids.size(), node_ids.size());
  }
  std::map<uint16_t, uint32_t> fresh;
  size_t pairs = std::min(osd_ids.size(), node_ids.size());
  // OSDs {1, 2, 2} with nodes {10, 11, 12} give 1 on 10 and 2 on 12. Entries past the end of the
  // shorter list are dropped.
  for (size_t i = 0; i < pairs; ++i) fresh[osd_ids[i]] = node_ids[i];
  {
    SharedLock lock(lock_);
    if (fresh == osds_) return;
  }
  {
    // The map may have changed since the shared lock was released; the swap replaces whatever it
    // holds by now.
    ScopedLock lock(lock_);
    osds_.swap(fresh);
    changed_ = true;
  }
  fresh.clear();  // the old map, freed outside the write lock
  SharedLock lock(lock_);
  for (const auto& [osd_id, node_id] : osds_) {
    // The default state is down/clean. It reaches only OSDs new to the state store, because
    // AddIfNotExists leaves a known state alone.
    if (state_store_) state_store_->AddIfNotExists(osd_id, CombinedOsdState{});
    if (quota_stores_) quota_stores_->add(osd_id, true);
  }
}

void OsdMapper::GetMapping(std::map<uint16_t, uint32_t>& out) const {
  SharedLock lock(lock_);
  out = osds_;
}

void OsdMapper::GetMappingAsLists(std::vector<uint16_t>& osd_ids, std::vector<uint32_t>& node_ids) const {
  SharedLock lock(lock_);
  for (const auto& [osd_id, node_id] : osds_) {
    osd_ids.push_back(osd_id);
    node_ids.push_back(node_id);
  }
}

void OsdMapper::GetOsdsByNode(uint32_t node_id, std::vector<uint16_t>& osd_ids) const {
  SharedLock lock(lock_);
  for (const auto& [osd_id, owner] : osds_) {
    if (owner == node_id) osd_ids.push_back(osd_id);
  }
}

uint32_t OsdMapper::GetNodeID(uint16_t osd_id) const {
  SharedLock lock(lock_);
  auto it = osds_.find(osd_id);
  return it == osds_.end() ? 0 : it->second;
}

bool OsdMapper::HasOsd(uint16_t osd_id) const {
  SharedLock lock(lock_);
  return osds_.count(osd_id) != 0;
}

size_t OsdMapper::GetSize() const {
  SharedLock lock(lock_);
  return osds_.size();
}

LormErr OsdMapper::SaveToETCD() {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  // The write lock spans building the text, the etcd call and clearing the flag. Otherwise an OSD
  // mapped in between would be missing from the saved text while the flag said nothing was left to
  // save.
  ScopedLock lock(lock_);
  serde::KeyValueMap text;
  for (const auto& [osd_id, node_id] : osds_) text[StringTk::UIntToHexStr(osd_id)] = StringTk::UIntToHexStr(node_id);
  etcd::Status status = client->Set(etcd_->keys().osd_map, serde::ToBuf(text), 0);
  if (!status.ok()) {
    LOG(GENERAL, WARN, "Failed to save osd mappings");
    return status.ToLormErr();
  }
  changed_ = false;
  return LormErr_OK;
}

LormErr OsdMapper::LoadFromETCD() {
  etcd::ETCDClient* client = StoredMapText::ClientOf(etcd_);
  if (client == nullptr) return LormErr_InternalError;
  const etcd::ETCDClient::Keys& keys = etcd_->keys();
  std::map<uint16_t, uint32_t> fresh;
  // Taken before the read, so that no edit can land between fetching the stored map and swapping
  // it in, where it would be lost.
  ScopedLock lock(lock_);
  auto [status, value] = StoredMapText::GetMovingFormer(*client, keys.osd_map, keys.former_osd_map);
  if (!status.ok()) return status.ToLormErr();
  if (value.empty()) {
    LOG(GENERAL, WARN, "Found empty osd map file");
    return LormErr_OK;
  }
  for (const auto& [key, node_text] : StoredMapText::Parse(value)) {
    uint16_t osd_id = 0;
    uint32_t node_id = 0;
    // Node id 0 counts as corrupt because GetNodeID answers 0 for an unmapped OSD.
    if (!StoredMapText::ReadHexId(key, &osd_id) || !StoredMapText::ReadHex(node_text, 0xFFFFFFFF, &node_id) ||
        node_id == 0) {
      LOG(GENERAL, WARN, "Skipping corrupt osd map line. line={}={}", key, node_text);
      continue;
    }
    fresh[osd_id] = node_id;
  }
  osds_.swap(fresh);
  for (const auto& [osd_id, node_id] : osds_) {
    if (state_store_) {
      // States already in the store win. Fill it before this load if stored consistency states are
      // to count, as an unknown OSD is entered as clean.
      if (!state_store_->GetStateInfo(osd_id)) {
        CombinedOsdState state;
        state.reach_state = OsdReachState_Pend;
        state.consistency_state = OsdConsistencyState_Clean;
        LOG(GENERAL, WARN, "Failed to find osd in osd_state, consistency state is lost. osd={}", osd_id);
        LOG(GENERAL, WARN, "Adding default state. osd={}, state={}", osd_id, OsdStateStore::StateToStr(state));
        state_store_->AddIfNotExists(osd_id, state);
      }
      if (quota_stores_) quota_stores_->add(osd_id, true);
    }
    // The result is dropped: unlike in MapOsd, a refusal by the pool registry leaves the OSD
    // mapped.
    if (pool_store_) (void)pool_store_->AddOsd(osd_id, node_id, PoolStore::DEFAULT_POOL_ID, true);
  }
  return LormErr_OK;
}
