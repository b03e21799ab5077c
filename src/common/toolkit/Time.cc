/*
 * Reads the monotonic clocks and turns two readings into a 32-bit elapsed count. Both classes
 * share one difference routine and differ in the clock they pass to it, so a time point has to be
 * compared with a reading of its own clock.
 */
#include "common/toolkit/Time.h"

#include <fmt/format.h>

namespace {

timespec Now(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

// `now - from` in units of 1/per_second seconds, modulo 2^64 (callers keep
// the low 32 bits). Unsigned arithmetic keeps arbitrary time points free of
// overflow; the nanosecond difference is truncated toward zero first.
uint64_t Difference(const timespec& from, const timespec& now, uint64_t per_second, int64_t nanos_per_unit) {
  uint64_t seconds = static_cast<uint64_t>(now.tv_sec) - static_cast<uint64_t>(from.tv_sec);
  // May be negative and then borrows from the seconds: from 1.9 s to 2.1 s in milliseconds gives 1
  // * 1000 + (-800) = 200.
  int64_t nanos = (static_cast<int64_t>(now.tv_nsec) - static_cast<int64_t>(from.tv_nsec)) / nanos_per_unit;
  return seconds * per_second + static_cast<uint64_t>(nanos);
}

}  // namespace

timespec Time::NowCoarse() { return Now(CLOCK_MONOTONIC_COARSE); }

Time::Time() : at_(Now(CLOCK_MONOTONIC_COARSE)) {}

void Time::SetToNow() { at_ = Now(CLOCK_MONOTONIC_COARSE); }

uint32_t Time::ElapsedMS() const { return MillisBetween(at_, Now(CLOCK_MONOTONIC_COARSE)); }

uint32_t Time::ElapsedMicro() const { return MicrosBetween(at_, Now(CLOCK_MONOTONIC_COARSE)); }

uint32_t Time::MillisBetween(const timespec& from, const timespec& now) {
  return static_cast<uint32_t>(Difference(from, now, 1000, 1000000));
}

uint32_t Time::MicrosBetween(const timespec& from, const timespec& now) {
  return static_cast<uint32_t>(Difference(from, now, 1000000, 1000));
}

std::string Time::Print(unsigned micros) {
  if (micros < 1000) return fmt::format("{}us", micros);
  if (micros < 1000000) return fmt::format("{}ms", micros / 1000);
  // Gets the tenth by integer division: 1250000 gives 1 and 12 % 10 = 2, printed as "1.2s".
  return fmt::format("{}.{}s", micros / 1000000, (micros / 100000) % 10);
}

TimeFine::TimeFine() : Time(Now(CLOCK_MONOTONIC)) {}

// Overridden because the base version would store a coarse reading.
void TimeFine::SetToNow() { at_ = Now(CLOCK_MONOTONIC); }

uint32_t TimeFine::ElapsedMS() const { return MillisBetween(at_, Now(CLOCK_MONOTONIC)); }

uint32_t TimeFine::ElapsedMicro() const { return MicrosBetween(at_, Now(CLOCK_MONOTONIC)); }
