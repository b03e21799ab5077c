// InfoTieringWork: the current run, or the past runs, of one tiering
// configuration as the master management node records them
// (S3TieringStatMsg). The work hands back a code and the records; the API
// method writes the answer from them with SetTieringRunAnswer.
//
//   no master management node   InternalError, no records
//   failed exchange             RpcSendFailed, no records
//   otherwise                   the master's result; its records when 0
//
// The tiering id is passed on unchecked: the master judges it.
//
// Built by the API's Tiering service, run once by a worker of the API
// request queue; it writes the caller's code and record list, then counts
// the counter.
//
// Threading: the code, the list and the counter belong to the waiting
// caller, which reads them only after the count; the environment is shared
// and thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "common/threading/CountedWork.h"
#include "common/toolkit/LormErr.h"
#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/TieringRecord.h"
#include "proto/tiering.pb.h"

using TieringRunList = std::deque<std::shared_ptr<TieringRecord>>;

class InfoTieringWork : public CountedWork {
 public:
  // `op` is S3TieringStatMsg::kOpCurrent or kOpHistory.
  InfoTieringWork(const WorkEnv& env, uint32_t op, uint32_t tiering_id, LormErr* err, TieringRunList* runs,
                  SynchronizedCounter* counter)
      : CountedWork(counter), env_(env), op_(op), tiering_id_(tiering_id), err_(err), runs_(runs) {}

 private:
  void Run() override;
  void AnswerException() override;

  const WorkEnv& env_;
  const uint32_t op_;
  const uint32_t tiering_id_;
  LormErr* const err_;
  TieringRunList* const runs_;
};

// The operation S3TieringStatMsg asks for a request's op: the current run
// for GET_CURRENT, the past runs for any other value.
uint32_t TieringStatOpOf(int request_op);

// `run` as the API answers it: statuses other than the known ones read as
// finished; the times in local time, "YYYY-MM-DD HH:MM:SS" (empty when the
// time cannot be converted), the end "--" while the run is running.
void SetTieringRunAnswer(const TieringRecord& run, PaskAgent::TieringRecord* answer);
