// TimeFine: a time stamp on the monotonic clock, set to now on construction;
// Time::Print renders a duration in microseconds for log lines.
//
// Threading: a TimeFine is a plain value; guard it like any other field.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class TimeFine {
 public:
  using Clock = std::chrono::steady_clock;

  TimeFine() : point_(Clock::now()) {}
  explicit TimeFine(Clock::time_point point) : point_(point) {}

  void SetToNow() { point_ = Clock::now(); }
  Clock::time_point Point() const { return point_; }

  // Time from the stamp to now; 0 when the stamp lies in the future.
  uint64_t ElapsedMS() const { return Elapsed<std::chrono::milliseconds>(); }
  uint64_t ElapsedMicro() const { return Elapsed<std::chrono::microseconds>(); }

 private:
  template <typename Unit>
  uint64_t Elapsed() const {
    auto d = std::chrono::duration_cast<Unit>(Clock::now() - point_).count();
    return d < 0 ? 0 : static_cast<uint64_t>(d);
  }

  Clock::time_point point_;
};

class Time {
 public:
  // Below 1000 "<n>us"; below 1000000 "<whole ms>ms"; otherwise
  // "<whole s>.<tenths>s".
  static std::string Print(unsigned int micros);
};
