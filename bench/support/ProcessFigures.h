// What a throughput benchmark measures of its own process around one run:
// the CPU seconds it spent (user and system, all threads) and those (with
// the context switches) of a server process it runs beside it, its peak
// resident memory, reset at the start of the run where the kernel allows,
// and the TCP connections it holds open to a server.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <set>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// User plus system CPU seconds of the whole process so far.
inline double ProcessCpuSeconds() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User plus system CPU seconds of all threads of process `pid` so far; 0
// when its /proc entry cannot be read (the process has ended). CPU time,
// unlike a rate, stays near its quiet value on a loaded machine, so a
// server's CPU per request tells what a client's requests cost it.
inline double ProcessCpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields that follow
  // start after the last ')'; utime and stime are the 12th and 13th of them.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; i++) {
    if (i == 12) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 13) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<double>(utime + stime) / static_cast<double>(ticks) : 0;
}

// What the threads of a process have used so far: their CPU seconds and
// their voluntary (a wait: a lock, a condition, a socket) and involuntary
// (preempted) context switches. Threads that have ended are not counted.
struct ProcessCounters {
  double cpu_seconds = 0;
  uint64_t voluntary_switches = 0;
  uint64_t involuntary_switches = 0;
};

// The counters of process `pid`, all zero when it cannot be read.
inline ProcessCounters ProcessCountersOf(pid_t pid) {
  ProcessCounters counters;
  counters.cpu_seconds = ProcessCpuSecondsOf(pid);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return counters;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        counters.voluntary_switches += std::strtoull(line.c_str() + 24, nullptr, 10);
      else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        counters.involuntary_switches += std::strtoull(line.c_str() + 27, nullptr, 10);
    }
  }
  closedir(dir);
  return counters;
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

// The established TCP connections of this process to 127.0.0.1:`port`.
inline size_t OpenConnectionsTo(int port) {
  std::set<std::string> inodes;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      char target[64] = {0};
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
      if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    closedir(dir);
  }
  // Lines: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...",
  // addresses as hex "IP:PORT"; state 01 is ESTABLISHED.
  char remote_suffix[8];
  std::snprintf(remote_suffix, sizeof remote_suffix, ":%04X", port);
  size_t count = 0;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    char local[64], remote[64], state[8];
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %63s %63s %7s %*s %*s %*s %*s %*s %lu", local, remote, state, &inode) != 4)
      continue;
    std::string rem(remote);
    if (std::string(state) == "01" && rem.size() > 5 && rem.compare(rem.size() - 5, 5, remote_suffix) == 0 &&
        inodes.count(std::to_string(inode)))
      ++count;
  }
  return count;
}
