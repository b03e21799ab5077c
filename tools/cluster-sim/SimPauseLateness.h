// SimPauseLateness: what one thread has learnt of how late its sleeps end,
// so that a stand-in delay can wake that much early and spend the rest on
// the clock (SimQuotaTable::Pause). It keeps running means of the lateness
// and of its spread, as a round-trip estimator does.
//
// Threading: a plain value; each thread keeps its own.
#pragma once

#include <chrono>

namespace sim {

class SimPauseLateness {
 public:
  // The guess before the first sleep: a wake-up on a virtual machine.
  static constexpr std::chrono::nanoseconds kFirstGuess{std::chrono::microseconds(50)};
  // The most a sleep is cut short by, and the most one lateness counts
  // for: beyond it the thread lost its processor, which says nothing of
  // the next wake-up and would turn every pause into a spin.
  static constexpr std::chrono::nanoseconds kMaxMargin{std::chrono::microseconds(100)};

  SimPauseLateness();

  // How long before a deadline to wake: the mean lateness and twice its
  // spread, so that most wake-ups come before the deadline; at most
  // kMaxMargin, never negative.
  std::chrono::nanoseconds Margin() const;
  // Takes in how late one sleep ended.
  void Learn(std::chrono::nanoseconds lateness);

 private:
  std::chrono::nanoseconds mean_;
  std::chrono::nanoseconds spread_;
};

}  // namespace sim
