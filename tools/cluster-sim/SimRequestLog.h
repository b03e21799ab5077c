// SimRequestLog: every request the stand-in cluster received, in arrival
// order, and the types it had no answer for, with bounded waits for tests.
//
// Threading: all members may be called from any thread; one mutex guards the
// lists and a condition variable on it wakes the waiters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cluster-sim/SimRequest.h"

namespace sim {

class SimRequestLog {
 public:
  void Add(SimRequestPtr req);
  // A request of `type` that found no handler or did not decode.
  void AddUnexpected(uint16_t type);
  void Clear();

  std::vector<SimRequestPtr> All() const;
  // The requests recorded so far, which the log then forgets (the
  // unexpected types stay): a reader that only goes forward keeps the log
  // short however many requests a long run brings.
  std::vector<SimRequestPtr> Take();
  std::vector<SimRequestPtr> OfType(uint16_t type) const;
  std::vector<uint16_t> Unexpected() const;

  // True once at least `count` requests are recorded; false after `timeout`.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout) const;
  // The `index`-th (from 0) request of `type`, waiting up to `timeout` for
  // it; null when it did not arrive in time.
  SimRequestPtr WaitFor(uint16_t type, std::chrono::milliseconds timeout, size_t index = 0) const;

 private:
  // Guarded by mutex_.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SimRequestPtr> requests_;
  std::vector<uint16_t> unexpected_;
};

}  // namespace sim
