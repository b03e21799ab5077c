// PauseTieringWork: sets or reads the switch that pauses the flush work of
// every tiering configuration cluster-wide, the master management node's
// dynamic configuration key kFlushPauseKey ("true" or "false", kept at the
// management node alone: the agent holds no copy).
//
//   op kOpUpdate  writes on as "true" or "false"
//   op kOpStatus  reads the key into the response's status
//   other ops     refused with InvalidArgument before any message
//
// A failed exchange or the master's refusal answers InternalError with the
// operation's failure text; the detail goes only to the log.
//
// Built by the API's Tiering service, run once by a worker of the API
// request queue; it answers in the response (status and ResMes) and counts
// the counter (the call answers OK).
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>

#include "admin/AdminWork.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "proto/tiering.pb.h"

inline constexpr const char kFlushPauseKey[] = "flush_work_pause";

class PauseTieringWork : public AdminWork {
 public:
  static constexpr uint32_t kOpUpdate = 0;
  static constexpr uint32_t kOpStatus = 1;

  PauseTieringWork(PaskAgent::PauseTieringResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                   uint32_t op, bool on)
      : AdminWork(response->mutable_result(), counter), env_(env), response_(response), op_(op), on_(on) {}

 private:
  void Run() override;

  // Writes the key; RpcSendFailed when the master is missing or the exchange
  // failed, else the master's result.
  [[nodiscard]] LormErr UpdatePauseConfig(bool on);
  // Reads the key into `paused` (left as it is on any failure); results as
  // UpdatePauseConfig.
  [[nodiscard]] LormErr GetTieringPauseStatus(bool& paused);

  const WorkEnv& env_;
  PaskAgent::PauseTieringResponse* const response_;
  const uint32_t op_;
  const bool on_;
};
