#include "cluster-sim/SimPauseLateness.h"

#include <algorithm>

namespace sim {

SimPauseLateness::SimPauseLateness() : mean_(kFirstGuess), spread_(kFirstGuess / 2) {}

std::chrono::nanoseconds SimPauseLateness::Margin() const {
  return std::clamp(mean_ + 2 * spread_, std::chrono::nanoseconds(0), kMaxMargin);
}

void SimPauseLateness::Learn(std::chrono::nanoseconds lateness) {
  lateness = std::clamp(lateness, std::chrono::nanoseconds(0), kMaxMargin);
  const std::chrono::nanoseconds off = lateness > mean_ ? lateness - mean_ : mean_ - lateness;
  // The weights of the common round-trip estimator: the mean moves by an
  // eighth of each sample's difference, the spread by a quarter.
  spread_ += (off - spread_) / 4;
  mean_ += (lateness - mean_) / 8;
}

}  // namespace sim
