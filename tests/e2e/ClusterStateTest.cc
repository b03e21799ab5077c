// The daemon keeps its copy of the cluster in step with the management
// server: the stand-in describes a small cluster (a mgr, two mds, two oss
// with OSDs and groups) in a file that the test rewrites while both run. What
// the agent's stores hold is read from its log (the refresh works' added and
// removed lines, the servers' up/down mark changes at DBG) and from the
// stand-in's request log (the general-information requests to new servers).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "e2e/AgentLimits.h"
#include "e2e/RequestLogFile.h"
#include "support/AgentProcess.h"
#include "support/WaitUntil.h"

namespace cluster_state_test {
namespace {

using std::chrono::milliseconds;

// The node lists are refreshed every 5 s.
constexpr milliseconds kRefreshPeriod(5000);
// The first refresh follows the master's discovery at once: as long as the
// agent's own start may take under load.
constexpr milliseconds kRefreshLimit = kStartLimit;
// A change of the description shows after the next refresh, at most one
// period later, plus the stand-in's poll of the file and the refresh's work
// under load.
constexpr milliseconds kChangeLimit = kRefreshPeriod + kStartLimit;

const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
node mds 12 mds12 mds
node oss 21 oss21 oss
node oss 22 oss22 oss
node client 31 c31
mds-state 11 0 0
mds-state 12 0 0
osd 101 21 0 0
osd 102 21 0 0
osd 201 22 0 0
osd 202 22 2 0
group mds 1 11 12
group oss 100 101 201
group oss 101 102 202
ec 300 2 1 101 101,102,201
pool 1 default 101,102,201,202 100,101 300
)";

// The connections over which `role` was asked for general information.
std::set<unsigned long long> NodeInfoConns(const std::string& path, const std::string& role) {
  std::set<unsigned long long> conns;
  for (const LoggedRequest& req : ReadRequestLog(path)) {
    if (req.type == 6007 && req.role == role) conns.insert(req.conn);
  }
  return conns;
}

// Replaces the description as a whole, as the stand-in expects.
void Rewrite(const TempDir& dir, const std::string& text) {
  std::string next = dir.Write("cluster.next", text);
  ASSERT_EQ(std::rename(next.c_str(), dir.File("cluster.txt").c_str()), 0);
}

std::string Without(std::string text, const std::string& line) {
  size_t at = text.find(line);
  if (at != std::string::npos) text.erase(at, line.size());
  return text;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

size_t Count(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

class ClusterStateTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }
};

TEST_F(ClusterStateTest, StoresMirrorTheStandInsClusterAndFollowItsChanges) {
  AgentProcess agent;
  const TempDir& dir = agent.Dir();
  dir.Write("cluster.txt", kCluster);
  const std::string requests = dir.File("requests.txt");
  agent.WithClusterSim({"--mgr", "0", "--mds", "0", "--oss", "0", "--mgr-udp", "7000", "--cluster",
                        dir.File("cluster.txt"), "--request-log", requests});
  agent.Start(agent.Args({"log_level=4"}));
  ASSERT_TRUE(agent.WaitForLog("Found master mgr=mgr01", kStartLimit)) << agent.Stderr() << agent.Log();

  ASSERT_TRUE(agent.WaitForLog("Nodes added. added_node_count=2, node_type=mds", kRefreshLimit)) << agent.Log();
  EXPECT_TRUE(agent.WaitForLog("Nodes added. added_node_count=2, node_type=oss", kRefreshLimit)) << agent.Log();
  EXPECT_TRUE(agent.WaitForLog("Nodes added. added_node_count=1, node_type=client", kRefreshLimit)) << agent.Log();
  // Every server is up, as a new server is: each mds has a live state, oss22
  // one live OSD of two. Only changed marks are logged.
  EXPECT_TRUE(agent.WaitForLog("GetStorageNodesWork process", kRefreshLimit));

  // Each new server, and only the new ones, is asked for its general
  // information once, over a connection of its own.
  (void)WaitUntil(
      [&] { return NodeInfoConns(requests, "mds").size() >= 2 && NodeInfoConns(requests, "oss").size() >= 2; },
      kRefreshLimit);
  EXPECT_EQ(NodeInfoConns(requests, "mds").size(), 2u);
  EXPECT_EQ(NodeInfoConns(requests, "oss").size(), 2u);
  EXPECT_TRUE(NodeInfoConns(requests, "mgr").empty());

  // The states change: mds12 goes down, and so does oss22's last live OSD.
  std::string changed = Replace(kCluster, "mds-state 12 0 0", "mds-state 12 2 0");
  changed = Replace(changed, "osd 201 22 0 0", "osd 201 22 2 0");
  Rewrite(dir, changed);
  EXPECT_TRUE(agent.WaitForLog("Server mark changed. node_type=mds, node_id=12, up=false", kChangeLimit))
      << agent.Log();
  EXPECT_TRUE(agent.WaitForLog("Server mark changed. node_type=oss, node_id=22, up=false", kChangeLimit));
  // And back up again.
  Rewrite(dir, Replace(changed, "osd 201 22 2 0", "osd 201 22 0 0"));
  EXPECT_TRUE(agent.WaitForLog("Server mark changed. node_type=oss, node_id=22, up=true", kChangeLimit));

  // A node leaves the description and then the store; nobody asks it again.
  Rewrite(dir, Without(kCluster, "node mds 12 mds12 mds\n"));
  EXPECT_TRUE(agent.WaitForLog("Nodes removed. removed_node_count=1, node_type=mds", kChangeLimit)) << agent.Log();
  EXPECT_EQ(NodeInfoConns(requests, "mds").size(), 2u);

  EXPECT_EQ(Count(agent.Log(), "up=false"), 2u) << "only the two servers that went down";

  // What ran before the stop: a periodic download that the stop refuses
  // fails, as it should.
  const std::string log = agent.Log();
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
  EXPECT_EQ(log.find("Failed download mds list from mgr daemon"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to download"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to comm with node"), std::string::npos) << log;
}

}  // namespace
}  // namespace cluster_state_test
