#include "cluster-sim/SimPauseLateness.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/SimQuotaTable.h"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

struct LatenessRun {
  microseconds lateness;
  int times;
};

struct LatenessCase {
  std::string name;
  std::vector<LatenessRun> runs;
  // The margin after the runs lies in [low, high].
  microseconds low;
  microseconds high;
};

TEST(SimPauseLatenessTest, MarginFollowsTheLearntLatenessWithinItsBounds) {
  const microseconds max = std::chrono::duration_cast<microseconds>(sim::SimPauseLateness::kMaxMargin);
  const std::vector<LatenessCase> cases = {
      {"first guess, capped", {}, max, max},
      // A steady lateness: the spread dies out and the margin is the
      // lateness itself.
      {"steady 30 us", {{microseconds(30), 200}}, microseconds(29), microseconds(31)},
      {"steady 0", {{microseconds(0), 200}}, microseconds(0), microseconds(1)},
      // A lateness that swings between two values wakes early enough for
      // the later one, and not more than its bound.
      {"swinging 20/60 us", {{microseconds(20), 1}, {microseconds(60), 1}, {microseconds(20), 1},
                             {microseconds(60), 1}, {microseconds(20), 1}, {microseconds(60), 1},
                             {microseconds(20), 1}, {microseconds(60), 1}},
       microseconds(60), max},
      // Lost processors (milliseconds late) never turn pauses into spins.
      {"lost processor", {{microseconds(5000), 50}}, max, max},
      {"lost once, then steady", {{microseconds(5000), 1}, {microseconds(40), 200}}, microseconds(39),
       microseconds(41)},
      // A sleep that ended early (never on a monotonic clock) counts as on
      // time.
      {"early", {{microseconds(-500), 200}}, microseconds(0), microseconds(1)},
  };
  for (const LatenessCase& c : cases) {
    sim::SimPauseLateness late;
    for (const LatenessRun& run : c.runs)
      for (int i = 0; i < run.times; ++i) late.Learn(nanoseconds(run.lateness));
    const nanoseconds margin = late.Margin();
    EXPECT_GE(margin, nanoseconds(c.low)) << c.name;
    EXPECT_LE(margin, nanoseconds(c.high)) << c.name;
  }
}

TEST(SimPauseLatenessTest, PauseNeverEndsBeforeItsDelay) {
  // Repeated, so that the later pauses wake early by what the first ones
  // taught the thread; only the lower bound is held: a busy machine may
  // stretch any pause.
  for (microseconds delay : {microseconds(0), microseconds(1), microseconds(80), microseconds(200),
                             microseconds(1000)}) {
    for (int i = 0; i < 10; ++i) {
      const auto start = std::chrono::steady_clock::now();
      sim::SimQuotaTable::Pause(delay);
      EXPECT_GE(std::chrono::steady_clock::now() - start, delay) << delay.count() << " us, pause " << i;
    }
  }
}

}  // namespace
