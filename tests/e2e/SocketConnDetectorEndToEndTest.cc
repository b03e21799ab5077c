// Failed peer NICs end to end: the stand-in describes a metadata server and
// two storage servers, each on an address of its own, in a file that the
// test rewrites while the daemon runs. Each new server was asked for its
// general information once, which leaves an idle connection to it in the
// daemon's pools. A NIC that turns down in the next node list is logged;
// for a storage server its idle connection is then closed, for a metadata
// server nothing is; a new port closes a server's idle connections.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "e2e/RequestLogFile.h"
#include "support/AgentProcess.h"
#include "support/WaitUntil.h"

namespace socket_conn_detector_end_to_end_test {
namespace {

using std::chrono::milliseconds;

// The node lists are refreshed every 5 s; a change of the description shows
// after the next refresh plus the stand-in's poll of the file; the
// detector's pass follows within 2 s. The bound leaves room for a loaded
// machine.
constexpr milliseconds kChangeLimit(20000);

// The storage servers listen on ports of their own and answer the I/O
// statistics poll that follows their arrival: a poll the stand-in refused
// would close the idle connections this test looks for before their NICs
// go down, whenever it reached a server before the server's state marked
// it down.
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 21 oss21 own
node oss 22 oss22 own
nic 11 10.9.2.4 tcp up
nic 21 127.0.0.1 tcp up
nic 22 10.9.2.3 tcp up
server-stats 21 1,2,0 8000,6000,0,0
server-stats 22 1,2,0 8000,6000,0,0
)";

std::string ReplaceIn(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The number of lines of `log` holding both `a` and `b`.
size_t LinesWith(const std::string& log, const std::string& a, const std::string& b) {
  size_t count = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    count += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
  }
  return count;
}

void RewriteCluster(const TempDir& dir, const std::string& text) {
  std::string next = dir.Write("cluster.next", text);
  ASSERT_EQ(std::rename(next.c_str(), dir.File("cluster.txt").c_str()), 0);
}

class SocketConnDetectorEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }
};

TEST_F(SocketConnDetectorEndToEndTest, AStorageNicThatWentDownLosesItsIdleConnectionAndAMetadataNicNone) {
  AgentProcess agent;
  const TempDir& dir = agent.Dir();
  dir.Write("cluster.txt", kCluster);
  const std::string requests = dir.File("requests.txt");
  agent.WithSetup("ip addr add 10.9.2.4/24 dev v0");
  agent.WithClusterSim({"--mgr", "0", "--mds", "0", "--oss", "0", "--mgr-udp", "7000", "--cluster",
                        dir.File("cluster.txt"), "--request-log", requests});
  // No statistics poll after the first: a poll that holds a connection
  // while the detector passes would keep it from being idle.
  agent.Start(agent.Args({"log_level=5", "query_interval=3600", "client_stats_interval_sec=3600"}));
  ASSERT_TRUE(agent.WaitForLog("Nodes added. added_node_count=2, node_type=oss", kStartLimit))
      << agent.Stderr() << agent.Log();
  // Each server answered its general-information request: one idle
  // connection to each.
  // General-information requests are type 6007.
  (void)WaitUntil([&] { return LoggedRequests(requests, 6007) >= 3; }, kStartLimit);
  ASSERT_EQ(LoggedRequests(requests, 6007), 3u) << agent.Log();

  // The metadata server's NIC: logged, and the agent, which sweeps only its
  // storage servers' pools, closes nothing.
  std::string cluster = ReplaceIn(kCluster, "nic 11 10.9.2.4 tcp up", "nic 11 10.9.2.4 tcp down");
  RewriteCluster(dir, cluster);
  ASSERT_TRUE(agent.WaitForLog("Nic state update node=mds.mds11.11 ip=10.9.2.4 type=tcp state UP -> DOWN",
                               kChangeLimit))
      << agent.Log();

  // A storage server's NIC: its idle connection is closed.
  cluster = ReplaceIn(cluster, "nic 21 127.0.0.1 tcp up", "nic 21 127.0.0.1 tcp down");
  RewriteCluster(dir, cluster);
  ASSERT_TRUE(agent.WaitForLog("Nic state update node=oss.oss21.21 ip=127.0.0.1 type=tcp state UP -> DOWN",
                               kChangeLimit))
      << agent.Log();
  // Usually one idle connection; two when a statistics request overlapped
  // the general-information one and the pool opened a second.
  const std::string dropped = "Dropped idle connections. conns=";
  ASSERT_TRUE(agent.WaitForLog(dropped, kChangeLimit)) << agent.Log();
  EXPECT_EQ(agent.LogCount("Dropped idle connections."), 1u) << "the metadata NIC closed nothing";
  const std::string log = agent.Log();
  const size_t conns = std::stoul(log.substr(log.find(dropped) + dropped.size()));
  EXPECT_GE(conns, 1u);
  // What the detector's thread closed (other closes, of failed exchanges
  // say, happen on the workers): every one a connection to that NIC.
  EXPECT_EQ(LinesWith(log, " SocketConnDetector ", "Disconnected sock="), conns) << log;
  EXPECT_EQ(LinesWith(log, " SocketConnDetector ", " peer=oss@127.0.0.1:"), conns) << log;

  // A new port of the other storage server closes its idle connections:
  // one, or two when the first client-statistics poll overlapped its
  // general-information request.
  size_t opened = 0;
  std::istringstream lines(agent.Log());
  for (std::string line; std::getline(lines, line);) {
    opened += line.find("Connected peer=oss@10.9.2.3:") != std::string::npos &&
              line.find("protocol=") == std::string::npos;
  }
  ASSERT_GE(opened, 1u) << agent.Log();
  const size_t closed_before = agent.LogCount("Disconnected sock=");
  RewriteCluster(dir, ReplaceIn(cluster, "node oss 22 oss22 own", "node oss 22 oss22 oss"));
  ASSERT_TRUE(agent.WaitForLogCount("Disconnected sock=", closed_before + opened, kChangeLimit)) << agent.Log();
  EXPECT_EQ(LinesWith(agent.Log(), "Disconnected sock=", " peer=oss@10.9.2.3:"), opened) << agent.Log();

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
}

}  // namespace
}  // namespace socket_conn_detector_end_to_end_test
