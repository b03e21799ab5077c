// s3link::Reporter: the progress reporter of a running import or export
// job. Every interval it sends the link's current counters to the master
// management server; an InUse answer (the job has been taken over) stops
// the job through the operations object's keep-running flag.
//
// Finishing: the job sets the finish flag and joins; the thread is not
// woken, so it sends one last report (the final counts) at its next
// wake-up, at most one interval later, and ends. TerminateSelf ends it at
// once without a further report.
//
// Ownership: the operations object and the link belong to the job and
// outlive the thread; the job's control object owns the reporter.
//
// Threading: the report is a copy of the link taken under the link's lock,
// so the job's threads may advance the counters meanwhile.
#pragma once

#include <atomic>

#include "common/threading/Thread.h"
#include "net/messages/records/BucketLink.h"
#include "net/messages/records/BucketLinkOp.h"

namespace s3link {

class BucketLinkOps;

class Reporter : public Thread {
 public:
  Reporter(BucketLinkOps* ops, BucketLink* link, BucketLinkOp op, int interval);

  // The next wake-up sends the last report and ends the thread.
  void Finish() { finish_.exchange(true); }

 protected:
  void Run() override;

 private:
  // Constant after construction.
  BucketLinkOps* const ops_;
  BucketLink* const link_;
  const BucketLinkOp op_;
  const int interval_;
  // Thread-safe by itself.
  std::atomic<bool> finish_{false};
};

}  // namespace s3link
