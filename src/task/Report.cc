#include "task/Report.h"

#include "common/toolkit/Log.h"
#include "task/PreloadTaskWorker.h"

namespace task {

Report::Report(PreloadTaskWorker* worker) : Thread("taskreport"), worker_(worker) {}

void Report::Run() {
  RegSignalHandler();
  TaskOps& ops = worker_->ops();
  while (!WaitForTerminate(worker_->report_period())) {
    // A failed report other than Abort is sent again next period; the
    // operations log their own failures.
    const TaskResult sent = ops.UpdateTask(worker_->Snapshot());
    if (sent.first == LormErr_Abort) {
      // The master ended the task: the preloaders stop after the file in
      // hand, and a walk adding to the queue gives up.
      ops.abort.store(true);
      worker_->queue().Stop();
      break;
    }
    if (worker_->EngineStopping()) {
      worker_->SetStatus(TaskStatus::kAbort);
      worker_->ReleaseOnEngineStop();
      break;
    }
    if (finished_.load()) {
      worker_->SetStatus(TaskStatus::kSuccess);
      break;
    }
  }
  (void)ops.UpdateTask(worker_->Snapshot());
  // Ends a directory scan still running (after an Abort answer).
  ops.scan.store(false);
}

}  // namespace task
