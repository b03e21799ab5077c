// The download of the agent's dynamic configuration from a stand-in master:
// the request as the management server reads it, a slow answer, and the
// three ways a download fails.
#include "app/MgrConfigSource.h"

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimAgentConfig.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/config/ConfigMsg.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

using std::chrono::milliseconds;
using Settings = DynamicConfigSource::Settings;

const Settings kServerSet = {{"log_level", "4"}, {"tiering_task_limit", "3"}};

struct StandInMaster {
  LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimAgentConfig config{kServerSet};
  NodeRef master;

  StandInMaster() {
    config.Install(cluster);
    master = synctest::MgrNode(env, cluster.Listen(sim::SimRole::kMgr));
  }
  MgrConfigSource Source() {
    return MgrConfigSource([this] { return master; });
  }
};

TEST(MgrConfigSourceTest, AsksForTheWholeSetAndTakesTheTextMap) {
  StandInMaster stand_in;
  Settings out = {{"stale", "1"}};
  ASSERT_TRUE(stand_in.Source().DownloadConfigMap(NODETYPE_Agent, 0, out));
  EXPECT_EQ(out, kServerSet);

  auto sent = stand_in.cluster.WaitForRequest(ConfigMsg::kType, milliseconds(5000));
  ASSERT_TRUE(sent);
  const auto* msg = sent->As<ConfigMsg>();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->feature_flags, 0x1);
  EXPECT_EQ(msg->op, ConfigMsg::kOpRead);
  EXPECT_EQ(msg->key, "");
  EXPECT_EQ(msg->value, "");
  EXPECT_EQ(msg->node_type, NODETYPE_Agent);
  EXPECT_EQ(msg->node_id, 0u);
}

// A master that needs several seconds is waited for: one request, no resend,
// and the master keeps its flag.
TEST(MgrConfigSourceTest, WaitsForASlowMasterWithoutResending) {
  StandInMaster stand_in;
  stand_in.cluster.SetFault(ConfigMsg::kType, sim::SimFault::Delay(5500));
  LogCapture log(Log_WARN);
  Settings out;
  ASSERT_TRUE(stand_in.Source().DownloadConfigMap(NODETYPE_Agent, 0, out));
  EXPECT_EQ(out, kServerSet);
  EXPECT_EQ(stand_in.cluster.Requests(ConfigMsg::kType).size(), 1u);
  EXPECT_TRUE(stand_in.master->is_master);
  EXPECT_TRUE(log.Find("WARN", "").empty());
}

TEST(MgrConfigSourceTest, FailuresLogOneLineAndLeaveTheMapAlone) {
  struct Case {
    const char* what;
    std::function<void(StandInMaster&)> arrange;
    const char* line;
  };
  const Case cases[] = {
      {"no master", [](StandInMaster& s) { s.master = nullptr; }, "Failed to reference master mgr"},
      {"exchange fails", [](StandInMaster& s) { s.cluster.Stop(); }, "Failed to connect mgr"},
      {"refused by the server", [](StandInMaster& s) { s.config.SetResult(20); }, "Failed to fetch config from mgr"},
  };
  for (const Case& c : cases) {
    StandInMaster stand_in;
    c.arrange(stand_in);
    LogCapture log(Log_WARN);
    Settings out = {{"kept", "1"}};
    EXPECT_FALSE(stand_in.Source().DownloadConfigMap(NODETYPE_Agent, 0, out)) << c.what;
    EXPECT_EQ(out, (Settings{{"kept", "1"}})) << c.what;
    EXPECT_EQ(log.Find("WARN", c.line).size(), 1u) << c.what;
  }
}

}  // namespace
