// lorm-cluster-sim: the stand-in cluster as a process, for demos and
// end-to-end tests.
//
//   lorm-cluster-sim [--mgr PORT] [--mds PORT] [--oss PORT]
//
// Listens on 127.0.0.1 as each role given (PORT 0: an ephemeral port), then
// prints one line "<role> <port>" per role, in the order given, and flushes,
// so that a caller can read the bound ports. Runs until SIGTERM or SIGINT and
// then stops cleanly with exit code 0; bad arguments exit with 2, a port that
// cannot be bound with 1.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"

namespace {

constexpr const char* kUsage = "usage: lorm-cluster-sim [--mgr PORT] [--mds PORT] [--oss PORT]\n";

bool ParsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// The roles and ports of the command line, or false on bad arguments.
bool ParseArgs(int argc, char** argv, std::vector<std::pair<sim::SimRole, uint16_t>>* roles) {
  for (int i = 1; i < argc; i += 2) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--", 2) != 0 || i + 1 >= argc) return false;
    auto role = sim::SimRoleFromStr(arg + 2);
    uint16_t port = 0;
    if (!role || !ParsePort(argv[i + 1], &port)) return false;
    for (const auto& [seen, unused] : *roles)
      if (seen == *role) return false;
    roles->emplace_back(*role, port);
  }
  return !roles->empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<sim::SimRole, uint16_t>> roles;
  if (!ParseArgs(argc, argv, &roles)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals wait for the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sim::ClusterSim cluster;
  try {
    for (const auto& [role, port] : roles) {
      uint16_t bound = cluster.Listen(role, port);
      std::printf("%s %u\n", sim::SimRoleToStr(role), unsigned{bound});
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lorm-cluster-sim: %s\n", e.what());
    cluster.Stop();
    return 1;
  }
  std::fflush(stdout);

  int signal = 0;
  while (sigwait(&stop_signals, &signal) != 0) {
  }
  return cluster.Stop() ? 0 : 1;
}
