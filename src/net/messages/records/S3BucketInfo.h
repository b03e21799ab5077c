// S3BucketInfo: a bucket pair with its states, as tiering configurations,
// bucket links and the S3 information of files carry it. Wire form: the four
// members in declaration order, 10 bytes, no padding.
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
  // sync_state values: the backup copy.
  static constexpr uint8_t kClean = 0;
  static constexpr uint8_t kWarning = 3;

  uint32_t bucket_id = 0;
  // 0 when there is no backup bucket.
  uint32_t backup_bucket_id = 0;
  uint8_t bucket_state = kUp;
  uint8_t sync_state = kClean;

  // "ManuallyUp", "ManuallyDown", "up", "down" or "unknown".
  static const char* BucketStateName(uint8_t state);
  // "clean", "rebuild" (1 and 2), "warning" or "unknown".
  static const char* SyncStateName(uint8_t state);
  // "(<bucket_id>=<bucket state>/<sync state> <backup_bucket_id>)".
  std::string str() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->bucket_id % obj->backup_bucket_id % obj->bucket_state % obj->sync_state;
  }

  bool operator==(const S3BucketInfo& other) const = default;
};
