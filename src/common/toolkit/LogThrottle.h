// LogThrottle: keeps a flood of one kind of log line (one reason, such as
// refused datagrams of one sort) to a few lines per second. Up to
// `lines_per_window` lines pass in each window; the rest are counted, and
// once their window has passed, the count is logged in one WARN line -- by
// the next Admit, or by Flush when the flood has ended. Every throttle of
// the process is listed, so that one periodic FlushAll reports the counts of
// bursts that have ended.
//
//   static LogThrottle throttle("Received invalid msg");
//   if (throttle.Admit()) LOG(GENERAL, WARN, "Received invalid msg. peer={}", peer);
//
// Threading: every member may be called from any thread; a throttle's state
// is guarded by its mutex, the list of throttles by its own. A throttle must
// not be destroyed while another thread uses it.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "common/threading/Mutex.h"

class LogThrottle {
 public:
  using Clock = timespec (*)();
  static constexpr unsigned kLinesPerWindow = 5;
  static constexpr uint32_t kWindowMs = 1000;

  // `clock` is a monotonic clock (the coarse one by default).
  explicit LogThrottle(std::string reason, Clock clock = nullptr, unsigned lines_per_window = kLinesPerWindow,
                       uint32_t window_ms = kWindowMs);
  ~LogThrottle();
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

  // True when the caller may write its line now; false counts it as left
  // out. A new window first reports what the last one left out.
  [[nodiscard]] bool Admit();
  // Reports the lines left out once their window has passed; nothing while
  // the window still runs or when nothing was left out.
  void Flush();
  // Flush of every throttle of the process.
  static void FlushAll();

 private:
  // Starts a new window at `now` when the current one has passed; the
  // number of lines the ended window left out.
  uint64_t RollLocked(const timespec& now) REQUIRES(mutex_);
  void ReportLeftOut(uint64_t count) const;

  // Constant after construction.
  const std::string reason_;
  const Clock clock_;
  const unsigned lines_per_window_;
  const uint32_t window_ms_;

  Mutex mutex_;
  timespec window_start_ GUARDED_BY(mutex_) = {};
  unsigned admitted_ GUARDED_BY(mutex_) = 0;
  uint64_t left_out_ GUARDED_BY(mutex_) = 0;
};
