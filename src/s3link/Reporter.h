// s3link::Reporter: the progress reporter of a running import or export
// job. Every interval it sends the link's current counters to the master
// management server; an InUse answer (the job has been taken over) stops
// the job through the operations object's keep-running flag.
//
// Finishing: the job sets the finish flag, which wakes the thread, and
// joins; the thread sends one last report (the final counts) and ends, so
// the job's end does not wait out the interval. TerminateSelf ends it at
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

  // Wakes the thread, which sends the last report and ends.
  void Finish();
  void TerminateSelf() override;

 protected:
  void Run() override;

  // Waits until the interval has passed, the finish flag or the stop flag
  // is set; answers the stop flag.
  bool WaitForNextReport();

 private:
  // Constant after construction.
  BucketLinkOps* const ops_;
  BucketLink* const link_;
  const BucketLinkOp op_;
  const int interval_;
  // Thread-safe by itself.
  std::atomic<bool> finish_{false};
  // The stop flag as this class's wait sees it (the base's own flag is
  // private to it).
  bool terminated_ GUARDED_BY(mutex_) = false;
};

}  // namespace s3link
