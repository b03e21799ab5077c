// The requestor threads and their operator: the status through start and
// stop, the stop that wakes the interval wait, the elapsed seconds of a
// pass, a node type that cannot be polled, the stores handed out and the
// removal of stopped requestors, and whole passes against the stand-in.
#include "stats/DataRequestorStats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "StatsTestSupport.h"
#include "stats/ClientStatsHelper.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/stats/ClientStatsMsgs.h"
#include "nodes/NodeStoreServers.h"
#include "stats/StatsOperator.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// Long enough that a requestor never starts a second pass in a test.
constexpr uint32_t kLongInterval = 3600;
// Limit for waits that normally end much sooner; a test spends this long only when something
// hangs.
constexpr auto kBound = 10s;

// A clock that reads `start` first and `start + advance_ms` ever after, and
// counts its reads.
struct FakeClock {
  explicit FakeClock(uint64_t advance_ms) : advance_ms(advance_ms) {}
  // The returned function points back to this object and changes its counter, so the FakeClock
  // must outlive the requestor that holds the function. The tests declare it first for that
  // reason.
  DataRequestorStats::Clock Fn() {
    return [this] {
      timespec at{1000, 0};
      // The old value is tested, so read 0 gives the plain start and each later read the advanced
      // time. The count goes up before the time is returned.
      if (reads++ > 0) {
        at.tv_sec += static_cast<time_t>(advance_ms / 1000);
        // The rest below a second goes here: 2500 ms become 2 s and 500000000 ns.
        at.tv_nsec = static_cast<long>(advance_ms % 1000) * 1000000L;
      }
      return at;
    };
  }
  const uint64_t advance_ms;
  // Atomic because the requestor's thread counts while the test thread polls.
  std::atomic<int> reads{0};
};

TEST(DataRequestorStatsTest, NeverStartedRequestorDoesNotBlockTheStop) {
  DataRequestorStats requestor(1, kLongInterval, NODETYPE_Meta, false, {});
  EXPECT_EQ(requestor.status(), DataRequestorStats::kStatusCreated);
  // The wait runs on its own thread, so that a stop that blocks fails the test at the bound
  // instead of hanging it.
  auto waited = std::async(std::launch::async, [&] { requestor.waitForShutdown(); });
  const bool returned = waited.wait_for(kBound) == std::future_status::ready;
  // The destructor of a future from std::async waits for its task. Setting the status by hand
  // releases a stuck waiter, so that the failure can be reported.
  if (!returned) requestor.setStatusToStopped();
  EXPECT_TRUE(returned);
  EXPECT_EQ(requestor.GetName(), "datareq-1");
}

TEST(DataRequestorStatsTest, ShutdownWakesTheIntervalWait) {
  FakeClock clock(0);
  DataRequestorStats::Deps deps;
  // No node stores are set; the pass then has no server to ask but still reads the clock at both
  // ends.
  deps.clock = clock.Fn();
  DataRequestorStats requestor(2, kLongInterval, NODETYPE_Storage, false, deps);
  requestor.Start();
  // Two reads: the pass is over and the thread waits for the next one.
  ASSERT_TRUE(WaitUntil([&] { return clock.reads.load() >= 2; }, kBound));
  EXPECT_EQ(requestor.status(), DataRequestorStats::kStatusRunning);
  // A zero bound only asks: the thread is still in its interval wait, so the answer is false.
  EXPECT_FALSE(requestor.waitForShutdown(0ms));
  requestor.Shutdown();
  // The interval is an hour and the bound ten seconds, so this succeeds only if Shutdown cuts the
  // wait short.
  EXPECT_TRUE(requestor.waitForShutdown(kBound));
  EXPECT_EQ(requestor.status(), DataRequestorStats::kStatusStopped);
  EXPECT_EQ(clock.reads.load(), 2) << "no second pass after the stop";
}

TEST(DataRequestorStatsTest, ElapsedSecondsOfAPass) {
  // Milliseconds passed and seconds expected: the fraction is dropped, so 2500 gives 2 and 61999
  // gives 61, and anything below a second is raised to 1.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 1}, {999, 1}, {1000, 1}, {2500, 2}, {61999, 61}};
  for (const auto& [advance_ms, expected] : cases) {
    SCOPED_TRACE(advance_ms);
    FakeClock clock(advance_ms);
    DataRequestorStats::Deps deps;
    deps.clock = clock.Fn();
    DataRequestorStats requestor(1, kLongInterval, NODETYPE_Meta, false, deps);
    requestor.Start();
    ASSERT_TRUE(WaitUntil([&] { return clock.reads.load() >= 2; }, kBound));
    requestor.Shutdown();
    // The second read is counted inside the clock call, before the requestor has used the time.
    // Waiting for the thread to stop makes sure the elapsed seconds are stored before they are
    // checked.
    ASSERT_TRUE(requestor.waitForShutdown(kBound));
    EXPECT_EQ(requestor.stats()->elapsed_seconds(), expected);
  }
}

TEST(DataRequestorStatsTest, OtherNodeTypeEndsTheLoop) {
  LogCapture log;
  DataRequestorStats requestor(3, kLongInterval, NODETYPE_Client, false, {});
  requestor.Start();
  // Shutdown is not called here: the loop ends by itself and still has to reach the stopped
  // status, or a later wait for it would hang. The warning must be written before that status,
  // since the log is read right after.
  EXPECT_TRUE(WaitUntil([&] { return requestor.status() == DataRequestorStats::kStatusStopped; }, kBound));
  EXPECT_EQ(log.Find("WARN", "Only mds and oss nodetypes supported").size(), 1u);
}

TEST(StatsOperatorTest, StoresByNodeTypeAndCleanupOfStoppedRequestors) {
  StatsOperator stats_operator(kLongInterval, false, {});
  // These handles are kept to the end of the test, to show that a store can outlive its requestor.
  std::shared_ptr<ClientStats> meta = stats_operator.GetStats(NODETYPE_Meta);
  std::shared_ptr<ClientStats> storage = stats_operator.GetStats(NODETYPE_Storage);
  ASSERT_TRUE(meta && storage);
  EXPECT_NE(meta, storage);
  EXPECT_EQ(meta->settings().node_type, NODETYPE_Meta);
  EXPECT_EQ(storage->settings().node_type, NODETYPE_Storage);
  EXPECT_EQ(storage->settings().interval_sec, kLongInterval);
  // There is no requestor for clients, so the handle is null.
  EXPECT_FALSE(stats_operator.GetStats(NODETYPE_Client));

  // Created and running requestors stay.
  stats_operator.cleanupStoppedRequestors();
  EXPECT_TRUE(stats_operator.GetStats(NODETYPE_Storage));
  stats_operator.StartRequestors();
  std::vector<uint32_t> ids;
  stats_operator.ForEachRequestor([&](DataRequestorStats& r) {
    ids.push_back(r.id());
    // A started thread sets its status in its own time; waiting for it makes the next cleanup meet
    // running requestors, not merely created ones.
    EXPECT_TRUE(WaitUntil([&] { return r.status() == DataRequestorStats::kStatusRunning; }, kBound));
  });
  // The metadata requestor has id 1 and the storage one id 2; the step below relies on this when
  // it stops id 2.
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
  stats_operator.cleanupStoppedRequestors();
  EXPECT_TRUE(stats_operator.GetStats(NODETYPE_Meta));
  EXPECT_TRUE(stats_operator.GetStats(NODETYPE_Storage));

  // Only the stopped one goes; a store handed out before stays readable.
  stats_operator.ForEachRequestor([&](DataRequestorStats& r) {
    if (r.id() != 2) return;
    r.Shutdown();
    // Cleanup goes by the stopped status, so the requestor must have reached it before the cleanup
    // call; Shutdown alone only asks for the stop.
    EXPECT_TRUE(r.waitForShutdown(kBound));
  });
  stats_operator.cleanupStoppedRequestors();
  EXPECT_FALSE(stats_operator.GetStats(NODETYPE_Storage));
  EXPECT_TRUE(stats_operator.GetStats(NODETYPE_Meta));
  // The operator no longer gives this store out, but the shared pointer taken at the start keeps
  // it alive.
  EXPECT_TRUE(storage->CopyDiffList().empty());
  EXPECT_GE(storage->elapsed_seconds(), 1u);

  stats_operator.ShutdownRequestors();
  auto waited = std::async(std::launch::async, [&] { stats_operator.WaitForRequestorsShutdown(); });
  EXPECT_EQ(waited.wait_for(kBound), std::future_status::ready);
}

TEST(StatsOperatorTest, PassesAgainstTheStandIn) {
  LoopbackNodeEnv node_env;
  sim::SimClusterState state;
  sim::ClusterSim mds;
  sim::ClusterSim oss;
  state.Install(mds);
  state.Install(oss);
  const uint16_t mds_port = mds.Listen(sim::SimRole::kMds);
  const uint16_t oss_port = oss.Listen(sim::SimRole::kOss);
  sim::SimClusterDesc desc;
  // Both servers have the number 4, so the leading 1 or 2 is what tells them apart, here and in
  // the client records below.
  desc.nodes = {{1, 4, "mds4", mds_port, ""}, {2, 4, "oss4", oss_port, ""}};
  desc.client_stats = {{1, 4, "10.0.0.1", "c1", "u1", {7}}, {2, 4, "10.0.0.2", "c1", "u2", {8, 9}}};
  // The description must be in place before the requestors start, because with this interval there
  // is just one pass to see it.
  state.Set(desc);
  NodeStoreServers meta(NODETYPE_Meta, node_env);
  NodeStoreServers storage(NODETYPE_Storage, node_env);
  ASSERT_TRUE(meta.AddNode(statstest::ServerNode(node_env, NODETYPE_Meta, 4, mds_port)));
  ASSERT_TRUE(storage.AddNode(statstest::ServerNode(node_env, NODETYPE_Storage, 4, oss_port)));

  // The operator gets plain pointers to the two stores. It is declared after them and so destroyed
  // before them.
  StatsOperator stats_operator(kLongInterval, false, DataRequestorStats::Deps{&meta, &storage});
  stats_operator.StartRequestors();
  std::shared_ptr<ClientStats> meta_stats = stats_operator.GetStats(NODETYPE_Meta);
  std::shared_ptr<ClientStats> storage_stats = stats_operator.GetStats(NODETYPE_Storage);
  // Wait for a published list before the stop; a stop during the pass could leave the list empty.
  EXPECT_TRUE(WaitUntil([&] { return !meta_stats->CopyDiffList().empty(); }, kBound));
  EXPECT_TRUE(WaitUntil([&] { return !storage_stats->CopyDiffList().empty(); }, kBound));
  stats_operator.ShutdownRequestors();
  // After this no thread writes to the stores, so the lists and request counts below are final.
  stats_operator.ForEachRequestor([](DataRequestorStats& r) { EXPECT_TRUE(r.waitForShutdown(kBound)); });

  const ClientStatsDiffList meta_list = meta_stats->CopyDiffList();
  ASSERT_EQ(meta_list.size(), 1u);
  EXPECT_EQ(meta_list[0], (ClientStatsEntry{"10.0.0.1", "c1", "u1", {0}})) << "a first pass has grown by nothing";
  const ClientStatsDiffList storage_list = storage_stats->CopyDiffList();
  ASSERT_EQ(storage_list.size(), 1u);
  // The server reported {8, 9}: the length is kept, while the values are 0 because there is no
  // earlier pass.
  EXPECT_EQ(storage_list[0].counters, (CounterVec{0, 0}));
  // One request per server: each answer fits on one page, and the next pass is an hour away.
  EXPECT_EQ(mds.Requests(GetClientStatsMsg::kType).size(), 1u);
  EXPECT_EQ(oss.Requests(GetClientStatsMsg::kType).size(), 1u);
}

}  // namespace

namespace {

TEST(ClientStatsHelperTest, StandInPagesTakeTheFormTheDescriptionChooses) {
  LoopbackNodeEnv node_env;
  sim::SimClusterState state;
  sim::ClusterSim mds;
  state.Install(mds);
  const uint16_t mds_port = mds.Listen(sim::SimRole::kMds);
  auto node = statstest::ServerNode(node_env, NODETYPE_Meta, 4, mds_port);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    sim::SimClusterDesc desc;
    desc.nodes = {{1, 4, "mds4", mds_port, ""}};
    desc.client_stats = {{1, 4, "10.0.0.1", "c1", "u1", {7, 8}}, {1, 4, "10.1.2.3", "c1", "u2", {9, 1}}};
    desc.client_stats_legacy = legacy;
    // The description is replaced while the server goes on listening, so both rounds use the same
    // node and port.
    state.Set(desc);
    CounterVec v;
    std::vector<std::string> addresses, cidrs, uuids;
    ASSERT_TRUE(ClientStatsHelper::getIOVec(*node, "", "", false, &v, &addresses, &cidrs, &uuids));
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.1", "10.1.2.3"}));
    // The legacy form carries no CIDRs or uuids.
    EXPECT_EQ(cidrs.size(), legacy ? 0u : 2u);
    EXPECT_EQ(uuids.size(), legacy ? 0u : 2u);
    // Behind the header come two clients with two counters each, 2 * 2 = 4 words, in either form.
    ASSERT_EQ(v.size(), ClientStats::kFirstRecordPos + 4);
    // The counters lie client by client in the order of the addresses: 7, 8 and then 9, 1.
    EXPECT_EQ(CounterVec(v.begin() + ClientStats::kFirstRecordPos, v.end()), (CounterVec{7, 8, 9, 1}));
  }
}

}  // namespace
