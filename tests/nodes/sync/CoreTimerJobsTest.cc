// The synchroniser's timer jobs and idle sweep: when the network counts as
// lost and what that does to the API server, the configuration cycle's
// re-enqueueing, and the idle-connection sweep over the server stores.
#include <list>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/threading/TimerQueue.h"
#include "common/toolkit/LogCapture.h"
#include "net/udp/UDPServer.h"
#include "nodes/NodeConnPool.h"
#include "nodes/sync/CoreSync.h"
#include "nodes/sync/NodesTk.h"
#include "nodes/sync/SyncTestSupport.h"
#include "support/UdpTestEnv.h"

namespace {

// Where the management addresses are asked and where the quota lists and
// the S3 settings go have no defaults: every caller names them, a function
// that drops them where a download is not wanted. Each left out of the
// initializer, beside all of them.
template <typename D>
concept DepsWithoutMgrUdp = requires {
  D{.set_exceeded_inode_projects = [](const std::list<uint64_t>&) {},
    .sync_s3_info = [](auto&, auto&, auto&, auto&, auto&, S3InfoForm) {}};
};
// The contact is a parameter of the requires-expression, so no value has to be made for it;
// nothing here is ever run. Because D is a template parameter, an initializer that does not
// compile makes the concept false instead of stopping the build.
template <typename D>
concept DepsWithoutExceededProjects = requires(NodesTk::MgrUdpContact contact) {
  D{.mgr_udp = contact, .sync_s3_info = [](auto&, auto&, auto&, auto&, auto&, S3InfoForm) {}};
};
template <typename D>
concept DepsWithoutS3Info = requires(NodesTk::MgrUdpContact contact) {
  D{.mgr_udp = contact, .set_exceeded_inode_projects = [](const std::list<uint64_t>&) {}};
};
// The counterpart to the three concepts above. If the full initializer did not compile either, say
// after a field was renamed, their negative assertions would hold for the wrong reason.
template <typename D>
concept DepsWithEveryRequired = requires(NodesTk::MgrUdpContact contact) {
  D{.mgr_udp = contact,
    .set_exceeded_inode_projects = [](const std::list<uint64_t>&) {},
    .sync_s3_info = [](auto&, auto&, auto&, auto&, auto&, S3InfoForm) {}};
};
static_assert(!DepsWithoutMgrUdp<CoreSync::Deps>);
static_assert(!DepsWithoutExceededProjects<CoreSync::Deps>);
static_assert(!DepsWithoutS3Info<CoreSync::Deps>);
static_assert(DepsWithEveryRequired<CoreSync::Deps>);
// Rules out a plain `CoreSync::Deps deps;`, which would name none of the three.
static_assert(!std::is_default_constructible_v<CoreSync::Deps>);

NicAddress Nic(const std::string& name, uint8_t last) {
  NicAddress nic;
  nic.ip = IpAddr::V4(10, 0, 0, last);
  nic.type = NICADDRTYPE_STANDARD;
  nic.SetName(name);
  return nic;
}

// Interfaces with or without link; counts the queries per name.
struct FakeLinks {
  // A name missing here counts as down, because operator[] in Query inserts false for it. The
  // cases therefore need to list only the links that are up.
  std::map<std::string, bool> up;
  std::map<std::string, int> queries;
  bool Query(const std::string& name) {
    // Counted before the answer is given, so a name that was not asked about has no entry, and
    // comparing the whole map shows both which names were queried and how often.
    ++queries[name];
    return up[name];
  }
};

class CoreTimerJobsTest : public ::testing::Test {
 protected:
  // The callbacks hold `this`, so a CoreSync built from the result must not outlive the fixture.
  // No queue is named; a test that wants to see a job enqueue its next run sets the queue itself.
  CoreSync::Deps Deps(NicAddressList nics) {
    // The timer jobs alone: no management address to ask, and the quota
    // lists and S3 settings dropped.
    CoreSync::Deps deps{.mgr_udp = {.server = &udp_, .cluster_addr = [] { return std::string(); }, .port = 0},
                        .set_exceeded_inode_projects = [](const std::list<uint64_t>&) {},
                        .sync_s3_info = [](auto&, auto&, auto&, auto&, auto&, S3InfoForm) {}};
    // Shared by pointer, so adding or deleting a node after CoreSync was built still decides
    // whether a master is known.
    deps.targets.mgr_nodes = &mgr_nodes_;
    deps.local_nics = std::make_shared<NicAddressList>(std::move(nics));
    deps.is_valid_interface = [this](const std::string& name) { return links_.Query(name); };
    deps.app_stopping = [this] { return stopping_; };
    deps.start_api = [this] { events_.push_back("start"); };
    deps.stop_api = [this] { events_.push_back("stop"); };
    return deps;
  }

  LogCapture log_{Log_DBG};
  LoopbackNodeEnv env_;
  NodeStoreServers mgr_nodes_{NODETYPE_Mgmt, env_};
  // The order of declaration matters: udp_ takes the addresses of the filter and the ack cache,
  // which must be constructed before it and destroyed after it.
  NetFilter udp_filter_;
  AckCache udp_acks_;
  UDPServer udp_{&udp_filter_, NicAddressList{}, &udp_acks_, 0, UdpTestEnv(nullptr, 65536)};
  FakeLinks links_;
  bool stopping_ = false;
  std::vector<std::string> events_;
};

TEST_F(CoreTimerJobsTest, NetworkCountsAsLostOnlyWithoutLinkAndWithoutMaster) {
  struct Case {
    const char* name;
    NicAddressList nics;
    std::map<std::string, bool> up;
    bool master;
    bool usable;
    std::map<std::string, int> queries;
  };
  // In the last case eth0 is not in `up` and so has no link; with no master the answer is settled
  // there and eth1 is not queried. In the case before it the master keeps the network usable, and
  // the scan goes on through both names.
  const Case cases[] = {
      {"no local nic", {}, {}, false, true, {}},
      {"all links up, one name queried once",
       {Nic("eth0", 1), Nic("eth0", 2), Nic("eth1", 3)},
       {{"eth0", true}, {"eth1", true}},
       false,
       true,
       {{"eth0", 1}, {"eth1", 1}}},
      {"a link down, master known",
       {Nic("eth0", 1), Nic("eth1", 2)},
       {{"eth0", true}},
       true,
       true,
       {{"eth0", 1}, {"eth1", 1}}},
      {"a link down, no master; later ones not examined",
       {Nic("eth0", 1), Nic("eth1", 2)},
       {{"eth1", true}},
       false,
       false,
       {{"eth0", 1}}},
  };
  for (const Case& c : cases) {
    // Also empties the query counters, which would otherwise add up over the cases.
    links_ = FakeLinks{c.up, {}};
    if (c.master) mgr_nodes_.AddNode(synctest::MgrNode(env_, 1));
    CoreSync sync(Deps(c.nics));
    log_.Clear();
    EXPECT_EQ(sync.CheckLocalNics(), c.usable) << c.name;
    EXPECT_EQ(links_.queries, c.queries) << c.name;
    // One line for the link found down, none if no link was down. Usable without a master holds
    // for the first two cases only, and those met no down link; the third logs eth1 and the fourth
    // eth0.
    EXPECT_EQ(log_.Find("DBG", "Local nic eth").size(), c.usable && !c.master ? 0u : 1u) << c.name;
    // Takes the master away for the next case; for a case without one there is nothing to remove.
    mgr_nodes_.DelNode(1);
  }
}

// Four direct passes, each with another mix of link, master and stopping flag. events_ accumulates
// over them, so every expectation lists the whole history.
TEST_F(CoreTimerJobsTest, NetworkCheckStopsAndRestartsTheApiServer) {
  mgr_nodes_.AddNode(synctest::MgrNode(env_, 1));
  links_.up = {{"eth0", false}};
  CoreSync sync(Deps({Nic("eth0", 1)}));
  sync.CheckNetwork();
  EXPECT_EQ(events_, std::vector<std::string>{"start"}) << "a master keeps the network usable";
  mgr_nodes_.DelNode(1);
  // The link is still down and the master is gone, so this pass records the stop.
  sync.CheckNetwork();
  links_.up["eth0"] = true;
  stopping_ = true;
  sync.CheckNetwork();
  EXPECT_EQ(events_, (std::vector<std::string>{"start", "stop"})) << "no start while the application stops";
  stopping_ = false;
  sync.CheckNetwork();
  EXPECT_EQ(events_, (std::vector<std::string>{"start", "stop", "start"}));
}

// Each job is called directly and leaves one entry, its next run, in its own queue: the
// configuration cycle in config_queue, the network check in timer_queue.
TEST_F(CoreTimerJobsTest, TimerJobsEnqueueTheirNextRun) {
  TimerQueue config_queue(1, 1);
  TimerQueue timer_queue(1, 1);
  int downloads = 0;
  CoreSync::Deps deps = Deps({});
  deps.config_queue = &config_queue;
  deps.timer_queue = &timer_queue;
  deps.apply_dynamic_config = [&] { ++downloads; };
  CoreSync sync(deps);
  sync.DownloadAndApplyDynamicConfig();
  sync.CheckNetwork();
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(config_queue.NumEntries(), 1u);
  EXPECT_EQ(timer_queue.NumEntries(), 1u);
  // `sync` is declared after the queues and so is destroyed before them. Ending and joining them
  // here means no worker can run an entry once it is gone.
  config_queue.TerminateSelf();
  timer_queue.TerminateSelf();
  config_queue.Join();
  timer_queue.Join();
}

// The S3 jobs re-enqueue themselves on the S3 client queue; the probe comes
// back soon while it finds down endpoints and rarely otherwise.
TEST_F(CoreTimerJobsTest, S3JobsRunTheirFunctionsAndChooseTheirNextDelay) {
  TimerQueue aws_queue(1, 1);
  int reclaims = 0;
  // The first probe reports down endpoints, the second none. A third probe would make at() throw
  // rather than get an invented answer.
  std::vector<bool> probe_answers = {true, false};
  size_t probes = 0;
  CoreSync::Deps deps = Deps({});
  deps.aws_queue = &aws_queue;
  deps.reclaim_s3_clients = [&] { ++reclaims; };
  deps.reconnect_s3_down = [&] { return probe_answers.at(probes++); };
  CoreSync sync(deps);

  sync.DropIdleAwsS3Clients();
  EXPECT_EQ(reclaims, 1);
  EXPECT_EQ(sync.ReConnectAwsDown(), CoreSync::kReConnectAwsProbedMs);
  EXPECT_EQ(sync.ReConnectAwsDown(), CoreSync::kReConnectAwsIdleMs);
  EXPECT_EQ(probes, 2u);
  // One entry from the reclaim job and one from each of the two probes.
  EXPECT_EQ(aws_queue.NumEntries(), 3u);
  aws_queue.TerminateSelf();
  aws_queue.Join();

  // Without a pool to work on, the jobs do nothing and wait the long delay.
  CoreSync bare(Deps({}));
  bare.DropIdleAwsS3Clients();
  EXPECT_EQ(bare.ReConnectAwsDown(), CoreSync::kReConnectAwsIdleMs);
}

TEST_F(CoreTimerJobsTest, IdleSweepClosesIdleConnectionsOfRemoteServers) {
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  state.Install(cluster);
  auto master = synctest::MgrNode(env_, cluster.Listen(sim::SimRole::kMgr));
  mgr_nodes_.AddNode(master);
  std::list<uint16_t> ids;
  std::list<uint8_t> reach;
  // Made for its side effect: it leaves one connection in the master's pool for the sweeps to
  // find. The lists are not looked at.
  ASSERT_TRUE(NodesTk::FetchOsdStates(*master, NODETYPE_Storage, &ids, &reach, nullptr, false));

  CoreSync::Deps deps = Deps({});
  deps.local_node = master.get();
  CoreSync as_local(deps);
  // The store holds the very node named as local, so the sweep passes over it although its pool
  // has a connection.
  EXPECT_EQ(as_local.dropIdleConnsByStore(&mgr_nodes_), 0u) << "the local node is left out";

  CoreSync sync(Deps({}));
  log_.Clear();
  // A connection needs two sweeps to go: the first finds it used by the download and keeps it, the
  // second finds it unused since then and closes it. The third has nothing left, so the count of
  // log lines stays at one.
  sync.dropIdleConns();
  EXPECT_TRUE(log_.Find("DBG", "Dropped idle connections").empty()) << "used since the last sweep: kept";
  sync.dropIdleConns();
  EXPECT_EQ(log_.Find("DBG", "Dropped idle connections. conns=1").size(), 1u);
  sync.dropIdleConns();
  EXPECT_EQ(log_.Find("DBG", "Dropped idle connections").size(), 1u) << "nothing closed, no line";
}

}  // namespace
