#include "common/toolkit/SysInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <optional>
#include <string_view>

#include "common/toolkit/LocalFS.h"
#include "common/toolkit/Log.h"

namespace {

// A processor count for when the system cannot tell: enough to keep pools
// working without swamping a small host.
constexpr long kFallbackCpuCount = 4;

// The CPU number of a node directory entry "cpu<digits>", or nothing for any
// other name and for numbers a cpu_set_t cannot hold.
std::optional<int> CpuNumberOf(std::string_view name) {
  constexpr std::string_view kPrefix = "cpu";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  int number = 0;
  for (char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
    if (number >= CPU_SETSIZE) return std::nullopt;
  }
  return number;
}

}  // namespace

int SysPlatform::SystemSetCoreLimit(const rlimit& limit) { return setrlimit(RLIMIT_CORE, &limit); }

long SysPlatform::SystemOnlineProcessors() { return sysconf(_SC_NPROCESSORS_ONLN); }

bool SysInfo::EnableCoreDump(const SysPlatform& platform) {
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  if (platform.set_core_limit(unlimited) != 0) {
    LOG(GENERAL, ERR, "Failed to setrlimit(CORE) err={}", errno);
    return false;
  }

  const std::string& file = platform.core_pattern_file;
  int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(GENERAL, ERR, "Failed to open f={} err={}", file, errno);
    return false;
  }
  const size_t length = std::strlen(kCorePattern);
  ssize_t written = write(fd, kCorePattern, length);
  if (written < 0 || static_cast<size_t>(written) != length) {
    // A short write sets no error number of its own.
    int error = written < 0 ? errno : 0;
    LOG(GENERAL, ERR, "Failed to write pattern f={} err={}", file, error);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    LOG(GENERAL, ERR, "Failed to close f={} err={}", file, errno);
    return false;
  }
  return true;
}

long SysInfo::NrOnlineCPU(const SysPlatform& platform) {
  errno = 0;
  long count = platform.online_processors();
  if (count > 0) return count;
  LOG(GENERAL, ERR, "sysconf err={}", errno);
  return kFallbackCpuCount;
}

int SysInfo::NrCoresOnNode(int node, cpu_set_t* cpus, const SysPlatform& platform) {
  std::string dir = platform.numa_node_root + "/node" + std::to_string(node);
  if (access(dir.c_str(), F_OK) != 0) {
    LOG(GENERAL, WARN, "{} dont exist", dir);
    return 0;
  }
  CPU_ZERO(cpus);
  std::list<std::string> names;
  // A partly read directory still names CPUs of the node; use what was read.
  (void)LocalFS::ReadDir(dir, &names);
  for (const std::string& name : names) {
    if (auto cpu = CpuNumberOf(name)) CPU_SET(*cpu, cpus);
  }
  return CPU_COUNT(cpus);
}
