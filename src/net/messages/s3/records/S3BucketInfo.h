// S3BucketInfo: the bucket pair of a tiering configuration or a bucket link
// -- the main bucket, the backup bucket (0: none) -- with the main bucket's
// state and the state of the backup copy.
//
// Wire form: the four members in declaration order, 10 bytes, no padding.
//
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

struct S3BucketInfo {
  // bucket_state values.
  static constexpr uint8_t kManuallyUp = 1;
  static constexpr uint8_t kManuallyDown = 2;
  static constexpr uint8_t kUp = 3;
  static constexpr uint8_t kDown = 4;
  // sync_state values; 1 and 2 both mean the copy is being rebuilt.
  static constexpr uint8_t kClean = 0;
  static constexpr uint8_t kRebuild = 1;
  static constexpr uint8_t kRebuildToo = 2;
  static constexpr uint8_t kWarning = 3;
  static constexpr uint32_t kWireSize = 10;

  uint32_t bucket_id = 0;
  uint32_t backup_bucket_id = 0;
  uint8_t bucket_state = kUp;
  uint8_t sync_state = kClean;

  // "up", "ManuallyDown", ... and "unknown" for other values.
  static const char* BucketStateName(uint8_t state);
  // "clean", "rebuild", "warning", and "unknown" for other values.
  static const char* SyncStateName(uint8_t state);
  // "<bucket state name>/<sync state name>".
  std::string StateStr() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->bucket_id % obj->backup_bucket_id % obj->bucket_state % obj->sync_state;
  }

  bool operator==(const S3BucketInfo& other) const = default;
};
