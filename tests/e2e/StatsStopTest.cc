// The daemon's stop does not wait for silent servers: while the stand-in
// leaves every statistics request of the metadata and storage servers
// unanswered (client statistics, server statistics), SIGTERM ends the agent
// with exit code 0 well within the servers' 120 s request time-out, with the
// client-statistics, server-statistics and SLA threads all running.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/AgentLimits.h"
#include "e2e/RequestLogFile.h"
#include "support/AgentProcess.h"
#include "support/WaitUntil.h"

namespace stats_stop_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStopLimit(10000);

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node oss 21 oss21 oss
node client 31 c31 - 127.0.0.2
osd 101 21 0 0
)";

TEST(StatsStopTest, SigtermEndsTheAgentWhileServersSwallowStatisticsRequests) {
  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  AgentProcess agent;
  agent.Dir().Write("cluster.txt", kCluster);
  const std::string requests = agent.Dir().File("requests.log");
  agent.WithClusterSim({"--mgr", "0", "--mds", "0", "--oss", "0", "--mgr-udp", "7000", "--cluster",
                        agent.Dir().File("cluster.txt"), "--request-log", requests, "--fault", "6003:no-answer",
                        "--fault", "6004:no-answer", "--fault", "1031:no-answer"});
  agent.Start(agent.Args({"log_level=4"}));
  ASSERT_TRUE(agent.WaitForLog("Found master mgr=mgr01", kStartLimit)) << agent.Stderr() << agent.Log();
  // The server-statistics works have asked both servers and now wait.
  ASSERT_TRUE(agent.WaitForLog("RequestMetaDataWork process", kStartLimit)) << agent.Log();
  ASSERT_TRUE(agent.WaitForLog("RequestStorageDataWork process", kStartLimit)) << agent.Log();
  const bool asked = WaitUntil(
      [&] {
        return LoggedRequests(requests, 6003) > 0 && LoggedRequests(requests, 6004) > 0 &&
               LoggedRequests(requests, 1031) > 0;
      },
      milliseconds(40000));
  ASSERT_TRUE(asked) << agent.Log();
  const std::vector<std::string> threads = agent.ThreadNames();
  for (const char* name : {"datareqio", "SlaData", "datareq-1", "datareq-2"}) {
    EXPECT_NE(std::find(threads.begin(), threads.end(), name), threads.end()) << name;
  }

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kStopLimit)) << agent.Log();
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Log();
}

}  // namespace
}  // namespace stats_stop_test
