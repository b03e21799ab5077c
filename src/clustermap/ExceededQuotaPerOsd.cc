/*
 * Hands out one shared quota store per OSD id: add() makes or finds it, get() only finds it, and
 * remove() drops just the map's own reference.
 */
#include "clustermap/ExceededQuotaPerOsd.h"

#include "common/toolkit/Log.h"

std::shared_ptr<ExceededQuotaStore> ExceededQuotaPerOsd::add(uint16_t osd_id, bool quiet) {
  auto fresh = std::make_shared<ExceededQuotaStore>();
  std::shared_ptr<ExceededQuotaStore> held;
  bool existed;
  {
    ScopedLock lock(lock_);
    // try_emplace leaves a present store alone, so `fresh` is then discarded and `held` is the
    // first one.
    auto [it, inserted] = stores_.try_emplace(osd_id, fresh);
    existed = !inserted;
    held = it->second;
  }
  if (existed && !quiet) LOG(QUOTA, INFO, "Tried to add exceeded quota store, which already exists.osd_id={}", osd_id);
  return held;
}

void ExceededQuotaPerOsd::remove(uint16_t osd_id) {
  ScopedLock lock(lock_);
  stores_.erase(osd_id);
}

std::shared_ptr<ExceededQuotaStore> ExceededQuotaPerOsd::get(uint16_t osd_id) const {
  SharedLock lock(lock_);
  auto it = stores_.find(osd_id);
  return it == stores_.end() ? nullptr : it->second;
}
