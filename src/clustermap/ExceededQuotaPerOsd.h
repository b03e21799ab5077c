// ExceededQuotaPerOsd: one ExceededQuotaStore per OSD, kept in step with the
// OSD map when attached to it.
//
// Threading: any thread; one read/write lock guards the map. A store handed
// out stays alive with its holder after remove().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/threading/Mutex.h"

// The exceeded quotas of one OSD: user and group ids over their size and
// their inode limit. Filled and read by the quota code.
struct ExceededQuotaStore {
  std::set<uint32_t> users_over_size;
  std::set<uint32_t> groups_over_size;
  std::set<uint32_t> users_over_inodes;
  std::set<uint32_t> groups_over_inodes;
};

class ExceededQuotaPerOsd {
 public:
  // The OSD's store, made when it has none; a second add keeps the first
  // store and, unless `quiet`, logs that it existed.
  std::shared_ptr<ExceededQuotaStore> add(uint16_t osd_id, bool quiet);
  void remove(uint16_t osd_id);
  // The OSD's store, or empty.
  std::shared_ptr<ExceededQuotaStore> get(uint16_t osd_id) const;

 private:
  mutable SharedMutex lock_;
  std::map<uint16_t, std::shared_ptr<ExceededQuotaStore>> stores_ GUARDED_BY(lock_);
};
