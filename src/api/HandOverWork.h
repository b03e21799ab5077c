// CallRecord: what an API call and its work share -- the counter the call
// waits on, the error code and result text the work writes and the flag that
// tells the work its call has ended. CallState adds the work's own copy of
// the response, which the call takes over once the work has counted.
//
// HandOverWork: the work the hand-over queues. It holds the method's work
// and a share of the record, so that whichever of the call and the work ends
// last frees the record: a call that stops waiting (cancelled, past its
// deadline) leaves its work writing only into state the work co-owns, never
// into the call's freed response. A work whose call has ended before a
// worker took it up is not run: nobody waits for its answer.
//
// Threading: the record's counter and flag are thread-safe; the error code,
// the text and the response are written by the work and read by the call
// only after the count.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "common/toolkit/LormErr.h"

struct CallRecord {
  virtual ~CallRecord() = default;

  SynchronizedCounter counter;
  LormErr err = LormErr_OK;
  std::string result;
  // Set by the call when it stops waiting before the count.
  std::atomic<bool> call_ended{false};
};

template <typename Response>
struct CallState : CallRecord {
  Response response;
};

class HandOverWork : public Work {
 public:
  HandOverWork(std::shared_ptr<CallRecord> record, std::unique_ptr<Work> work)
      : record_(std::move(record)), work_(std::move(work)) {}

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;
  int GetCidrId() override { return work_->GetCidrId(); }
  std::string ClassName() override { return work_->ClassName(); }
  std::string ToStr() override { return work_->ToStr(); }

 private:
  const std::shared_ptr<CallRecord> record_;
  const std::unique_ptr<Work> work_;
};
