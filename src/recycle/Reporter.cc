#include "recycle/Reporter.h"

#include "common/toolkit/Log.h"
#include "recycle/RecycleOps.h"

namespace recycle {

Reporter::Reporter(RecycleOps* ops, Recycle* recycle, std::chrono::milliseconds interval, RecycleTask* task,
                   RecycleQueue* queue)
    : Thread("recycle_report"), ops_(ops), recycle_(recycle), interval_(interval), task_(task), queue_(queue) {}

void Reporter::Run() {
  RegSignalHandler();
  // The log form keeps the seconds the interval is configured in.
  LOG(RECYCLE, INFO, "Start reporter interval={} recycle={}",
      std::chrono::duration_cast<std::chrono::seconds>(interval_).count(), recycle_->ToStr());
  for (;;) {
    if (WaitForTerminate(interval_)) break;
    const LormErr err = ops_->ReportTask(ops_->Snapshot(*task_));
    if (err != LormErr_OK) LOG(RECYCLE, WARN, "Failed to report progress err={}", LormErrToStr(err));
    if (err == LormErr_Abort) {
      ops_->aborted = true;
      // Whoever waits for the run to wind down learns of the abort at once.
      ops_->aborted.notify_all();
      queue_->Stop();
      break;
    }
    if (finished.load()) break;
  }
  LOG(RECYCLE, INFO, "Stopped reporter interval={} recycle={}",
      std::chrono::duration_cast<std::chrono::seconds>(interval_).count(), recycle_->ToStr());
}

}  // namespace recycle
