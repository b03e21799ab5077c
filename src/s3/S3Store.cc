#include "s3/S3Store.h"

#include <mutex>
#include <utility>

#include "common/toolkit/Log.h"

namespace {

// The helpers below work on a tiering or a link map under its lock, which
// the caller holds (shared for CopyOut, exclusive for the marks).

// A copy of the record without its exec-now flag; false when absent.
template <typename Map, typename Record>
bool CopyOut(const Map& map, uint32_t id, Record& out) {
  auto found = map.find(id);
  if (found == map.end()) return false;
  out = found->second;
  out.store_mark = false;
  return true;
}

// Raises the record's exec-now flag; whether the record exists.
template <typename Map>
bool RaiseMark(Map& map, uint32_t id) {
  auto found = map.find(id);
  if (found == map.end()) return false;
  found->second.store_mark = true;
  return true;
}

// Reads and clears the record's exec-now flag; false when absent.
template <typename Map>
bool TakeMark(Map& map, uint32_t id) {
  auto found = map.find(id);
  return found != map.end() && std::exchange(found->second.store_mark, false);
}

}  // namespace

void S3Store::SyncS3InfoFromList(const std::list<uint32_t>& bucket_ids, const std::list<S3BucketCfg>& bucket_cfgs,
                                 const std::list<uint32_t>& tiering_ids, const std::list<S3TieringCfg>& tiering_cfgs,
                                 const std::list<S3LinkCfg>& link_cfgs, S3InfoForm form) {
  // A short form says nothing of buckets and links: its empty lists must not
  // clear them.
  const bool full = form == S3InfoForm::kFull;
  BucketMap new_buckets;
  if (full && bucket_ids.empty() && bucket_cfgs.empty()) {
    BucketMap old;
    std::unique_lock<std::shared_mutex> lock(bucket_lock_);
    old.swap(buckets_);
  } else if (full && bucket_ids.size() == bucket_cfgs.size()) {
    auto cfg = bucket_cfgs.begin();
    for (uint32_t id : bucket_ids) {
      LOG(S3, DBG, "bcfg={}", cfg->ToStr());
      new_buckets[id] = *cfg++;
    }
  }

  // Lists of different lengths carry no usable information: nothing is
  // replaced, and buckets whose states the tierings would set are dropped.
  bool store_buckets = true;
  if (tiering_ids.empty() && tiering_cfgs.empty()) {
    TieringMap old;
    std::unique_lock<std::shared_mutex> lock(tiering_lock_);
    old.swap(tierings_);
  } else if (tiering_ids.size() != tiering_cfgs.size()) {
    store_buckets = false;
  } else {
    TieringMap new_tierings;
    auto cfg = tiering_cfgs.begin();
    for (uint32_t id : tiering_ids) {
      S3TieringCfg& stored = new_tierings[id];
      stored = *cfg++;
      stored.store_mark = false;
    }
    for (const S3TieringCfg& tiering : tiering_cfgs) {
      if (new_buckets.empty()) break;
      if (tiering.buckets.backup_bucket_id == 0 || tiering.buckets.bucket_id == 0) continue;
      auto bucket = new_buckets.find(tiering.buckets.bucket_id);
      if (bucket != new_buckets.end()) bucket->second.state = tiering.buckets.bucket_state;
    }
    {
      std::unique_lock<std::shared_mutex> lock(tiering_lock_);
      for (auto& [id, old] : tierings_) {
        auto now = new_tierings.find(id);
        if (now != new_tierings.end() && std::exchange(old.store_mark, false)) now->second.store_mark = true;
      }
      tierings_.swap(new_tierings);
    }
  }

  if (store_buckets && !new_buckets.empty()) {
    std::unique_lock<std::shared_mutex> lock(bucket_lock_);
    buckets_.swap(new_buckets);
    for (const auto& [id, cfg] : buckets_) LOG(S3, DBG, "bcfg={}", cfg.ToStr());
  }

  if (!full) return;
  std::unique_lock<std::shared_mutex> lock(link_lock_);
  LinkMap new_links;
  for (const S3LinkCfg& link : link_cfgs) {
    auto [it, added] = new_links.emplace(link.link_id, link);
    if (added) it->second.store_mark = false;
  }
  links_.swap(new_links);
}

S3BucketCfg S3Store::GetS3BucketCfg(uint32_t bucket_id) const {
  {
    std::shared_lock<std::shared_mutex> lock(bucket_lock_);
    auto found = buckets_.find(bucket_id);
    if (found != buckets_.end()) return found->second;
  }
  LOG(S3, WARN, "Absent bucket cfg for id={}", bucket_id);
  return S3BucketCfg();
}

bool S3Store::ListS3BucketCfg(std::list<S3BucketCfg>& out) const {
  std::shared_lock<std::shared_mutex> lock(bucket_lock_);
  for (const auto& [id, cfg] : buckets_) out.push_back(cfg);
  return true;
}

void S3Store::GetS3BucketCfgAsList(std::list<uint32_t>& ids, std::list<S3BucketCfg>& cfgs) const {
  std::shared_lock<std::shared_mutex> lock(bucket_lock_);
  for (const auto& [id, cfg] : buckets_) {
    ids.push_back(id);
    cfgs.push_back(cfg);
  }
}

bool S3Store::checkS3BucketCfg(uint32_t bucket_id) const {
  if (bucket_id == 0) return false;
  std::shared_lock<std::shared_mutex> lock(bucket_lock_);
  return buckets_.count(bucket_id) != 0;
}

bool S3Store::GetS3TieringCfg(uint32_t tiering_id, S3TieringCfg& out) const {
  std::shared_lock<std::shared_mutex> lock(tiering_lock_);
  return CopyOut(tierings_, tiering_id, out);
}

bool S3Store::SetExecNowByTieringID(uint32_t tiering_id, uint32_t /*unused*/) {
  std::unique_lock<std::shared_mutex> lock(tiering_lock_);
  return RaiseMark(tierings_, tiering_id);
}

bool S3Store::GetAndResetExecNowByTieringID(uint32_t tiering_id) {
  std::unique_lock<std::shared_mutex> lock(tiering_lock_);
  return TakeMark(tierings_, tiering_id);
}

bool S3Store::GetS3LinkCfg(uint32_t link_id, S3LinkCfg& out) const {
  std::shared_lock<std::shared_mutex> lock(link_lock_);
  return CopyOut(links_, link_id, out);
}

bool S3Store::SetExecNowByS3LinkID(uint32_t link_id) {
  std::unique_lock<std::shared_mutex> lock(link_lock_);
  return RaiseMark(links_, link_id);
}

bool S3Store::GetAndResetExecNowByS3LinkId(uint32_t link_id) {
  std::unique_lock<std::shared_mutex> lock(link_lock_);
  return TakeMark(links_, link_id);
}
