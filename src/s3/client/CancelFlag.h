// CancelFlag: a one-way signal that ends S3 work early. Requests watch it
// while they run (RequestControl, ClientConfiguration::stop) and fail
// "RequestCancelled" once it is raised; pauses taken through WaitFor end at
// once. A transfer raises its own flag when it is cancelled; the daemon
// raises one shared flag when it stops, so that retry pauses and transfers
// in flight end with it.
//
// Threading: every method may be called from any thread at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "common/threading/Mutex.h"

namespace aws {

class CancelFlag {
 public:
  CancelFlag() = default;
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  // Raises the flag and wakes every WaitFor.
  void Cancel();
  // Lowers it again, for work that is started anew (a retried transfer).
  void Reset();
  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Waits `delay` on the monotonic clock, or less when the flag is raised;
  // true when the whole pause passed, false when it was cancelled.
  bool WaitFor(std::chrono::milliseconds delay) const;

 private:
  std::atomic<bool> cancelled_{false};
  // Guard the wake-up of WaitFor only; the flag itself is atomic.
  mutable Mutex mutex_;
  mutable std::condition_variable wake_;
};

}  // namespace aws
