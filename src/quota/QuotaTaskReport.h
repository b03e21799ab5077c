// QuotaTaskReport: the "taskreport" thread of a project-quota task. Every
// cycle (5 s) it sends the worker's task record to the management server,
// so that the task's status and progress show there while the worker walks,
// and it turns the worker's outcome into the task's final status.
//
// A cycle: wait the interval (or until told to stop), send the record, and
// end the reports when the update was answered Abort (43) or the status is
// already final; else a stopping engine gives Abort (5), a done worker
// Success (3); ten failed updates in a row give Failed (4). That order is
// the tie-break: a final status wins over an engine stop, and an engine stop
// over a done worker. The last report carries the end time and is sent once
// more, whatever it answers.
//
// The reports never stop the worker: an aborted task or a stopping engine
// still walks to its end, unreported.
//
// Threading: the worker writes the counters under the record's lock and
// the status through its atomic; the report thread reads them for each
// send and writes the status and the end time. The worker joins the thread
// before it goes, so the final update is always sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/threading/Mutex.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/records/TaskRecord.h"

namespace task {

class TaskEngine;
class TaskOps;

// The task record a quota worker runs, shared with its report thread.
struct QuotaTaskRecord {
  explicit QuotaTaskRecord(const Task& fetched) : task(fetched), status(static_cast<uint32_t>(fetched.status)) {}

  // One directory step: a success or a failure, one more in total.
  void Count(bool ok);
  // The record as it is sent now.
  Task Snapshot();
  void SetStatus(TaskStatus to) { status.store(static_cast<uint32_t>(to)); }
  TaskStatus Status() const { return static_cast<TaskStatus>(status.load()); }

  // The counters are guarded by `lock`; the status lives in `status`. The
  // task's other fields stay as built and are read without the lock, so
  // the member as a whole is not annotated: the analysis guards whole
  // members only.
  Task task;
  SharedMutex lock;
  std::atomic<uint32_t> status;
};

// The answer the quota steps write, which a task keeps for itself: it
// answers nobody. Held as the first base of a task worker, so that it exists
// before the steps' work does.
struct QuotaTaskAnswer {
  std::string answer_text;
  LormErr answer_err = LormErr_OK;
  SynchronizedCounter answer_counter;
};

class QuotaTaskReport : public Thread {
 public:
  // Waits one cycle of `interval`; true when the thread is to stop.
  using Wait = std::function<bool(std::chrono::seconds interval)>;

  static constexpr int32_t kIntervalSec = 5;
  static constexpr int kMaxFailedUpdates = 10;

  QuotaTaskReport(QuotaTaskRecord* record, TaskOps* ops, TaskEngine* engine);

  // The worker's quota work succeeded.
  void SetDone() { done_.exchange(true); }
  // Tests pace the cycles; by default the thread's own stop wait.
  void SetWait(Wait wait) { wait_ = std::move(wait); }

  // Runs a worker's quota `steps` with the reports around them: the thread
  // starts and the task is Running before the first step; a success calls
  // `on_success` and leaves the Success to the thread, a failure (or a step
  // that throws) makes the task Failed. `steps_ended` counts once the steps
  // are over, and the thread is joined before this returns or rethrows, so
  // the final update is sent before the worker goes.
  void RunAround(SynchronizedCounter& steps_ended, const std::function<bool()>& steps,
                 const std::function<void()>& on_success);

 protected:
  void Run() override;

 private:
  void FinalReport();

  QuotaTaskRecord* const record_;
  TaskOps* const ops_;
  TaskEngine* const engine_;
  const int32_t interval_ = kIntervalSec;
  std::atomic<bool> done_{false};
  Wait wait_;
};

}  // namespace task
