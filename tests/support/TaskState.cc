#include "support/TaskState.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// The state field of a stat file of /proc, or 0 when it cannot be read.
char StateIn(const std::string& stat_file) {
  std::ifstream stat(stat_file);
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The state follows the command name, which may hold spaces and ')'.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

}  // namespace

char ProcessStateOf(pid_t pid) { return StateIn("/proc/" + std::to_string(pid) + "/stat"); }

char ThreadStateOf(pid_t tid) {
  return StateIn("/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(tid) + "/stat");
}
