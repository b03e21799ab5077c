// HighResolutionStats: per-interval I/O statistics of one CIDR, as the work
// queues count them and the servers report them as load samples;
// HighResolutionCidrStatsMap keys them by CIDR id.
#pragma once

#include <cstdint>
#include <map>

struct HighResolutionStats {
  uint64_t stats_time = 0;
  uint32_t busy_workers = 0;
  // Requests waiting in the queue when the sample was taken.
  uint32_t queued_requests = 0;
  uint64_t bytes_written = 0;
  uint64_t bytes_read = 0;
  uint64_t counter3 = 0;
  uint64_t counter4 = 0;
  uint32_t work_requests = 0;

  // Adds the four counters and the work-request count of `other`; the
  // busy-worker count is left alone.
  void AddCounters(const HighResolutionStats& other) {
    bytes_written += other.bytes_written;
    bytes_read += other.bytes_read;
    counter3 += other.counter3;
    counter4 += other.counter4;
    work_requests += other.work_requests;
  }
};

using HighResolutionCidrStatsMap = std::map<int, HighResolutionStats>;
