// ProjectQuotaInfoConfig: the record of one project-quota request as the
// quota works carry it from the checks to the record writes and the
// project-id walk. Each work fills the fields it needs.
//
// Threading: a plain value; the walk's setter threads only read it while
// the walker does not change it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "net/messages/records/EntryInfo.h"

struct ProjectQuotaInfoConfig {
  // The quota directory's identity; the add/update work leaves it empty.
  EntryInfo entry;
  // Absolute and normalised: "/" first, no runs of "/", no trailing "/".
  std::string path;
  // Bytes; 0 = none.
  int64_t space_limit = 0;
  // 0 = none.
  int64_t inode_limit = 0;
  // 1 when this request carries a space limit to store.
  uint8_t space_limit_set = 0;
  // 1 when this request carries limits at all (not a continue).
  uint8_t inode_limit_set = 0;
  // The quota directory's entry id text.
  std::string eid;
  uint8_t recursive = 0;
  uint8_t project_continue = 0;
  // Copied into every project-id request.
  uint8_t ignore_existing = 0;
  // Quota directories strictly below this one; the walk does not enter them.
  std::set<std::string> sub_quota_paths;
};
