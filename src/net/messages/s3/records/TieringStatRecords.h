// The tiering progress records: TieringFileStatisticCfg, the file count of
// one size level of a configuration (locally or in S3), and
// S3TieringResyncInfo, the recovery progress of a configuration's backup
// bucket.
//
// Wire forms: the members in declaration order, no padding -- 28 and 53
// bytes; the u32 after full_recover is therefore unaligned.
//
// Threading: plain values.
#pragma once

#include <cstdint>

#include "net/msg/Fields.h"

struct TieringFileStatisticCfg {
  static constexpr uint32_t kWireSize = 28;

  uint32_t tiering_id = 0;
  // Seconds.
  uint64_t cold_time = 0;
  // Size limit in bytes; 0 is the default level.
  uint64_t file_size = 0;
  uint64_t file_num = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->tiering_id % obj->cold_time % obj->file_size % obj->file_num;
  }
};

// TieringResyncStatus values; others are carried unchanged.
struct TieringResyncStatus {
  static constexpr uint32_t kNotRunning = 0;
  static constexpr uint32_t kFinished = 1;
  static constexpr uint32_t kRunning = 2;
  static constexpr uint32_t kInterrupted = 3;
  static constexpr uint32_t kError = 4;

  // "Not-running", "Finished", "Running", "Interrupted", "Error", and
  // "Unknown" for any other value.
  static const char* ToStr(uint32_t status);
};

struct S3TieringResyncInfo {
  static constexpr uint32_t kWireSize = 53;

  uint32_t tiering_id = 0;
  // Seconds since the epoch.
  int64_t start_time = 0;
  int64_t end_time = 0;
  // true: full recovery; false: incremental.
  bool full_recover = false;
  uint32_t status = TieringResyncStatus::kNotRunning;
  // Counts the recoveries of this configuration that have started.
  uint32_t epoch = 0;
  uint64_t total_work = 0;
  uint64_t error_work = 0;
  uint64_t success_work = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->tiering_id % obj->start_time % obj->end_time % obj->full_recover % obj->status % obj->epoch %
        obj->total_work % obj->error_work % obj->success_work;
  }
};
