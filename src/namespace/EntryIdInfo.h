// EntryIdInfo: the numeric form of an entry id, by which the management
// server keys its per-directory records (QoS limits, project quotas). An
// entry id is hexadecimal text: a counter, then four digits of the node id,
// then eight digits of time.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <string>

struct EntryIdInfo {
  uint32_t cnt = 0;
  uint32_t time = 0;
  uint32_t nid = 0;

  // The parts of `entry_id`; all 0 when it has 12 characters or fewer (no
  // counter part) or a part is not hexadecimal.
  static EntryIdInfo FromEntryId(const std::string& entry_id);
  // The text form rebuilt: cnt, nid in four digits, time, upper-case.
  std::string ToEntryId() const;
  // "(cnt={} time={} nid={})".
  std::string str() const;

  bool operator==(const EntryIdInfo& other) const = default;
};
