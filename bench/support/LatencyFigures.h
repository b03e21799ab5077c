// The figures a load benchmark keeps of one run (the latency of every call
// and the run's length) and their summary: calls per second, p50 and p99.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct RunFigures {
  std::vector<int64_t> latencies_ns;
  double seconds = 0;

  // Adds one caller's latencies; the run lasted as long as its longest
  // caller.
  void Add(const std::vector<int64_t>& latencies, double caller_seconds) {
    latencies_ns.insert(latencies_ns.end(), latencies.begin(), latencies.end());
    seconds = std::max(seconds, caller_seconds);
  }
};

inline double Percentile(std::vector<int64_t> values, double fraction) {
  if (values.empty()) return 0;
  size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return static_cast<double>(values[at]);
}

struct Summary {
  double qps = 0;
  double p50_us = 0;
  double p99_us = 0;
};

inline Summary Summarize(const RunFigures& run) {
  Summary summary;
  if (run.seconds > 0) summary.qps = static_cast<double>(run.latencies_ns.size()) / run.seconds;
  summary.p50_us = Percentile(run.latencies_ns, 0.50) / 1000;
  summary.p99_us = Percentile(run.latencies_ns, 0.99) / 1000;
  return summary;
}

inline double Ratio(double a, double b) { return b > 0 ? a / b : 0; }
