// task::FileWalk ("taskwalk"): the producer of a preload task. It resolves
// the task's path; a directory is scanned through the file-system client,
// which hands the path of every file the walk accepts (on S3, not a
// symbolic link, of the task's bucket link or tiering configuration) to
// the task's queue page by page, blocking while the queue is full; a path
// that names a single file is queued as it is and left to the preloader's
// own checks. Each queued file counts in the task's total. The walk is the
// queue's only producer and leaves it when done, so the preloaders end once
// the queue is drained.
//
// Ownership: borrows the task's work, which joins it before it goes.
//
// Threading: its own thread; the task's counters through the work's lock.
#pragma once

#include <string>

#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"

namespace task {

class PreloadTaskWorker;

class FileWalk : public Thread {
 public:
  explicit FileWalk(PreloadTaskWorker* worker);

  // Whether the file at `path` belongs to the task: OK queues it (and
  // counts it), Ignore skips it.
  [[nodiscard]] LormErr Accept(std::string& path);

 protected:
  void Run() override;

 private:
  void Walk();

  PreloadTaskWorker* const worker_;
};

}  // namespace task
