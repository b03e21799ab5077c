// recycle::PipelineControl<Worker>: one prefix run of a recycle task -- the
// bounded queue of recycled entries, its lister, its reporter and `threads`
// workers of the Worker class (none for 0 or fewer). deleting::Control and
// recovering::Control are its two forms.
//
// Start starts the lister, the reporter and the workers in that order; Join
// returns once every thread has ended and, when the run was aborted, has
// sent one last report with header feature flag 0x1. The outcome is what
// the task's counters and ops' last_err hold afterwards.
//
// Ownership: owns the queue and the threads; ops, bin and task are the
// caller's and outlive the control. Entries left in the queue are dropped
// with it.
//
// Threading: Start and Join on the caller's thread, once each, in order.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/toolkit/Log.h"
#include "recycle/FilesLister.h"
#include "recycle/RecycleOps.h"
#include "recycle/Reporter.h"

namespace recycle {

template <typename Worker>
class PipelineControl {
 public:
  // Entries the queue holds; the listing waits while it is full.
  static constexpr unsigned kQueueCapacity = RecycleOps::kPipelineQueueCapacity;
  // Header feature flag of the report sent after an abort.
  static constexpr uint16_t kFinalReportFlag = 0x1;

  // `queue_capacity` bounds the queue (the run's own size by default).
  PipelineControl(RecycleOps* ops, Recycle* recycle, int threads, RecycleTask* task,
                  unsigned queue_capacity = kQueueCapacity)
      : ops_(ops),
        recycle_(recycle),
        queue_(queue_capacity, std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)),
        task_(task),
        lister_(ops, recycle, &queue_, task),
        reporter_(ops, recycle, ops->report_interval, task, &queue_) {
    for (int i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(i, ops, recycle, &queue_, task));
  }
  PipelineControl(const PipelineControl&) = delete;
  PipelineControl& operator=(const PipelineControl&) = delete;
  ~PipelineControl() {
    // A control whose Start threw part-way still joins what it started.
    if (!joined_) Join();
  }

  void Start() {
    lister_.Start();
    reporter_.Start();
    for (auto& worker : workers_) worker->Start();
  }

  void Join() {
    joined_ = true;
    lister_.Join();
    for (auto& worker : workers_) worker->Join();
    reporter_.finished = true;
    reporter_.TerminateSelf();
    reporter_.Join();
    if (!ops_->aborted.load()) return;
    const LormErr err = ops_->ReportTask(ops_->Snapshot(*task_), kFinalReportFlag);
    if (err != LormErr_OK) LOG(RECYCLE, WARN, "Failed to report progress err={}", LormErrToStr(err));
  }

  // The worker threads, in index order.
  const std::vector<std::unique_ptr<Worker>>& workers() const { return workers_; }

 private:
  RecycleOps* const ops_;
  Recycle* const recycle_;
  RecycleQueue queue_;
  RecycleTask* const task_;
  FilesLister lister_;
  Reporter reporter_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool joined_ = false;
};

}  // namespace recycle
