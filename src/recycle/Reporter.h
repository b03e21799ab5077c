// recycle::Reporter: the reporter thread ("recycle_report") of a prefix
// pipeline. Every interval it stores the task's progress at the master
// management server; an answer of Abort sets the run's `aborted`, stops the
// queue and ends the thread, so that the lister and the workers wind down.
// The first report goes out one interval after the start.
//
// Ownership: ops, bin, queue and task belong to the pipeline's control.
//
// Threading: its own thread; `finished` is set by the control's Join, which
// then stops and joins it (TerminateSelf wakes its wait at once).
#pragma once

#include <atomic>
#include <chrono>

#include "common/threading/Thread.h"
#include "recycle/FilesLister.h"

namespace recycle {

class Reporter : public Thread {
 public:
  Reporter(RecycleOps* ops, Recycle* recycle, std::chrono::milliseconds interval, RecycleTask* task,
           RecycleQueue* queue);

  // The run has ended: leave after the report under way.
  std::atomic<bool> finished{false};

 protected:
  void Run() override;

 private:
  RecycleOps* const ops_;
  Recycle* const recycle_;
  const std::chrono::milliseconds interval_;
  RecycleTask* const task_;
  RecycleQueue* const queue_;
};

}  // namespace recycle
