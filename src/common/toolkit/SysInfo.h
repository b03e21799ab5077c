// SysInfo: preparing the process for core dumps, the processor count for
// sizing thread pools, and the CPUs of a NUMA node for binding threads.
//
// The host is reached through SysPlatform: the real paths and calls by
// default; tests point it at temporary files and fake calls, so that no test
// touches the host's core pattern or limits.
//
// Threading: stateless static functions; any thread.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <functional>
#include <string>

// Where SysInfo reaches the host.
struct SysPlatform {
  // The kernel's core-file pattern, written when core dumps are enabled.
  std::string core_pattern_file = "/proc/sys/kernel/core_pattern";
  // Holds one "node<N>" directory per NUMA node, with a "cpu<M>" entry for
  // each of its CPUs.
  std::string numa_node_root = "/sys/devices/system/node";
  // Sets the core-file size limit (setrlimit with RLIMIT_CORE): 0 or -1 with
  // errno set.
  std::function<int(const rlimit& limit)> set_core_limit = SystemSetCoreLimit;
  // The number of online processors (sysconf with _SC_NPROCESSORS_ONLN):
  // positive, or -1 with errno set.
  std::function<long()> online_processors = SystemOnlineProcessors;

  static int SystemSetCoreLimit(const rlimit& limit);
  static long SystemOnlineProcessors();
};

class SysInfo {
 public:
  // The pattern core files are written with: host, program, pid and time.
  // The directory is not created here.
  static constexpr const char* kCorePattern = "/var/cores/core.%h.%e.%p.%t";

  // Lifts the core-file size limit (soft and hard) to unlimited, then writes
  // kCorePattern (no newline) to the core-pattern file, which must exist.
  // True on success; each failure is logged at ERR and answers false.
  static bool EnableCoreDump(const SysPlatform& platform = SysPlatform());

  // The number of online processors; 4 (logged at ERR) when the system
  // cannot tell.
  static long NrOnlineCPU(const SysPlatform& platform = SysPlatform());

  // Fills `cpus` with the CPUs of NUMA node `node` and answers how many it
  // set. A node without a directory answers 0 (logged at WARN) and leaves
  // `cpus` untouched; otherwise `cpus` is cleared first. Only entries named
  // "cpu" followed by a CPU number below CPU_SETSIZE count; other entries
  // ("cpulist", "cpumap", ...) are skipped. Never throws. `cpus` must not be
  // null.
  static int NrCoresOnNode(int node, cpu_set_t* cpus, const SysPlatform& platform = SysPlatform());
};
