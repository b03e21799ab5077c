/*
 * Limits repeated log lines by counting them in windows of time. Admit decides on each line and
 * Flush closes a window that nobody asks about any more; both go through RollLocked, which hands
 * out the ended window's count once. Constructor and destructor keep a process-wide list up to
 * date for FlushAll.
 */
#include "common/toolkit/LogThrottle.h"

#include <algorithm>
#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/Time.h"

namespace {

struct ThrottleList {
  Mutex mutex;
  std::vector<LogThrottle*> throttles;
};

// Built on first use, so it outlives every static throttle built after it.
ThrottleList& Throttles() {
  static ThrottleList list;
  return list;
}

}  // namespace

LogThrottle::LogThrottle(std::string reason, Clock clock, unsigned lines_per_window, uint32_t window_ms)
    : reason_(std::move(reason)),
      clock_(clock ? clock : &Time::NowCoarse),
      lines_per_window_(lines_per_window),
      window_ms_(window_ms) {
  window_start_ = clock_();
  ThrottleList& list = Throttles();
  ScopedLock lock(list.mutex);
  list.throttles.push_back(this);
}

LogThrottle::~LogThrottle() {
  ThrottleList& list = Throttles();
  ScopedLock lock(list.mutex);
  std::erase(list.throttles, this);
}

// Windows start at the call that finds the old one over, not on a fixed grid. With the defaults,
// eight calls in the first second give five admitted and three left out; a call at 1200 ms gets 3
// back and starts its window at 1200.
uint64_t LogThrottle::RollLocked(const timespec& now) {
  if (Time::MillisBetween(window_start_, now) < window_ms_) return 0;
  uint64_t ended = left_out_;
  window_start_ = now;
  admitted_ = 0;
  left_out_ = 0;
  return ended;
}

bool LogThrottle::Admit() {
  uint64_t ended = 0;
  bool admit = false;
  {
    ScopedLock lock(mutex_);
    ended = RollLocked(clock_());
    if (admitted_ < lines_per_window_) {
      admitted_++;
      admit = true;
    } else {
      left_out_++;
    }
  }
  // Logged after mutex_ is released, so other callers do not wait for the write.
  if (ended != 0) ReportLeftOut(ended);
  return admit;
}

void LogThrottle::Flush() {
  uint64_t ended = 0;
  {
    ScopedLock lock(mutex_);
    if (left_out_ == 0) return;
    ended = RollLocked(clock_());
  }
  if (ended != 0) ReportLeftOut(ended);
}

void LogThrottle::FlushAll() {
  ThrottleList& list = Throttles();
  // Held over the whole walk, so a throttle being destroyed waits in its destructor until the walk
  // is done.
  ScopedLock lock(list.mutex);
  for (LogThrottle* throttle : list.throttles) throttle->Flush();
}

void LogThrottle::ReportLeftOut(uint64_t count) const {
  LOG(GENERAL, WARN, "{} similar lines left out within {} ms. reason={}", count, window_ms_, reason_);
}
