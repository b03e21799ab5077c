// PooledThreadExecutor: runs tasks on a pool of at most `pool_size` named
// threads over one unbounded first-in, first-out queue: any idle thread
// takes the next task. Threads start when queued work finds none idle, so a
// pool that never gets work costs no thread.
//
// Ownership: shared by its users (the transfer managers and clients that
// run work on it); the last owner to let go stops and joins every thread.
// Tasks still queued then are dropped unrun; a running task is waited for.
// It must not be destroyed by one of its own tasks.
//
// Threading: Submit may be called from any thread, also from a task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"

namespace aws {

class PooledThreadExecutor {
 public:
  // Threads are named `name` followed by their number from 1.
  explicit PooledThreadExecutor(size_t pool_size, std::string name = "s3exec");
  ~PooledThreadExecutor();

  PooledThreadExecutor(const PooledThreadExecutor&) = delete;
  PooledThreadExecutor& operator=(const PooledThreadExecutor&) = delete;

  // Queues `task`. False when no thread can run it: none exists and none
  // could be started (logged).
  [[nodiscard]] bool Submit(std::function<void()> task);

  size_t PoolSize() const { return pool_size_; }
  // The threads started so far.
  size_t ThreadCount() const;

 private:
  class Worker;

  // The body of every worker: takes and runs tasks until the stop.
  void WorkLoop();

  // Constant after construction.
  const size_t pool_size_;
  const std::string name_;

  mutable Mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::unique_ptr<Worker>> workers_ GUARDED_BY(mutex_);
};

}  // namespace aws
