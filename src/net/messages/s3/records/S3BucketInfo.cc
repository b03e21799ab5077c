/*
 * Turns the raw state bytes of a bucket record into fixed words, with "unknown" for a value
 * outside the named set, so every byte has a printable form.
 */
#include "net/messages/s3/records/S3BucketInfo.h"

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
    default:
      return "unknown";
  }
}

const char* S3BucketInfo::SyncStateName(uint8_t state) {
  switch (state) {
    case kClean:
      return "clean";
    case kRebuild:
    case kRebuildToo:
      return "rebuild";
    case kWarning:
      return "warning";
    default:
      return "unknown";
  }
}

// A main bucket in state 3 whose copy is in state 2 gives "up/rebuild".
std::string S3BucketInfo::StateStr() const {
  return std::string(BucketStateName(bucket_state)) + "/" + SyncStateName(sync_state);
}
