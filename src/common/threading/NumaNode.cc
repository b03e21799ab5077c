/*
 * Turns the kernel's textual CPU list of a NUMA node into a cpu_set_t. One line is read, parsed
 * range by range and the set bits are counted; unreadable or malformed input ends as an empty set
 * and 0.
 */
#include "common/threading/NumaNode.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

// At most six digits, so std::stoul cannot overflow; the bound keeps CPU_SET inside the set.
bool ParseCpuNumber(const std::string& text, unsigned long* out) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *out = std::stoul(text);
  return *out < CPU_SETSIZE;
}

}  // namespace

bool ParseCpuList(const std::string& text, cpu_set_t* cpus) {
  CPU_ZERO(cpus);
  std::string trimmed = text;
  while (!trimmed.empty() && isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  // An empty list is valid: a node may have memory but no CPUs.
  if (trimmed.empty()) return true;
  std::stringstream in(trimmed);
  for (std::string range; std::getline(in, range, ',');) {
    size_t dash = range.find('-');
    unsigned long first = 0;
    unsigned long last = 0;
    if (dash == std::string::npos) {
      if (!ParseCpuNumber(range, &first)) return false;
      last = first;
    } else if (!ParseCpuNumber(range.substr(0, dash), &first) || !ParseCpuNumber(range.substr(dash + 1), &last) ||
               last < first) {
      return false;
    }
    for (unsigned long cpu = first; cpu <= last; cpu++) CPU_SET(cpu, cpus);
  }
  return true;
}

int NrCoresOnNode(int node, cpu_set_t* cpus, const std::string& prefix) {
  CPU_ZERO(cpus);
  if (node < 0) return 0;
  std::ifstream in(prefix + std::to_string(node) + "/cpulist");
  if (!in) return 0;
  std::string text;
  std::getline(in, text);
  if (!ParseCpuList(text, cpus)) {
    // Ranges before the malformed one are already set: "0-3,x" would leave CPUs 0 to 3 behind.
    CPU_ZERO(cpus);
    return 0;
  }
  return CPU_COUNT(cpus);
}
