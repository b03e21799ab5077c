// QosInfoConfig: the QoS record a limit work carries -- the directory's
// entry, the seven limits in the order the management node keeps them, the
// prepared path, which entries a list or delete addresses, and the entry id
// in the numeric form the QoS messages carry it (EntryIdInfo).
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <string>

#include "namespace/EntryIdInfo.h"
#include "net/messages/records/EntryInfo.h"

struct QosInfoConfig {
  // query_type values.
  static constexpr int32_t kQueryByEntryId = 0;
  // Every entry (list), or a recursive delete.
  static constexpr int32_t kQueryAll = 1;
  // The directory named by its path alone (a forced delete).
  static constexpr int32_t kQueryByPath = 2;

  EntryInfo entry;
  uint64_t rbps = 0;
  uint64_t wbps = 0;
  uint64_t tbps = 0;
  uint64_t riops = 0;
  uint64_t wiops = 0;
  uint64_t tiops = 0;
  uint64_t mops = 0;
  std::string path;
  int32_t query_type = kQueryByEntryId;
  std::string eid;
};
