// TieringRecord: one current or past tiering run of a configuration, as the
// tiering statistics answer lists it.
//
// Wire form: the ten members in declaration order, 65 bytes, no padding.
//
// Threading: a plain value. The answer hands its records over whole after
// decoding; nothing changes them while another thread reads them.
#pragma once

#include <cstdint>

#include "net/msg/Fields.h"

struct TieringRecord {
  // status values; others are carried unchanged.
  static constexpr uint8_t kRunning = 1;
  static constexpr uint8_t kWaiting = 2;
  static constexpr uint8_t kFinished = 3;
  static constexpr uint8_t kAborted = 4;
  static constexpr uint8_t kFailed = 5;
  static constexpr uint32_t kWireSize = 65;

  uint32_t tiering_id = 0;
  // Carried for the server; not read by the agent.
  uint32_t extra_word = 0;
  // Seconds since the epoch; end_time means nothing while the run runs.
  int64_t start_time = 0;
  int64_t end_time = 0;
  uint8_t status = 0;
  uint64_t total = 0;
  uint64_t success = 0;
  uint64_t failed = 0;
  uint64_t noent = 0;
  uint64_t beused = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->tiering_id % obj->extra_word % obj->start_time % obj->end_time % obj->status % obj->total %
        obj->success % obj->failed % obj->noent % obj->beused;
  }
};
