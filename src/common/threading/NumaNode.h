// The CPUs of a NUMA node, read from the kernel's per-node CPU list.
#pragma once

#include <sched.h>

#include <string>

inline constexpr const char* kNumaNodeDirPrefix = "/sys/devices/system/node/node";

// Puts the CPUs of `node` (read from "<prefix><node>/cpulist", a list such as
// "0-3,8,10-11") into `cpus` and returns their number; 0 when the list cannot
// be read or parsed.
int NrCoresOnNode(int node, cpu_set_t* cpus, const std::string& prefix = kNumaNodeDirPrefix);

// Parses a kernel CPU list into `cpus`; false on malformed text.
bool ParseCpuList(const std::string& text, cpu_set_t* cpus);
