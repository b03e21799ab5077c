// The refresh works run before reading the cluster map: the four holders from
// the stand-in master, a failed download stopping the refresh where it is,
// and no master at all; callers arriving together sharing a refresh that
// started after each one's arrival, and overlapping refreshes applied in the
// order they started.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "nodes/sync/CommonMapRefresh.h"
#include "nodes/sync/SyncTestSupport.h"
#include "support/WaitUntil.h"

namespace {

class CommonMapRefreshTest : public testing::Test {
 protected:
  CommonMapRefreshTest() {
    state_.Install(cluster_);
    master_ = synctest::MgrNode(env_, cluster_.Listen(sim::SimRole::kMgr));
    sim::SimClusterDesc desc;
    desc.osds = {{101, 21, 0, 0}, {102, 21, 0, 0}, {201, 22, 0, 0}, {202, 22, 0, 0}};
    desc.standby_groups = {{7, 101, 201}};
    desc.ec_group_ids = {300};
    desc.ec_groups = {ECGroup{2, 1, 102, {102, 202, 201}}};
    desc.pools = {{1, "default", {101, 102, 201, 202}, {}, {}}, {2, "fast", {102}, {}, {}}};
    state_.Set(desc);
    targets_.osd_mapper = &osds_;
    targets_.standby_mapper = &standby_;
    targets_.ec_mapper = &ec_;
    targets_.pool_store = &pools_;
  }

  void Refresh() {
    synctk::InitCommon(targets_, [this] { return master_; });
  }

  LoopbackNodeEnv env_;
  sim::ClusterSim cluster_;
  sim::SimClusterState state_;
  NodeRef master_;
  OsdMapper osds_;
  StandbyMapper standby_{&osds_};
  MirrorMapper mirror_{&osds_, nullptr};
  ECMapper ec_{&osds_, nullptr};
  PoolStore pools_{&mirror_, &ec_, &standby_, &osds_, true};
  synctk::CommonMapTargets targets_;
};

TEST_F(CommonMapRefreshTest, FillsTheFourHoldersFromTheMaster) {
  Refresh();
  EXPECT_EQ(osds_.GetSize(), 4u);
  EXPECT_EQ(osds_.GetNodeID(201), 22u);
  EXPECT_EQ(standby_.master_id(7), 101);
  std::vector<uint16_t> ids;
  std::vector<ECGroup> groups;
  ec_.GetMappingAsLists(ids, groups);
  EXPECT_EQ(ids, std::vector<uint16_t>{300});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.front().master, 102);
  PoolVector pools = pools_.GetPoolAsVec();
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_TRUE(pools[1]->HasOsd(102));
}

TEST_F(CommonMapRefreshTest, AFailedDownloadLeavesTheLaterHoldersAsTheyWere) {
  // Each download failing in turn: the holders before it take the changed
  // map, it and those after it keep the first refresh's (the answers that
  // came after the failure are dropped).
  struct Case {
    uint16_t failing;
    const char* line;
    int changed;  // holders that take the change, in the refresh's order
  };
  const Case cases[] = {
      {GetOsdMappingsMsg::kType, "Failed to fetch osd mapping from mgr", 0},
      {GetStandbyGroupsMsg::kType, "Failed to fetch storage groups", 1},
      {GetECGroupsMsg::kType, "Failed to fetch ec groups", 2},
      {GetPoolMsg::kType, "Failed to fetch pool", 3},
  };
  const sim::SimClusterDesc first = state_.Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    cluster_.ClearFaults();
    state_.Set(first);
    Refresh();
    sim::SimClusterDesc changed = first;
    changed.osds.push_back({301, 23, 0, 0});
    changed.standby_groups = {{8, 102, 202}};
    changed.ec_group_ids = {300, 301};
    changed.ec_groups.push_back(ECGroup{2, 1, 202, {202, 102, 101}});
    changed.pools.pop_back();
    state_.Set(changed);
    cluster_.SetFault(c.failing, sim::SimFault::Control(LormErr_InternalError, "refused"));
    LogCapture log;
    Refresh();
    const std::vector<std::string> lines = log.Find("WARN", c.line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find(" InitCommon:"), std::string::npos) << lines.front();
    EXPECT_EQ(osds_.GetNodeID(301) == 23u, c.changed > 0);
    EXPECT_EQ(standby_.master_id(8) == 102, c.changed > 1);
    std::vector<uint16_t> ids;
    std::vector<ECGroup> groups;
    ec_.GetMappingAsLists(ids, groups);
    EXPECT_EQ(ids.size() == 2, c.changed > 2);
    EXPECT_EQ(pools_.GetPoolAsVec().size() == 1, c.changed > 3);
  }
}

TEST_F(CommonMapRefreshTest, TheFourRequestsLeaveBeforeTheFirstAnswer) {
  // The mapping's answer held back a second: the other three downloads are
  // asked meanwhile, not after it.
  cluster_.SetFault(GetOsdMappingsMsg::kType, sim::SimFault::Delay(1000, 1));
  Refresh();
  EXPECT_EQ(standby_.master_id(7), 101);
  EXPECT_EQ(pools_.GetPoolAsVec().size(), 2u);
  auto mapping = cluster_.Requests(GetOsdMappingsMsg::kType);
  ASSERT_EQ(mapping.size(), 1u);
  for (uint16_t type : {GetStandbyGroupsMsg::kType, GetECGroupsMsg::kType, GetPoolMsg::kType}) {
    auto later = cluster_.Requests(type);
    ASSERT_EQ(later.size(), 1u) << type;
    EXPECT_LT(later.front()->received - mapping.front()->received, std::chrono::milliseconds(1000)) << type;
    EXPECT_NE(later.front()->conn_id, mapping.front()->conn_id) << type;
  }
}

TEST_F(CommonMapRefreshTest, WithoutAMasterNothingChanges) {
  master_ = nullptr;
  LogCapture log;
  Refresh();
  const std::vector<std::string> lines = log.Find("WARN", "Failed to ref master mgr");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front().find(" InitCommon:"), std::string::npos) << lines.front();
  EXPECT_EQ(osds_.GetSize(), 0u);
  EXPECT_TRUE(cluster_.Requests().empty());
}

// Bounded waits of the flight tests: generous, the machine may be loaded.
constexpr std::chrono::seconds kWaitLimit(30);
constexpr std::chrono::milliseconds kWaitPause(1);

// A refresh that counts its runs; a run's apply step records the run's
// number and publishes it as the map's version. The downloads of the runs
// in `held` wait until the test opens them, so that callers can arrive
// while they run; those of the runs in `throwing` throw (after the wait).
class CountingRefresh {
 public:
  explicit CountingRefresh(std::set<int> held = {1}, std::set<int> throwing = {})
      : held_(std::move(held)), throwing_(std::move(throwing)) {}

  synctk::RefreshFlight::Apply operator()() {
    const int run = ++started_;
    if (held_.count(run) != 0) {
      std::unique_lock lock(mutex_);
      if (!opened_.wait_for(lock, kWaitLimit, [this] { return open_; })) throw std::runtime_error("never opened");
    }
    if (throwing_.count(run) != 0) throw std::runtime_error("refresh failed");
    return [this, run] {
      std::lock_guard lock(mutex_);
      applied_.push_back(run);
      published_ = run;
    };
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  std::vector<int> Applied() {
    std::lock_guard lock(mutex_);
    return applied_;
  }

  std::atomic<int> started_{0};
  std::atomic<int> published_{0};

 private:
  const std::set<int> held_;
  const std::set<int> throwing_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<int> applied_;
};

// Callers of one flight, each on a thread of its own, each recording the
// map version it got; joined at the latest when this ends.
class FlightCallers {
 public:
  FlightCallers(synctk::RefreshFlight& flight, CountingRefresh& refresh, int count)
      : flight_(flight), refresh_(refresh), got_(static_cast<size_t>(count), -1) {}
  ~FlightCallers() { Join(); }
  FlightCallers(const FlightCallers&) = delete;
  FlightCallers& operator=(const FlightCallers&) = delete;

  void Start(int caller) {
    threads_.emplace_back([this, caller] {
      flight_.Run(std::ref(refresh_));
      got_[static_cast<size_t>(caller)] = refresh_.published_.load();
    });
  }
  void Join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  // Read after Join.
  int Got(int caller) const { return got_[static_cast<size_t>(caller)]; }

 private:
  synctk::RefreshFlight& flight_;
  CountingRefresh& refresh_;
  std::vector<int> got_;
  std::vector<std::thread> threads_;
};

TEST(RefreshFlightTest, CallersArrivingDuringARefreshShareTheNextOneAndNoneGetsAnOlderMap) {
  constexpr int kCallers = 8;
  synctk::RefreshFlight flight{1};
  CountingRefresh refresh;
  FlightCallers callers(flight, refresh, kCallers);
  callers.Start(0);
  const bool running = WaitUntil([&] { return refresh.started_.load() == 1; }, kWaitLimit, kWaitPause);
  if (running) {
    for (int caller = 1; caller < kCallers; caller++) callers.Start(caller);
  }
  const bool all_waiting =
      running && WaitUntil([&] { return flight.Waiting() == kCallers - 1; }, kWaitLimit, kWaitPause);
  refresh.Open();
  callers.Join();
  ASSERT_TRUE(all_waiting) << "started: " << refresh.started_.load() << ", waiting: " << flight.Waiting();

  EXPECT_EQ(refresh.started_.load(), 2) << "the first run, then one for all who came during it";
  EXPECT_GE(callers.Got(0), 1);
  for (int caller = 1; caller < kCallers; caller++)
    EXPECT_EQ(callers.Got(caller), 2) << "caller " << caller << " came while run 1 was running";
  // A caller after the burst needs a map newer than all of it.
  flight.Run(std::ref(refresh));
  EXPECT_EQ(refresh.started_.load(), 3);
  EXPECT_EQ(flight.Waiting(), 0u);
}

TEST(RefreshFlightTest, AThrowingRefreshReachesItsCallerOnlyAndTheWaiterRunsAFreshOne) {
  synctk::RefreshFlight flight{1};
  CountingRefresh refresh({1}, {1});
  std::atomic<bool> thrown{false};
  std::atomic<bool> waiter_thrown{false};
  std::thread first([&] {
    try {
      flight.Run(std::ref(refresh));
    } catch (const std::runtime_error&) {
      thrown = true;
    }
  });
  const bool running = WaitUntil([&] { return refresh.started_.load() == 1; }, kWaitLimit, kWaitPause);
  std::thread waiter([&] {
    try {
      flight.Run(std::ref(refresh));
    } catch (const std::runtime_error&) {
      waiter_thrown = true;
    }
  });
  const bool waiting = running && WaitUntil([&] { return flight.Waiting() == 1; }, kWaitLimit, kWaitPause);
  refresh.Open();
  first.join();
  waiter.join();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(thrown.load());
  EXPECT_FALSE(waiter_thrown.load());
  EXPECT_EQ(refresh.started_.load(), 2);
  EXPECT_EQ(refresh.published_.load(), 2) << "the waiter's map comes from a run that started after its arrival";
}

TEST(RefreshFlightTest, ACallerDuringADownloadStartsItsOwnAndTheAppliesKeepTheStartOrder) {
  // Two downloads at once: the second caller does not wait for the first's
  // download, which is held; its own is quick but applies after the first's.
  // The six callers after them share a third, and the holders end with it.
  constexpr int kCallers = 8;
  synctk::RefreshFlight flight{2};
  CountingRefresh refresh;
  FlightCallers callers(flight, refresh, kCallers);
  callers.Start(0);
  bool ready = WaitUntil([&] { return refresh.started_.load() == 1; }, kWaitLimit, kWaitPause);
  if (ready) {
    callers.Start(1);
    ready = WaitUntil([&] { return refresh.started_.load() == 2; }, kWaitLimit, kWaitPause);
  }
  if (ready) {
    for (int caller = 2; caller < kCallers; caller++) callers.Start(caller);
    ready = WaitUntil([&] { return flight.Waiting() == kCallers - 2; }, kWaitLimit, kWaitPause);
  }
  const std::vector<int> applied_while_held = refresh.Applied();
  refresh.Open();
  callers.Join();
  ASSERT_TRUE(ready) << "started: " << refresh.started_.load() << ", waiting: " << flight.Waiting();

  EXPECT_TRUE(applied_while_held.empty()) << "run 2 applied before run 1 ended";
  EXPECT_EQ(refresh.started_.load(), 3);
  EXPECT_EQ(refresh.Applied(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(refresh.published_.load(), 3) << "the holders keep the newest map";
  EXPECT_GE(callers.Got(0), 1);
  EXPECT_GE(callers.Got(1), 2);
  for (int caller = 2; caller < kCallers; caller++)
    EXPECT_EQ(callers.Got(caller), 3) << "caller " << caller << " came while runs 1 and 2 were running";
}

TEST(RefreshFlightTest, AThrowingRefreshEndsInItsTurnAndTheOtherStillApplies) {
  // Two refreshes at once, the first's download held; either one throws.
  // The thrower's caller alone gets the exception; the other one applies,
  // and the flight goes on.
  struct Case {
    int throwing;
    std::vector<int> applied;
  };
  const Case cases[] = {{1, {2}}, {2, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.throwing);
    synctk::RefreshFlight flight{2};
    CountingRefresh refresh({1}, {c.throwing});
    std::atomic<bool> thrown[2] = {false, false};
    auto call = [&](int caller) {
      try {
        flight.Run(std::ref(refresh));
      } catch (const std::runtime_error&) {
        thrown[caller] = true;
      }
    };
    std::thread first(call, 0);
    std::thread second;
    bool ready = WaitUntil([&] { return refresh.started_.load() == 1; }, kWaitLimit, kWaitPause);
    if (ready) {
      second = std::thread(call, 1);
      ready = WaitUntil([&] { return refresh.started_.load() == 2; }, kWaitLimit, kWaitPause);
    }
    refresh.Open();
    first.join();
    if (second.joinable()) second.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(thrown[0].load(), c.throwing == 1);
    EXPECT_EQ(thrown[1].load(), c.throwing == 2);
    EXPECT_EQ(refresh.Applied(), c.applied);
    flight.Run(std::ref(refresh));
    EXPECT_EQ(refresh.published_.load(), 3);
    EXPECT_EQ(flight.Waiting(), 0u);
  }
}

}  // namespace
