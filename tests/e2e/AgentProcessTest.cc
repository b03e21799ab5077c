// The daemon as a real process: exit codes with their standard-error texts,
// the start-up lines, its threads, and the stop by SIGTERM and SIGINT.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "support/AgentProcess.h"
#include "support/WaitUntil.h"

namespace agent_process_test {
namespace {

using std::chrono::milliseconds;

class AgentProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }
};

std::string ConfigErrorFrame(const std::string& text) {
  return "\nError: " + text + "\n\nlorm-agent version: ";
}
// Whether `log` holds each of `lines`, each after the one before.
template <size_t N>
testing::AssertionResult InOrder(const std::string& log, const char* const (&lines)[N]) {
  size_t at = 0;
  for (const char* line : lines) {
    size_t found = log.find(line, at);
    if (found == std::string::npos) return testing::AssertionFailure() << "missing in order: " << line << "\n" << log;
    at = found;
  }
  return testing::AssertionSuccess();
}

const char kFrameEnd[] = "\nRefer to the default config file (/etc/lorm/lorm-agent.conf)\n\n";

TEST_F(AgentProcessTest, StartupFailuresExitWithTheirFrames) {
  struct Case {
    const char* name;
    const char* address;  // of the namespace's own interface; "" for loopback only
    std::vector<std::string> extra;
    std::string error;
  };
  const Case cases[] = {
      {"missing cluster addr", "10.9.2.3/24", {"cluster_addr="}, "cluster addr undefined"},
      {"unknown key", "10.9.2.3/24", {"no_such_key=1"}, "The config argument 'no_such_key' is invalid"},
      // Read leniently these would be 0: the API on a random port.
      {"port without digits", "10.9.2.3/24", {"http_port=abc"}, "The value of cfg argument 'http_port' is invalid"},
      {"empty number", "10.9.2.3/24", {"conn_agent_port_udp="},
       "The value of cfg argument 'conn_agent_port_udp' is invalid"},
      {"bad local ip", "10.9.2.3/24", {"local_ip=10.9.2"}, "Invalid local_ip=10.9.2"},
      {"no usable nic", "", {}, "Couldn't find any usable nic"},
      {"log file that cannot be opened",
       "10.9.2.3/24",
       {"log_file=/nonexistent-dir/agent.log"},
       "Failed to open /nonexistent-dir/agent.log"},
  };
  for (const Case& c : cases) {
    AgentProcess agent(c.address);
    agent.Start(agent.Args(c.extra));
    ASSERT_TRUE(agent.Wait(kExitLimit)) << c.name;
    EXPECT_EQ(agent.ExitCode(), 1) << c.name << "\n" << agent.Stderr();
    std::string err = agent.Stderr();
    EXPECT_EQ(err.rfind(ConfigErrorFrame(c.error), 0), 0u) << c.name << ": " << err;
    EXPECT_TRUE(err.size() > sizeof(kFrameEnd) &&
                err.compare(err.size() - (sizeof(kFrameEnd) - 1), std::string::npos, kFrameEnd) == 0)
        << c.name << ": " << err;
    // Nothing of the host changed; the namespace's copy is untouched too
    // when start-up ended before the core-dump set-up.
    EXPECT_EQ(agent.CorePattern(), "core") << c.name;
  }
}

// The stand-in's arguments for a master management server on the agent's
// default management UDP port.
const std::vector<std::string> kSimMaster = {"--mgr", "0", "--mgr-udp", "7000"};

TEST_F(AgentProcessTest, RunsItsThreadsAndStopsOnInterruptSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    AgentProcess agent;
    agent.WithClusterSim(kSimMaster);
    agent.Start(agent.Args());
    ASSERT_TRUE(agent.WaitForLog("Joining modules", kStartLimit)) << agent.Stderr() << agent.Log();

    // A thread names itself once it runs: wait, bounded, until all have.
    const std::multiset<std::string> want = {
        "lorm-agent/main", "w1",         "w2",           "w3",        "dw1",       "subw1",           "subw2",
        "websrv1",         "websrv2",    "timerq",       "timerq",    "timerq",    "sigwait",         "udpsrv",
        "grpcserver",      "grpcaccept", "nodelist",     "coresync",  "datareq-1", "datareq-2",       "webserver",
        "NicDetectorV2",   "nicdw1",     "nicdw2",       "nicdw3",    "nicdw4",    "nicdw5",          "nicdw6",
        "nicdw7",          "nicdw8",     "recycle_loop", "datareqio", "SlaData",   "SocketConnDetec", "taskengine",
        "taskengine",      "taskengine", "TaskWork1",    "TaskWork1", "TaskWork1", "s3link_loop",     "s3link_hb"};
    // The gRPC library's own threads, in number and names its own.
    const std::set<std::string> library = {"default-executo", "event_engine",    "grpc_global_tim",
                                           "grpcpp_sync_ser", "resolver-execut", "timer_manager"};
    std::multiset<std::string> got;
    (void)WaitUntil(
        [&] {
          std::vector<std::string> names = agent.ThreadNames();
          got = std::multiset<std::string>(names.begin(), names.end());
          got.erase("timerw0");
          got.erase("timerw1");
          std::erase_if(got, [&](const std::string& name) { return library.count(name) != 0; });
          return got == want;
        },
        kStartLimit, milliseconds(20));
    EXPECT_EQ(got, want);

    // SIGALRM never stops the daemon.
    agent.Signal(SIGALRM);
    EXPECT_FALSE(agent.Wait(milliseconds(300)));

    agent.Signal(signal);
    ASSERT_TRUE(agent.Wait(kExitLimit)) << "signal " << signal;
    EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
    EXPECT_EQ(agent.Stderr(), "");

    std::string log = agent.Log();
    const char* in_order[] = {
        "RDMA init info. rdma_device_exist=false",
        "local_node_id=513",
        "Listening for UDPserver",
        "version=7.3.0.1.",
        "local_node=agent.513.513",
        "Nics details for conn pool",
        "addr=v0<ip: 10.9.2.3; metric: 0;",
        "The config item size is",
        "Start modules",
        "Failed to ref master mgr and do UpdateMgrNodes retry",
        "Found master mgr=mgr01",
        "Ref master mgr again after UpdateMgrNodes",
        "Joining modules",
        signal == SIGTERM ? "Received a SIGTERM. Shutting down..." : "Received a SIGINT. Shutting down...",
        "Config queue stopped",
        "Timer queue stopped",
        "Aws queue stopped",
        "All modules stopped. Exiting now!"};
    EXPECT_TRUE(InOrder(log, in_order));
    // Core dumps were set up inside the namespace only.
    EXPECT_EQ(agent.CorePattern(), "/var/cores/core.%h.%e.%p.%t");
  }
}

TEST_F(AgentProcessTest, StopAskedForDuringStartup) {
  AgentProcess agent;
  agent.Start(agent.Args());
  // As soon as the log exists start-up is under way, signals are taken.
  ASSERT_TRUE(agent.WaitForLog("RDMA init info", kStartLimit)) << agent.Stderr();
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
  EXPECT_NE(agent.Log().find("All modules stopped. Exiting now!"), std::string::npos) << agent.Log();
}

// Start-up waits for a master without a limit, but a stop signal ends the
// wait and the daemon stops normally.
TEST_F(AgentProcessTest, StopWhileNoMasterAnswers) {
  for (int signal : {SIGTERM, SIGINT}) {
    AgentProcess agent;
    agent.Start(agent.Args());
    ASSERT_TRUE(agent.WaitForLog("Cant find master mgr from=127.0.0.1 nr=0", kStartLimit))
        << agent.Stderr() << agent.Log();
    agent.Signal(signal);
    ASSERT_TRUE(agent.Wait(kExitLimit)) << "signal " << signal;
    EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
    EXPECT_EQ(agent.Stderr(), "");
    std::string log = agent.Log();
    const char* in_order[] = {"Failed to ref master mgr and do UpdateMgrNodes retry",
                              "Ref master mgr again after UpdateMgrNodes", "Failed to ref master mgr at last",
                              "Joining modules", "All modules stopped. Exiting now!"};
    EXPECT_TRUE(InOrder(log, in_order));
    EXPECT_EQ(log.find("Found master mgr="), std::string::npos) << log;
  }
}

// A cfg_file= that names nothing readable does not stop the start, but it
// is named once on standard error and once as a WARN line of the log.
TEST_F(AgentProcessTest, UnreadConfigFileIsNamedAndTheStartGoesOn) {
  struct Case {
    const char* name;
    std::string file;  // below the agent's folder
    std::string reason;
  };
  const Case cases[] = {
      {"missing file", "absent.conf", "No such file or directory"},
      {"folder", ".", "Is a directory"},
  };
  for (const Case& c : cases) {
    AgentProcess agent;
    const std::string path = agent.Dir().File(c.file);
    agent.Start(agent.Args({"cfg_file=" + path}));
    ASSERT_TRUE(agent.WaitForLog("Cant find master mgr from=127.0.0.1 nr=0", kStartLimit))
        << c.name << "\n" << agent.Stderr() << agent.Log();
    const std::string text = "Config file not read, defaults and arguments apply. cfg_file=" + path + " reason=" + c.reason;
    EXPECT_EQ(agent.Stderr(), "WARN: " + text + "\n") << c.name;
    const std::string log = agent.Log();
    EXPECT_EQ(agent.LogCount(text), 1u) << c.name << "\n" << log;
    const size_t at = log.find(text);
    ASSERT_NE(at, std::string::npos) << c.name;
    const size_t line = log.rfind('\n', at);
    EXPECT_EQ(log.compare(line == std::string::npos ? 0 : line + 1, 7, "[WARN] "), 0) << c.name << "\n" << log;
    agent.Signal(SIGTERM);
    ASSERT_TRUE(agent.Wait(kExitLimit)) << c.name;
    EXPECT_EQ(agent.ExitCode(), 0) << c.name << "\n" << agent.Stderr();
  }
}

// A taken UDP port of the agent ends start-up before any module runs.
TEST_F(AgentProcessTest, UdpPortInUseExitsWithTwo) {
  AgentProcess agent;
  agent.WithClusterSim({"--mgr-udp", "7003"});
  agent.Start(agent.Args());
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 2) << agent.Stderr() << agent.Log();
  EXPECT_EQ(agent.Stderr(), "");
  std::string log = agent.Log();
  size_t err = log.find("err=Unable to initialize the socket");
  ASSERT_NE(err, std::string::npos) << log;
  EXPECT_NE(log.find("Encountered an unrecoverable error. Shutting down...", err), std::string::npos) << log;
  EXPECT_EQ(log.find("Start modules"), std::string::npos) << log;
}

// The settings the management server keeps for agents are read at start
// and again on every cycle of the configuration queue.
TEST_F(AgentProcessTest, ConfigurationCycleAppliesTheMastersSettings) {
  AgentProcess agent;
  std::vector<std::string> sim = kSimMaster;
  // The log level makes the later, unchanged applications visible.
  sim.insert(sim.end(), {"--config", "log_level=5", "--config", "conn_fallback_secs=600"});
  agent.WithClusterSim(sim);
  agent.Start(agent.Args());
  const std::string applied = "Set config key=conn_fallback_secs value=600 err=OK";
  const std::string repeated = "Config not changed key=conn_fallback_secs";
  ASSERT_TRUE(agent.WaitForLog("Joining modules", kStartLimit)) << agent.Stderr() << agent.Log();
  // Applied once before the workers start.
  std::string log = agent.Log();
  size_t first = log.find(applied);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_LT(first, log.find("Joining modules")) << log;
  EXPECT_NE(log.find("Set config key=log_level value=5 err=OK"), std::string::npos) << log;
  // Then after 1 s and every 5 s: two more downloads within a bounded wait.
  auto count = [&] {
    std::string text = agent.Log();
    size_t n = 0;
    for (size_t at = text.find(repeated); at != std::string::npos; at = text.find(repeated, at + 1)) n++;
    return n;
  };
  (void)WaitUntil([&] { return count() >= 2; }, kStartLimit, milliseconds(100));
  EXPECT_GE(count(), 2u) << agent.Log();
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
}

}  // namespace
}  // namespace agent_process_test
