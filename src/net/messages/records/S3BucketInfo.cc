/*
 * Turns the raw state bytes of a bucket pair into words and joins them with the two ids into one
 * short text, where a byte outside the known values still prints, as "unknown".
 */
#include "net/messages/records/S3BucketInfo.h"

#include <fmt/format.h>

const char* S3BucketInfo::BucketStateName(uint8_t state) {
  switch (state) {
    case kManuallyUp:
      return "ManuallyUp";
    case kManuallyDown:
      return "ManuallyDown";
    case kUp:
      return "up";
    case kDown:
      return "down";
  }
  return "unknown";
}

const char* S3BucketInfo::SyncStateName(uint8_t state) {
  switch (state) {
    case kClean:
      return "clean";
    // These two values have no named constant and print alike.
    case 1:
    case 2:
      return "rebuild";
    case kWarning:
      return "warning";
  }
  return "unknown";
}

std::string S3BucketInfo::str() const {
  return fmt::format("({}={}/{} {})", bucket_id, BucketStateName(bucket_state), SyncStateName(sync_state),
                     backup_bucket_id);
}
