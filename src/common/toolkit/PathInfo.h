// PathInfo: where an entry's chunk files live, as the entry-information
// answer carries it: a number rendered as the first level of the chunk path
// and the entry id of the directory that holds the chunk files.
//
// Threading: a plain record.
#pragma once

#include <cstdint>
#include <string>

struct PathInfo {
  uint32_t id = 0;
  std::string parent_entry_id;
};
