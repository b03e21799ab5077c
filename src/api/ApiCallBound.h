// ApiCallBound: the API calls that wait for their works, and how many may
// at once. Each such call holds one of the API server's request threads
// until its work has counted; calls waiting for a hung peer must never take
// them all, or the calls that need no worker (SetLogLevel, the statistics,
// the refusals themselves) could no longer be served. Works that are not
// API calls (statistics polls, node-list refreshes) share the API request
// queue but hold no request thread, so they are not counted here.
//
// Threading: any number of request threads at once; the count is an atomic.
#pragma once

#include <atomic>
#include <cstddef>

#include "api/ApiServerOptions.h"

class ApiCallBound {
 public:
  // Request threads kept free of calls that wait for a work: one polling
  // thread for each of the server's completion queues, and as many again
  // for the calls that need no worker.
  static constexpr size_t kThreadReserve = 2 * kApiCompletionQueues;
  // The daemon's bound.
  static constexpr size_t kMaxWaitingCalls = kApiRequestThreads - kThreadReserve;

  explicit ApiCallBound(size_t limit = kMaxWaitingCalls) : limit_(limit) {}
  ApiCallBound(const ApiCallBound&) = delete;
  ApiCallBound& operator=(const ApiCallBound&) = delete;

  // Counts one more waiting call and answers true, or answers false and
  // counts nothing when `limit` calls wait already; `waiting` is then that
  // count.
  bool TryEnter(size_t& waiting) {
    size_t now = waiting_.load();
    do {
      if (now >= limit_) {
        waiting = now;
        return false;
      }
    } while (!waiting_.compare_exchange_weak(now, now + 1));
    waiting = now + 1;
    return true;
  }
  // Ends one call that TryEnter counted.
  void Leave() { waiting_.fetch_sub(1); }

  size_t limit() const { return limit_; }
  size_t waiting() const { return waiting_.load(); }

 private:
  // Constant after construction.
  const size_t limit_;
  // Thread-safe by itself.
  std::atomic<size_t> waiting_{0};
};
