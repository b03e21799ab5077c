// SynchronizedCounter: the hand-off between a thread that queues a work and
// waits for its end and the worker that runs it. The waiting thread owns the
// counter (on its stack); the work's last step increments it.
//
// Threading: IncCount and the waits may be called from any thread; they meet
// under the counter's mutex.
#pragma once

#include <chrono>
#include <condition_variable>

#include "common/threading/Mutex.h"

class SynchronizedCounter {
 public:
  // Blocks until the count has reached `n` (or gone past it).
  void WaitForCount(int n) {
    UniqueLock lock(mutex_);
    cond_.wait(lock.Native(), [&] { return count_ >= n; });
  }
  // As WaitForCount, for at most `timeout`; true when the count reached `n`.
  bool TimedWaitForCount(int n, std::chrono::milliseconds timeout) {
    UniqueLock lock(mutex_);
    return cond_.wait_for(lock.Native(), timeout, [&] { return count_ >= n; });
  }
  // Adds 1 and wakes every waiter.
  void IncCount() {
    ScopedLock lock(mutex_);
    count_++;
    cond_.notify_all();
  }
  int Count() {
    ScopedLock lock(mutex_);
    return count_;
  }

 private:
  Mutex mutex_;
  std::condition_variable cond_;
  int count_ = 0;
};
