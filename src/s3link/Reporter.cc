/*
 * Sends copies of a job's link to the master until the job finishes, a stop arrives or the master
 * answers InUse. Finish and TerminateSelf set flags from other threads, and the wait in Run tests
 * both under the mutex.
 */
#include "s3link/Reporter.h"

#include <chrono>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/LinkJobText.h"

namespace s3link {

Reporter::Reporter(BucketLinkOps* ops, BucketLink* link, BucketLinkOp op, int interval)
    : Thread("s3link_report"), ops_(ops), link_(link), op_(op), interval_(interval) {}

void Reporter::Finish() {
  // Needed although the flag is atomic: set between the waiter's test and its sleep, it would go
  // unnoticed until the interval ran out.
  ScopedLock lock(mutex_);
  finish_.exchange(true);
  cond_.notify_all();
}

void Reporter::TerminateSelf() {
  {
    ScopedLock lock(mutex_);
    terminated_ = true;
  }
  Thread::TerminateSelf();
}

bool Reporter::WaitForNextReport() {
  UniqueLock lock(mutex_);
  cond_.wait_for(lock.Native(), std::chrono::seconds(interval_),
                 [this]() REQUIRES(mutex_) { return terminated_ || finish_.load(); });
  // A finish or a timeout answers false and leads to a report; with both flags set the stop wins.
  return terminated_;
}

void Reporter::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start reporter interval={} link={}", interval_, LockedLinkText(*link_));
  while (!WaitForNextReport() && !IsTerminating()) {
    // Read before the copy: a finish that comes while this report is on its
    // way gets one more report, taken after the job's last count.
    const bool last = finish_.load();
    BucketLink report;
    {
      SharedLock lock(link_->lock);
      report = *link_;
    }
    // Other errors are passed over, as the next report carries newer counts.
    if (ops_->UpdateLink(report, op_, false) == LormErr_InUse) {
      ops_->SetStopRunning();
      break;
    }
    if (last) break;
  }
  LOG(S3, INFO, "Stopped reporter interval={} link={}", interval_, LockedLinkText(*link_));
}

}  // namespace s3link
