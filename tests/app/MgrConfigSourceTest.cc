// The download of the agent's dynamic configuration from a stand-in master:
// the request as the management server reads it, a slow answer, and the
// three ways a download fails.
#include "app/MgrConfigSource.h"

#include <gtest/gtest.h>

#include "app/MinimalApp.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimAgentConfig.h"
#include "common/config/ConfigTk.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/config/ConfigMsg.h"
#include "nodes/sync/SyncTestSupport.h"
#include "support/LogLineFunction.h"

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
    auto lines = log.Find("WARN", c.line);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(LogLineFunction(lines[0]), "DownloadConfigMap") << c.what;
  }
}

// An application whose master is the stand-in's, made the calling
// thread's application for the fixture's life.
class StandInApp : public MinimalApp {
 public:
  explicit StandInApp(StandInMaster& stand_in) : stand_in_(stand_in), previous_(Thread::CurrentApp()) {
    Thread::SetCurrentApp(this);
  }
  ~StandInApp() override { Thread::SetCurrentApp(previous_); }
  std::shared_ptr<Node> RefMasterMgr(int port) override {
    EXPECT_EQ(port, 0);
    return stand_in_.master;
  }

 private:
  StandInMaster& stand_in_;
  ThreadingApp* const previous_;
};

// The same download through the toolkit's entry point, whose master is the
// calling thread's application's.
TEST(MgrConfigSourceTest, TheToolkitDownloadAsksTheCallingThreadsApplication) {
  AbstractApp::did_runtime_check_ = true;
  StandInMaster stand_in;
  {
    StandInApp app(stand_in);
    Settings out = {{"stale", "1"}};
    ASSERT_TRUE(ConfigTk::DownloadConfigMap(NODETYPE_Agent, 0, out));
    EXPECT_EQ(out, kServerSet);
    auto sent = stand_in.cluster.WaitForRequest(ConfigMsg::kType, milliseconds(5000));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->As<ConfigMsg>()->node_type, NODETYPE_Agent);
  }
  // A thread without an application has no master to ask.
  ThreadingApp* previous = Thread::CurrentApp();
  Thread::SetCurrentApp(nullptr);
  LogCapture log(Log_WARN);
  Settings out = {{"kept", "1"}};
  EXPECT_FALSE(ConfigTk::DownloadConfigMap(NODETYPE_Agent, 0, out));
  Thread::SetCurrentApp(previous);
  EXPECT_EQ(out, (Settings{{"kept", "1"}}));
  EXPECT_EQ(log.Find("WARN", "Failed to reference master mgr").size(), 1u);
}

}  // namespace
