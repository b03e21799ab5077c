// The daemon's NIC detector as a real process in a network namespace of its
// own: its threads, the local NIC verdicts as the test takes the veth link
// down and up and removes an address, and the probes of a storage server's
// address that first refuses, then accepts without answering, then answers.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "support/AgentProcess.h"

namespace nic_detector_end_to_end_test {
namespace {

using std::chrono::milliseconds;

// A detection period is 5 s and the loop passes once a second: a verdict
// comes within about 6 s; the bound leaves room for a loaded machine.
constexpr milliseconds kCycleLimit(20000);

const std::vector<std::string> kSimMaster = {"--mgr", "0", "--mgr-udp", "7000"};

// The level word of the first line at or after `from` holding `what`.
std::string LevelAfter(const std::string& log, size_t from, const std::string& what) {
  const size_t at = log.find(what, from);
  if (at == std::string::npos) return "";
  const size_t start = log.rfind('\n', at);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  return log.substr(begin, log.find(' ', begin) - begin);
}

class NicDetectorEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }

  // A controller inside the namespace that changes its network on the
  // test's word, read from a pipe it holds open for both ends (so a write
  // never blocks and it never sees an end of input); it ends on "exit" or
  // after five minutes at the latest.
  static std::string Controller(const std::string& pipe) {
    return "mkfifo '" + pipe + "' && (exec 3<>'" + pipe +
           "'; timeout 300 sh -c 'while read c <&3; do case $c in "
           "down) ip link set v0 down;; up) ip link set v0 up;; "
           "deladdr) ip addr del 10.9.2.4/24 dev v0;; exit) exit 0;; esac; done' "
           "</dev/null >/dev/null 2>&1 &)";
  }
  static bool Tell(const std::string& pipe, const std::string& word) {
    int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const std::string line = word + "\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
  }
};

TEST_F(NicDetectorEndToEndTest, LocalNicsTurnInvalidAndValidWithTheirLinkAndAddress) {
  AgentProcess agent;
  const std::string pipe = agent.Dir().File("netctl");
  agent.WithSetup("ip addr add 10.9.2.4/24 dev v0 && " + Controller(pipe));
  agent.WithClusterSim(kSimMaster);
  agent.Start(agent.Args({"log_level=4"}));
  ASSERT_TRUE(agent.WaitForLog("Joining modules", kStartLimit)) << agent.Stderr() << agent.Log();

  const std::string v0 = "Local nic(name=v0 ip=10.9.2.3 type=0) is ";
  const std::string alias = "Local nic(name=v0 ip=10.9.2.4 type=0) is ";
  ASSERT_TRUE(agent.WaitForLog(v0 + "valid", kCycleLimit)) << agent.Log();
  // The workers started before the detector's first verdict: every thread
  // has named itself by now.
  const std::set<std::string> want = {"NicDetectorV2", "nicdw1", "nicdw2", "nicdw3", "nicdw4",
                                      "nicdw5",        "nicdw6", "nicdw7", "nicdw8"};
  std::set<std::string> got;
  for (const std::string& name : agent.ThreadNames()) {
    if (want.count(name) != 0) got.insert(name);
  }
  EXPECT_EQ(got, want);

  // Unchanged results are logged at DBG only.
  EXPECT_EQ(LevelAfter(agent.Log(), 0, v0 + "valid"), "[DBG]") << agent.Log();

  ASSERT_TRUE(Tell(pipe, "down"));
  ASSERT_TRUE(agent.WaitForLog(v0 + "invalid", kCycleLimit)) << agent.Log();
  std::string log = agent.Log();
  const size_t went_down = log.find(v0 + "invalid");
  EXPECT_EQ(LevelAfter(log, 0, v0 + "invalid"), "[INFO]") << log;

  const size_t valid_before = agent.LogCount(v0 + "valid");
  ASSERT_TRUE(Tell(pipe, "up"));
  ASSERT_TRUE(agent.WaitForLogCount(v0 + "valid", valid_before + 1, kCycleLimit)) << agent.Log();
  log = agent.Log();
  EXPECT_EQ(LevelAfter(log, went_down, v0 + "valid"), "[INFO]") << log;

  // An address gone from the host fails the bind test while its link is up.
  // Its verdict of the last cycle, the one that found the link up, is the
  // last so far.
  log = agent.Log();
  ASSERT_EQ(log.rfind(alias + "valid") > log.rfind(alias + "invalid"), true) << log;
  const size_t invalid_before = agent.LogCount(alias + "invalid");
  ASSERT_TRUE(Tell(pipe, "deladdr"));
  ASSERT_TRUE(agent.WaitForLogCount(alias + "invalid", invalid_before + 1, kCycleLimit)) << agent.Log();
  EXPECT_NE(agent.Log().find("Local address is invalidate addr=(ip=10.9.2.4 "), std::string::npos) << agent.Log();

  (void)Tell(pipe, "exit");
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
}

// The storage server's first address 127.0.0.2 is served as the cluster
// file says; its second, 127.0.0.1, always answers.
std::string OssCluster(const char* mode) {
  return std::string("node mgr 1 mgr01 mgr\n") + "node oss 21 oss21 oss\n" + "nic 21 127.0.0.2 tcp up " + mode +
         "\n" + "nic 21 127.0.0.1 tcp up\n" + "version 21 7.3.0.1.0.sim\n";
}

TEST_F(NicDetectorEndToEndTest, AStorageAddressThatRefusesIsMarkedAndProbedUntilItAnswers) {
  AgentProcess agent;
  const std::string cluster = agent.Dir().Write("cluster.txt", OssCluster("refuse"));
  std::vector<std::string> sim_args = kSimMaster;
  sim_args.insert(sim_args.end(), {"--oss", "0", "--cluster", cluster});
  agent.WithClusterSim(sim_args);
  agent.Start(agent.Args({"log_level=4"}));
  ASSERT_TRUE(agent.WaitForLog("Joining modules", kStartLimit)) << agent.Stderr() << agent.Log();
  // The first request to the new server (its general information) meets
  // the refusing address first.
  ASSERT_TRUE(agent.WaitForLog("Local 0.0.0.0 can't conn to peer=127.0.0.2(tcp)", kStartLimit)) << agent.Log();
  ASSERT_TRUE(agent.WaitForLog("Failed to connnect to node with tcp when detect peer nic. peer=127.0.0.2:", kCycleLimit))
      << agent.Log();

  // A rename: the watcher sees a new file at once.
  auto rewrite = [&](const char* mode) {
    const std::string next = agent.Dir().Write("cluster.next", OssCluster(mode));
    return std::rename(next.c_str(), cluster.c_str()) == 0;
  };
  ASSERT_TRUE(rewrite("silent"));
  ASSERT_TRUE(agent.WaitForLog("connect success but tx/rx msg failed", kCycleLimit)) << agent.Log();
  EXPECT_NE(agent.Log().find("tcp: 0.0.0.0 -> 127.0.0.2:"), std::string::npos);

  ASSERT_TRUE(rewrite("listen"));
  ASSERT_TRUE(agent.WaitForLog("is recovered", kCycleLimit)) << agent.Log();
  const std::string log = agent.Log();
  const size_t at = log.find("is recovered");
  const size_t start = log.rfind('\n', at);
  EXPECT_NE(log.substr(start, at - start).find("tcp: 0.0.0.0 -> 127.0.0.2:"), std::string::npos) << log;
  EXPECT_EQ(LevelAfter(log, start + 1, "is recovered"), "[INFO]");

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
}

}  // namespace
}  // namespace nic_detector_end_to_end_test
