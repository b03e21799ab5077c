#include "s3link/Reporter.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "common/toolkit/Log.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/LinkJobText.h"

namespace s3link {

Reporter::Reporter(BucketLinkOps* ops, BucketLink* link, BucketLinkOp op, int interval)
    : Thread("s3link_report"), ops_(ops), link_(link), op_(op), interval_(interval) {}

void Reporter::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start reporter interval={} link={}", interval_, LockedLinkText(*link_));
  while (!WaitForTerminate(std::chrono::seconds(interval_))) {
    BucketLink report;
    {
      std::shared_lock lock(link_->lock);
      report = *link_;
    }
    if (ops_->UpdateLink(report, op_, false) == LormErr_InUse) {
      ops_->SetStopRunning();
      break;
    }
    if (finish_.load()) break;
  }
  LOG(S3, INFO, "Stopped reporter interval={} link={}", interval_, LockedLinkText(*link_));
}

}  // namespace s3link
