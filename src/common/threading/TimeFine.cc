/*
 * Formats microsecond durations by integer division, so digits are cut, not rounded: 1950000 gives
 * 1.9s.
 */
#include "common/threading/TimeFine.h"

std::string Time::Print(unsigned int micros) {
  if (micros < 1000) return std::to_string(micros) + "us";
  if (micros < 1000000) return std::to_string(micros / 1000) + "ms";
  return std::to_string(micros / 1000000) + "." + std::to_string(micros / 100000 % 10) + "s";
}
