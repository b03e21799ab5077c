// recycle::deleting::FileDisposaler: one worker thread ("recycle_disp<i>")
// of a deletion pipeline. It takes one recycled entry at a time from the
// queue, deletes it at its owner and counts the outcome in the task, until
// the queue is drained after the listing, the queue is stopped, or the run
// is aborted. A failed entry is counted and the worker goes on.
//
// Ownership: ops, bin, queue and task belong to the pipeline's control.
//
// Threading: its own thread; several workers share the queue and the task.
#pragma once

#include "common/threading/Thread.h"
#include "recycle/FilesLister.h"

namespace recycle::deleting {

class FileDisposaler : public Thread {
 public:
  FileDisposaler(int index, RecycleOps* ops, Recycle* recycle, RecycleQueue* queue, RecycleTask* task);

 protected:
  void Run() override;

 private:
  RecycleOps* const ops_;
  Recycle* const recycle_;
  RecycleQueue* const queue_;
  RecycleTask* const task_;
};

}  // namespace recycle::deleting
