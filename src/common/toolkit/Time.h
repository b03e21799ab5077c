// Time and TimeFine: time points for measuring elapsed time, and the printed
// form of a duration. Time reads the coarse monotonic clock (cheap, a few
// milliseconds of resolution); TimeFine the monotonic clock. Neither ever
// reads the wall clock, so elapsed times do not jump with clock changes.
//
// Threading: a time point is a plain value; one object may be read from many
// threads, but SetToNow must not race with readers of the same object.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

class Time {
 public:
  // The current time of the coarse monotonic clock.
  Time();
  // A time point at `at` on this class's clock, for callers that keep raw
  // clock readings.
  explicit Time(const timespec& at) : at_(at) {}
  virtual ~Time() = default;
  Time(const Time&) = default;
  Time& operator=(const Time&) = default;

  virtual void SetToNow();
  // Milliseconds since the time point; wraps after 2^32 ms (about 49.7 days).
  virtual uint32_t ElapsedMS() const;
  // Microseconds since the time point; wraps after 2^32 us (about 71.6 min).
  virtual uint32_t ElapsedMicro() const;

  const timespec& At() const { return at_; }

  // A duration given in microseconds as text: "999us", "999ms", "4294.9s"
  // (whole units, tenths of seconds truncated).
  static std::string Print(unsigned micros);

  // The arithmetic behind ElapsedMS and ElapsedMicro: `now` minus `from`,
  // with the nanosecond difference truncated toward zero before it is added,
  // the sum taken modulo 2^32.
  static uint32_t MillisBetween(const timespec& from, const timespec& now);
  static uint32_t MicrosBetween(const timespec& from, const timespec& now);

  // A raw reading of this class's clock, the default of the clock seams
  // that keep timespec values.
  static timespec NowCoarse();

 protected:
  timespec at_;
};

class TimeFine : public Time {
 public:
  // The current time of the monotonic clock.
  TimeFine();
  explicit TimeFine(const timespec& at) : Time(at) {}

  void SetToNow() override;
  uint32_t ElapsedMS() const override;
  uint32_t ElapsedMicro() const override;
};
