// What a throughput benchmark measures of its own process around one run:
// the CPU seconds it spent (user and system, all threads) and its peak
// resident memory, reset at the start of the run where the kernel allows.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// User plus system CPU seconds of the whole process so far.
inline double ProcessCpuSeconds() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Starts a new peak of the resident memory ("5" to clear_refs); false when
// the kernel refused, the peak then being the process's whole-life one.
inline bool ResetPeakResident() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (!file) return false;
  bool ok = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && ok;
}

// The peak resident memory in bytes (VmHWM), 0 when unknown.
inline double PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024;
  return 0;
}
