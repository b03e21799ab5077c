#include "common/toolkit/StatsHelper.h"

#include <cstddef>
#include <vector>

namespace statshelper {

namespace {

// Appends the means to the outputs in step with the time stamps, as far as
// the time stamps reach.
void AppendPaired(const std::vector<uint64_t>& means, const std::list<uint64_t>& times,
                  std::list<uint64_t>& out_values, std::list<uint64_t>& out_times) {
  auto time = times.begin();
  for (uint64_t mean : means) {
    if (time == times.end()) return;
    out_values.push_back(mean);
    out_times.push_back(*time);
    ++time;
  }
}

std::vector<uint64_t> RunningMeans(const std::list<uint64_t>& values) {
  std::vector<uint64_t> means;
  means.reserve(values.size());
  uint64_t sum = 0;
  uint64_t count = 0;
  for (uint64_t value : values) {
    sum += value;
    ++count;
    means.push_back(sum / count);
  }
  return means;
}

}  // namespace

void CalculateAverage(const std::list<uint64_t>& values, const std::list<uint64_t>& times,
                      std::list<uint64_t>& out_values, std::list<uint64_t>& out_times) {
  AppendPaired(RunningMeans(values), times, out_values, out_times);
}

void floatingAverage(const std::list<uint64_t>& values, const std::list<uint64_t>& times,
                     std::list<uint64_t>& out_values, std::list<uint64_t>& out_times, uint16_t window) {
  const size_t n = values.size();
  if (n == 0) return;
  if (window < 2 || n < window) {
    CalculateAverage(values, times, out_values, out_times);
    return;
  }
  // One pass with a running sum: `head` is the next value to enter the
  // window, `tail` the oldest value in it.
  const size_t h = window / 2;
  std::vector<uint64_t> means;
  means.reserve(n);
  auto head = values.begin();
  auto tail = values.begin();
  uint64_t sum = 0;
  uint64_t count = 0;
  // The window grows from x[0..h] until it holds `window` values.
  while (count < window) {
    sum += *head++;
    ++count;
    if (count > h) means.push_back(sum / count);
  }
  // Full window: one value in, one value out.
  while (head != values.end()) {
    sum += *head++;
    sum -= *tail++;
    means.push_back(sum / window);
  }
  // The window shrinks at the end of the series.
  for (size_t k = 1; k <= h; ++k) {
    sum -= *tail++;
    means.push_back(sum / (window - k));
  }
  AppendPaired(means, times, out_values, out_times);
}

}  // namespace statshelper
