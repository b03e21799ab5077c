/*
 * Maps a resync status word to a fixed display name; a number outside the named values still
 * yields printable text.
 */
#include "net/messages/s3/records/TieringStatRecords.h"

const char* TieringResyncStatus::ToStr(uint32_t status) {
  switch (status) {
    case kNotRunning:
      return "Not-running";
    case kFinished:
      return "Finished";
    case kRunning:
      return "Running";
    case kInterrupted:
      return "Interrupted";
    case kError:
      return "Error";
    default:
      return "Unknown";
  }
}
