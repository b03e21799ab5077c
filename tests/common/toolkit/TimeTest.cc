#include "common/toolkit/Time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

TEST(TimePrint, UnitBoundaries) {
  const std::pair<unsigned, const char*> cases[] = {
      {0, "0us"},        {999, "999us"},       {1000, "1ms"},        {1999, "1ms"},
      {999999, "999ms"}, {1000000, "1.0s"},    {1099999, "1.0s"},    {1100000, "1.1s"},
      {1999999, "1.9s"}, {60000000, "60.0s"},  {4294967295u, "4294.9s"},
  };
  for (auto [micros, text] : cases) EXPECT_EQ(Time::Print(micros), text) << micros;
}

TEST(TimeArithmetic, ElapsedBetweenTimePoints) {
  struct Case {
    timespec from;
    timespec now;
    uint32_t millis;
    uint32_t micros;
  };
  const Case cases[] = {
      // 2.5 s, once with the current nanoseconds below the stored ones.
      {{100, 700000000}, {103, 200000000}, 2500, 2500000},
      {{100, 200000000}, {102, 700000000}, 2500, 2500000},
      {{5, 0}, {5, 0}, 0, 0},
      // The negative nanosecond difference is truncated toward zero:
      // 99.999999 ms reads as 100 ms and 99999.999 us as 100000 us.
      {{100, 900000001}, {101, 0}, 100, 100000},
      {{100, 0}, {100, 999999}, 0, 999},
      // 2^32 us is about 71.6 minutes: the microseconds wrap, milliseconds not.
      {{0, 0}, {4295, 0}, 4295000, 32704},
      // 2^32 ms is about 49.7 days.
      {{0, 0}, {4294967, 296000000}, 0, 0},
      {{0, 0}, {4294967, 297000000}, 1, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Time::MillisBetween(c.from, c.now), c.millis) << c.from.tv_sec << "." << c.from.tv_nsec;
    EXPECT_EQ(Time::MicrosBetween(c.from, c.now), c.micros) << c.from.tv_sec << "." << c.from.tv_nsec;
  }
}

timespec Read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

timespec Earlier(timespec at, long millis) {
  at.tv_sec -= millis / 1000;
  at.tv_nsec -= (millis % 1000) * 1000000;
  if (at.tv_nsec < 0) {
    at.tv_nsec += 1000000000;
    at.tv_sec--;
  }
  return at;
}

// Each class against its own clock, through the base class: a point taken
// 2.5 s earlier reads as 2.5 s, and SetToNow starts over.
TEST(TimeClasses, MeasureOnTheirClock) {
  struct Case {
    const char* name;
    clockid_t clock;
    std::function<std::unique_ptr<Time>(const timespec&)> make;
  };
  const Case cases[] = {
      {"Time", CLOCK_MONOTONIC_COARSE, [](const timespec& at) { return std::make_unique<Time>(at); }},
      {"TimeFine", CLOCK_MONOTONIC, [](const timespec& at) { return std::make_unique<TimeFine>(at); }},
  };
  // Generous upper bounds: a loaded machine may stall the test, and the
  // coarse clock moves in ticks of a few milliseconds.
  constexpr uint32_t kSlackMs = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Time> point = c.make(Earlier(Read(c.clock), 2500));
    uint32_t millis = point->ElapsedMS();
    uint32_t micros = point->ElapsedMicro();
    EXPECT_GE(millis, 2500u);
    EXPECT_LE(millis, 2500u + kSlackMs);
    EXPECT_GE(micros, 2500000u);
    EXPECT_LE(micros, (2500u + kSlackMs) * 1000u);

    point->SetToNow();
    EXPECT_LT(point->ElapsedMS(), kSlackMs);
  }
}

TEST(TimeClasses, NewPointsStartNowAndAdvance) {
  TimeFine fine;
  Time coarse;
  EXPECT_LT(fine.ElapsedMS(), 1000u);
  EXPECT_LT(coarse.ElapsedMS(), 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(fine.ElapsedMicro(), 30000u);
  // The coarse clock may lag the fine one by a tick (at most 10 ms).
  EXPECT_GE(coarse.ElapsedMS(), 20u);
}

}  // namespace
