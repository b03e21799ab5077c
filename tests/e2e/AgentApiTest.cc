/*
 * Carries a test from a bare process to an open channel and back to a clean exit, and counts log
 * lines for it. Start-up runs in stages that build on one another, and the first stage to fail
 * reports its reason with the log and leaves the later ones undone.
 */
#include "e2e/AgentApiTest.h"

#include <csignal>
#include <sstream>

#include <grpcpp/create_channel_posix.h>

#include "e2e/NamespaceSocket.h"

namespace agent_api_test {
namespace {

// A fatal failure, so a fixture's SetUp that ends with one runs no test body.
void Fatal(const std::string& what) { FAIL() << what; }

// Marks the test skipped, which likewise keeps its body from running.
void Skip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace
}  // namespace agent_api_test

bool AgentApiTest::StartAgent(const std::string& cluster, const std::string& ready,
                              const std::vector<std::string>& sim_args, const std::vector<std::string>& agent_args) {
  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) {
    agent_api_test::Skip(why);
    return false;
  }
  std::vector<std::string> sim = {"--mgr", "0", "--mgr-udp", "7000",
                                  "--mds", "0", "--cluster", agent_.Dir().Write("cluster.txt", cluster)};
  sim.insert(sim.end(), sim_args.begin(), sim_args.end());
  agent_.WithClusterSim(sim);
  std::vector<std::string> args = {"http_port=" + std::to_string(kApiPort)};
  args.insert(args.end(), agent_args.begin(), agent_args.end());
  agent_.Start(agent_.Args(args));
  // Only this wait uses the adjustable limit, because a setup before the API delays this line; the
  // wait for `ready` starts after it.
  if (!agent_.WaitForLog("Grpc server start...", start_limit_)) {
    agent_api_test::Fatal("the API did not start\n" + agent_.Stderr() + agent_.Log());
    return false;
  }
  if (!agent_.WaitForLog(ready, kStartLimit)) {
    agent_api_test::Fatal("no \"" + ready + "\"\n" + agent_.Log());
    return false;
  }
  // The API listens inside the namespace, out of reach of an ordinary connect from here, so the
  // channel is built on a descriptor connected there.
  int fd = ConnectInNamespace(agent_.Pid(), kApiPort);
  if (fd < 0) {
    agent_api_test::Fatal("could not connect to the API\n" + agent_.Log());
    return false;
  }
  channel_ = grpc::CreateInsecureChannelFromFd("agent", fd);
  return true;
}

void AgentApiTest::TearDown() {
  // Nothing is left to stop when the test was skipped before the start or has already seen the
  // daemon exit.
  if (agent_.Pid() <= 0 || agent_.ExitCode() >= 0) return;
  // Closed before the signal, since an open client connection would hold up the API server's
  // shutdown.
  channel_.reset();
  agent_.Signal(SIGTERM);
  EXPECT_TRUE(agent_.Wait(kExitLimit)) << agent_.Log();
  EXPECT_EQ(agent_.ExitCode(), 0) << agent_.Stderr();
}

size_t AgentApiTest::LoggedBy(const std::string& level, const std::string& function, const std::string& text) const {
  // "[LEVEL] [time.ns thread function:line] text"
  size_t count = 0;
  std::istringstream lines(agent_.Log());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[" + level + "] [", 0) != 0) continue;
    // Starts at the second opening bracket, index 7 for "[WARN] [", so the bracket that closes the
    // level is not taken for the end of the head.
    const size_t head_end = line.find("] ", level.size() + 3);
    if (head_end == std::string::npos) continue;
    const std::string head = line.substr(0, head_end);
    const size_t colon = head.rfind(':');
    // The function name lies between the last colon and the space before it: a head ending in "w1
    // Run:42" gives "Run".
    const size_t space = head.rfind(' ', colon);
    if (colon == std::string::npos || space == std::string::npos) continue;
    if (head.substr(space + 1, colon - space - 1) != function) continue;
    if (line.find(text, head_end + 2) != std::string::npos) ++count;
  }
  return count;
}

// The deadline is a point in time, fixed here, so make a fresh context right before each call.
std::unique_ptr<grpc::ClientContext> AgentApiTest::Context() {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + kCallLimit);
  return context;
}
