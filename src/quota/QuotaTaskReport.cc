/*
 * Reports a quota task's record while its steps execute and settles the final status between two
 * threads. RunAround starts the report thread, runs the steps and leaves behind either the done
 * flag or a Failed status; Run picks that up after a send and closes with FinalReport. The outcome
 * must be set before the join.
 */
#include "quota/QuotaTaskReport.h"

#include "common/toolkit/Log.h"
#include "task/TaskEngine.h"
#include "task/TaskOps.h"

namespace task {

void QuotaTaskRecord::Count(bool ok) {
  ScopedLock hold(lock);
  if (ok)
    ++task.success;
  else
    ++task.failed;
  ++task.total;
}

Task QuotaTaskRecord::Snapshot() {
  SharedLock hold(lock);
  Task copy = task;
  // The copied status is still the one the task was fetched with; the current one lives in the
  // atomic.
  copy.status = Status();
  return copy;
}

QuotaTaskReport::QuotaTaskReport(QuotaTaskRecord* record, TaskOps* ops, TaskEngine* engine)
    : Thread("taskreport"), record_(record), ops_(ops), engine_(engine) {}

void QuotaTaskReport::RunAround(SynchronizedCounter& steps_ended, const std::function<bool()>& steps,
                                const std::function<void()>& on_success) {
  Start();
  record_->SetStatus(TaskStatus::kRunning);
  bool ok = false;
  try {
    ok = steps();
  } catch (...) {
    // Set before the join, because Run leaves its loop on a final status; otherwise Join would
    // wait on a thread that keeps reporting.
    record_->SetStatus(TaskStatus::kFailed);
    steps_ended.IncCount();
    Join();
    throw;
  }
  if (ok) {
    on_success();
    // The status stays Running: the report thread makes it Success.
    SetDone();
  } else {
    record_->SetStatus(TaskStatus::kFailed);
  }
  steps_ended.IncCount();
  Join();
}

void QuotaTaskReport::Run() {
  int failed_in_row = 0;
  for (;;) {
    const bool stop = wait_ ? wait_(std::chrono::seconds(interval_)) || IsTerminating()
                            : WaitForTerminate(std::chrono::seconds(interval_));
    if (stop) break;
    const LormErr sent = ops_->UpdateTask(record_->Snapshot()).first;
    // Read after the send, so an outcome set meanwhile ends the loop now and goes out with the
    // final report.
    const TaskStatus status = record_->Status();
    if (sent == LormErr_Abort || status == TaskStatus::kSuccess || status == TaskStatus::kFailed ||
        status == TaskStatus::kAbort)
      break;
    if (engine_ && engine_->IsTerminating()) {
      record_->SetStatus(TaskStatus::kAbort);
      break;
    }
    if (done_.load()) {
      record_->SetStatus(TaskStatus::kSuccess);
      break;
    }
    if (sent == LormErr_OK) {
      failed_in_row = 0;
      continue;
    }
    // Nine failures followed by one OK start again from zero.
    if (++failed_in_row >= kMaxFailedUpdates) {
      LOG(TASK, WARN, "Stop retry to UpdateTask retried={}", failed_in_row);
      record_->SetStatus(TaskStatus::kFailed);
      break;
    }
  }
  FinalReport();
}

void QuotaTaskReport::FinalReport() {
  {
    ScopedLock hold(record_->lock);
    record_->task.end = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  }
  // The last word: its answer changes nothing any more.
  (void)ops_->UpdateTask(record_->Snapshot());
}

}  // namespace task
