// The recycle task loop of the real daemon against the stand-in, both in a
// network namespace of their own: a bin deleted whole by a task that the
// management server hands out -- listed in pages of 100, every entry
// deleted by the one worker of a cluster without mirror groups, the bin
// record removed, the end reported -- then the idle loop's fetches, and a
// stop that ends the loop at once. A bin whose thread count is -1 as a
// tool writes it runs with the largest count the agent allows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/AgentLimits.h"
#include "e2e/RequestLogFile.h"
#include "support/AgentProcess.h"
#include "support/WaitUntil.h"

namespace recycle_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTaskLimit(60000);

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
entry dir /bin 11
recycle-bin 1 /bin
)";

// The task and its 150 entries, added once the agent knows the metadata
// server (to `cluster`).
std::string WithTask(const std::string& cluster = kCluster) {
  std::string text = cluster;
  text += "recycle-task 3 delete-recycle 1 /\n";
  for (int i = 0; i < 150; ++i) {
    char line[96];
    snprintf(line, sizeof(line), "recycled 1 k%03d e%03d /bin/f%03d 11\n", i, i, i);
    text += line;
  }
  return text;
}

size_t CountOf(const std::vector<unsigned>& types, unsigned type) {
  size_t n = 0;
  for (unsigned t : types) n += t == type;
  return n;
}

class RecycleEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }
};

TEST_F(RecycleEndToEndTest, ADeleteRecycleTaskRunsAndTheIdleLoopStopsAtOnce) {
  AgentProcess agent;
  const TempDir& dir = agent.Dir();
  dir.Write("cluster.txt", kCluster);
  const std::string requests = dir.File("requests.txt");
  agent.WithClusterSim({"--mgr", "0", "--mgr-udp", "7000", "--mds", "0", "--cluster", dir.File("cluster.txt"),
                        "--request-log", requests});
  agent.Start(agent.Args({"log_level=3"}));
  ASSERT_TRUE(agent.WaitForLog("Nodes added. added_node_count=1, node_type=mds", kStartLimit))
      << agent.Stderr() << agent.Log();

  const std::string next = dir.Write("cluster.next", WithTask());
  ASSERT_EQ(std::rename(next.c_str(), dir.File("cluster.txt").c_str()), 0);

  ASSERT_TRUE(agent.WaitForLog("Fetched recycle task=(code_ver=0, task_id=3, m_recycle_id=1", kTaskLimit))
      << agent.Log();
  // No mirror groups: the bin's 0 threads become one worker per metadata
  // server.
  EXPECT_TRUE(agent.WaitForLog("Start deleting with multi threads.", kTaskLimit));
  EXPECT_TRUE(agent.WaitForLog("threads=1", kTaskLimit));
  ASSERT_TRUE(agent.WaitForLog("Stopped delete with multi threads.", kTaskLimit)) << agent.Log();
  EXPECT_EQ(agent.LogCount("list files size=100 last_key=k099"), 1u) << agent.Log();
  EXPECT_EQ(agent.LogCount("list files size=50 last_key=k149"), 1u);
  EXPECT_EQ(agent.LogCount("Failed to disposal files"), 0u);
  EXPECT_EQ(agent.LogCount("Failed to update task"), 0u);

  // The stand-in writes its request log within a tenth of a second.
  auto wait_until = [&](auto done) {
    return WaitUntil([&] { return done(LoggedRequestTypes(requests)); }, kTaskLimit, milliseconds(100));
  };
  // The bin's record deleted after its files: the bin listed, then deleted.
  ASSERT_TRUE(wait_until(
      [](const std::vector<unsigned>& t) { return CountOf(t, 1198) >= 2 && CountOf(t, 1204) >= 150; }));
  const std::vector<unsigned> after_run = LoggedRequestTypes(requests);
  EXPECT_EQ(CountOf(after_run, 1204), 150u) << "every entry deleted once";
  EXPECT_EQ(CountOf(after_run, 1200), 2u) << "a full page, then a short one";

  // The next pass fetches at once and finds nothing; the one after it
  // follows the idle wait.
  const size_t fetched = CountOf(after_run, 1208);
  ASSERT_TRUE(wait_until([&](const std::vector<unsigned>& t) { return CountOf(t, 1208) >= fetched + 1; }));
  const auto first = std::chrono::steady_clock::now();
  const size_t idle_fetch = CountOf(LoggedRequestTypes(requests), 1208) + 1;
  ASSERT_TRUE(wait_until([&](const std::vector<unsigned>& t) { return CountOf(t, 1208) >= idle_fetch; }));
  EXPECT_GE(std::chrono::steady_clock::now() - first, milliseconds(4000)) << "about 5 s between idle fetches";

  // An idle loop ends as soon as it is asked to.
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0);
  EXPECT_EQ(agent.LogCount("Waiting for module=recycle_loop to stop"), 0u) << agent.Log();
}

TEST_F(RecycleEndToEndTest, ABinWithThreadsMinusOneIsProcessed) {
  AgentProcess agent;
  const TempDir& dir = agent.Dir();
  const std::string cluster =
      "node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\nentry dir /bin 11\n"
      "recycle-bin 1 /bin threads=4294967295\n";
  dir.Write("cluster.txt", cluster);
  const std::string requests = dir.File("requests.txt");
  agent.WithClusterSim({"--mgr", "0", "--mgr-udp", "7000", "--mds", "0", "--cluster", dir.File("cluster.txt"),
                        "--request-log", requests});
  agent.Start(agent.Args({"log_level=3"}));
  ASSERT_TRUE(agent.WaitForLog("Nodes added. added_node_count=1, node_type=mds", kStartLimit))
      << agent.Stderr() << agent.Log();
  const std::string next = dir.Write("cluster.next", WithTask(cluster));
  ASSERT_EQ(std::rename(next.c_str(), dir.File("cluster.txt").c_str()), 0);

  ASSERT_TRUE(agent.WaitForLog("Stopped delete with multi threads.", kTaskLimit)) << agent.Log();
  EXPECT_EQ(agent.LogCount("Recycle bin threads=4294967295 is above the limit, the run has threads=256"), 1u)
      << agent.Log();
  EXPECT_EQ(agent.LogCount("Failed to disposal files"), 0u);
  // Every entry deleted, and the bin's record after them.
  std::vector<unsigned> types;
  (void)WaitUntil(
      [&] {
        types = LoggedRequestTypes(requests);
        return CountOf(types, 1204) >= 150 && CountOf(types, 1198) >= 2;
      },
      kTaskLimit, milliseconds(100));
  EXPECT_EQ(CountOf(types, 1204), 150u) << agent.Log();
  EXPECT_GE(CountOf(types, 1198), 2u) << "the bin listed, then its record deleted";

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0);
}

}  // namespace
}  // namespace recycle_end_to_end_test
