// Sample records of the namespace query tests and their wire bytes as hex.
#pragma once

#include <memory>
#include <string>

#include "clustermap/StripePattern.h"
#include "common/toolkit/PathInfo.h"
#include "net/messages/records/EntryInfo.h"

namespace nsquery_samples {

inline EntryInfo Entry() {
  EntryInfo info;
  info.owner_id = 0x0102;
  info.parent_entry_id = "root";
  info.entry_id = "1-A";
  info.file_name = "f";
  info.entry_type = EntryInfo::kTypeRegular;
  info.feature_flags = EntryInfo::kFlagMirrored;
  return info;
}
// Type and flags, "root" (12 bytes), "1-A" (8), "f" (8), owner, 2 reserved.
inline const std::string kEntryHex =
    "02000000 02000000 04000000 726F6F74 00000000 03000000 312D4100 01000000 66000000 02010000 0000 ";
// Three empty strings of 8 bytes each: 38 bytes.
inline const std::string kEmptyEntryHex =
    "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 0000 ";

// Raid0, chunk size 64 KiB, pool 1, default count 2, targets 3 and 4.
inline std::unique_ptr<StripePattern> Pattern() {
  auto pattern = std::make_unique<Raid0Pattern>(0x10000, 1, 2);
  pattern->MutableStripeOsds() = {3, 4};
  return pattern;
}
// Length 30 (14 head + 4 + a 12-byte collection of two u16).
inline const std::string kPatternHex = "1E000000 01000000 00000100 0100 02000000 0C000000 02000000 0300 0400 ";

inline PathInfo Path() { return PathInfo{0x0A, "p"}; }
inline const std::string kPathHex = "0A000000 01000000 70000000 ";

}  // namespace nsquery_samples
