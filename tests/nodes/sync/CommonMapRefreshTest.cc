// The refresh works run before reading the cluster map: the four holders from
// the stand-in master, a failed download stopping the refresh where it is,
// and no master at all; callers arriving together sharing a refresh that
// left after each one's arrival, a later download applying without waiting
// for an earlier slow one, which is then dropped, a refresh that fails on its
// way ending for all its callers, and the flight's figures.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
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
#include "nodes/sync/AllocationFault.h"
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

TEST_F(CommonMapRefreshTest, ADownloadBringsTheClusterAsItWasWhenItWasAboutToSend) {
  // The cluster changes inside `sending`: the download must carry the change,
  // since callers that came before that moment are served by it. Without a
  // master nothing is sent and `sending` never runs.
  sim::SimClusterDesc changed = state_.Get();
  changed.pools.pop_back();
  int sending_calls = 0;
  auto sending = [&] {
    sending_calls++;
    EXPECT_TRUE(cluster_.Requests().empty());
    state_.Set(changed);
  };
  synctk::RefreshFlight::Apply apply = synctk::DownloadCommonMap(targets_, [this] { return master_; }, sending);
  ASSERT_TRUE(apply);
  EXPECT_EQ(pools_.GetPoolAsVec().size(), 0u) << "the download touches no holder";
  apply();
  EXPECT_EQ(sending_calls, 1);
  EXPECT_EQ(pools_.GetPoolAsVec().size(), 1u);
  EXPECT_EQ(osds_.GetSize(), 4u);

  sending_calls = 0;
  EXPECT_FALSE(synctk::DownloadCommonMap(targets_, [] { return NodeRef(); }, sending));
  EXPECT_EQ(sending_calls, 0);
}

// Bounded waits of the flight tests: generous, the machine may be loaded.
constexpr std::chrono::seconds kWaitLimit(30);
constexpr std::chrono::milliseconds kWaitPause(1);
// A held run gives up later than the test's waits, so that a test whose
// wait failed still opens its runs and fails instead of aborting.
constexpr std::chrono::seconds kHoldLimit(2 * kWaitLimit);
// Windows that never close within a test.
constexpr synctk::RefreshFlight::FiguresWindow kNoFigures{std::chrono::hours(1), 1u << 30};

// A refresh that counts its runs, for a map of `holders` lists; a run's step
// for a holder records the run's number and publishes it as the version of
// that holder's list. A run can be held until the test opens it, before it
// sends (while callers may join it) or after (while its answers are out), or
// both, so that callers can arrive meanwhile; after its hold it can throw,
// bring nothing (sending nothing, as without a master) or bring the lists of
// some holders only (as a download that failed part way). The step of one
// holder can throw, and allocations on the thread that runs a refresh can
// fail from the end of its download or from a step's throw on. Set up before
// the first run.
class CountingRefresh {
 public:
  explicit CountingRefresh(size_t holders = 1) : held_(holders, 0), applied_(holders) {}

  void HoldGathering(int run) { held_gathering_.insert(run); }
  void HoldOut(int run) { held_out_.insert(run); }
  void Throw(int run) { throwing_.insert(run); }
  void BringNothing(int run) { empty_.insert(run); }
  void BringOnly(int run, std::set<size_t> holders) { partial_[run] = std::move(holders); }
  void StepThrows(int run, size_t holder) { throwing_steps_[run] = holder; }
  // Until the thread disarms them (allocation_fault::Disarm).
  void FailAllocationsAfterDownload(int run) { failing_allocations_after_download_.insert(run); }
  void FailAllocationsOnStepThrow(int run) { failing_allocations_on_throw_.insert(run); }

  synctk::RefreshFlight::Apply operator()(const synctk::RefreshFlight::Sending& sending) {
    const int run = ++started_;
    if (held_gathering_.count(run) != 0) WaitOpen(run);
    if (empty_.count(run) != 0) return {};
    sending();
    sent_++;
    if (held_out_.count(run) != 0) WaitOpen(run);
    if (throwing_.count(run) != 0) throw std::runtime_error("refresh failed");
    std::vector<std::function<void()>> steps(held_.size());
    for (size_t holder = 0; holder < held_.size(); holder++) {
      if (partial_.count(run) != 0 && partial_[run].count(holder) == 0) continue;
      const bool step_throws = throwing_steps_.count(run) != 0 && throwing_steps_[run] == holder;
      const bool fail_allocations = failing_allocations_on_throw_.count(run) != 0;
      steps[holder] = [this, run, holder, step_throws, fail_allocations] {
        if (step_throws) {
          // Made before the allocations fail; thrown as a copy, which shares
          // its text.
          const std::runtime_error error("apply failed");
          if (fail_allocations) allocation_fault::Arm();
          throw error;
        }
        std::lock_guard lock(mutex_);
        applied_[holder].push_back(run);
        held_[holder] = run;
        if (holder == 0) published_ = run;
      };
    }
    if (failing_allocations_after_download_.count(run) != 0) allocation_fault::Arm();
    return synctk::RefreshFlight::Apply(std::move(steps));
  }
  // Opens the next hold of `run` (at once when it is held already), or every
  // hold of every run.
  void Open(int run) {
    {
      std::lock_guard lock(mutex_);
      opened_.insert(run);
    }
    opened_changed_.notify_all();
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      all_open_ = true;
    }
    opened_changed_.notify_all();
  }
  // The runs whose list of `holder` applied, in the order they applied.
  std::vector<int> Applied(size_t holder = 0) {
    std::lock_guard lock(mutex_);
    return applied_[holder];
  }
  // Per holder, the run whose list it holds (0: none yet).
  std::vector<int> Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  // Runs started, and runs that have sent.
  std::atomic<int> started_{0};
  std::atomic<int> sent_{0};
  // The version of the first holder's list.
  std::atomic<int> published_{0};

 private:
  void WaitOpen(int run) {
    std::unique_lock lock(mutex_);
    if (!opened_changed_.wait_for(lock, kHoldLimit, [&] { return all_open_ || opened_.count(run) != 0; }))
      throw std::runtime_error("never opened");
    if (!all_open_) opened_.erase(opened_.find(run));
  }

  std::set<int> held_gathering_;
  std::set<int> held_out_;
  std::set<int> throwing_;
  std::set<int> empty_;
  std::map<int, std::set<size_t>> partial_;
  std::map<int, size_t> throwing_steps_;
  std::set<int> failing_allocations_after_download_;
  std::set<int> failing_allocations_on_throw_;
  std::mutex mutex_;
  std::condition_variable opened_changed_;
  std::multiset<int> opened_;
  bool all_open_ = false;
  std::vector<int> held_;
  std::vector<std::vector<int>> applied_;
};

// Callers of one flight, each on a thread of its own, each recording the
// versions of the lists it got; joined at the latest when this ends.
class FlightCallers {
 public:
  FlightCallers(synctk::RefreshFlight& flight, CountingRefresh& refresh, int count)
      : flight_(flight), refresh_(refresh), got_(static_cast<size_t>(count)) {}
  ~FlightCallers() { Join(); }
  FlightCallers(const FlightCallers&) = delete;
  FlightCallers& operator=(const FlightCallers&) = delete;

  void Start(int caller) {
    threads_.emplace_back([this, caller] {
      flight_.Run(std::ref(refresh_));
      got_[static_cast<size_t>(caller)] = refresh_.Held();
      done_++;
    });
  }
  void Join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  // Read after Join: the version of the first list, or of every list, the
  // caller got (-1, or nothing, when its call did not return).
  int Got(int caller) const { return GotAll(caller).empty() ? -1 : GotAll(caller).front(); }
  const std::vector<int>& GotAll(int caller) const { return got_[static_cast<size_t>(caller)]; }
  // The callers whose call has returned.
  int Done() const { return done_.load(); }

 private:
  synctk::RefreshFlight& flight_;
  CountingRefresh& refresh_;
  std::vector<std::vector<int>> got_;
  std::atomic<int> done_{0};
  std::vector<std::thread> threads_;
};

TEST(RefreshFlightTest, CallersArrivingDuringARefreshShareTheNextOneAndNoneGetsAnOlderMap) {
  // Run 1 is out and held. Caller 1 does not wait for it: it starts run 2,
  // held before it sends, which the six callers after it join; run 2 serves
  // all seven while run 1 is still out, and run 1 is then dropped as older.
  constexpr int kCallers = 8;
  synctk::RefreshFlight flight{1, kNoFigures};
  CountingRefresh refresh;
  refresh.HoldOut(1);
  refresh.HoldGathering(2);
  FlightCallers callers(flight, refresh, kCallers);
  callers.Start(0);
  bool ready = WaitUntil([&] { return refresh.sent_.load() == 1; }, kWaitLimit, kWaitPause);
  if (ready) {
    callers.Start(1);
    ready = WaitUntil([&] { return refresh.started_.load() == 2; }, kWaitLimit, kWaitPause);
  }
  if (ready) {
    for (int caller = 2; caller < kCallers; caller++) callers.Start(caller);
    ready = WaitUntil([&] { return flight.Waiting() == kCallers - 2; }, kWaitLimit, kWaitPause);
  }
  std::vector<int> applied_while_out;
  if (ready) {
    refresh.Open(2);
    ready = WaitUntil([&] { return callers.Done() == kCallers - 1; }, kWaitLimit, kWaitPause);
    applied_while_out = refresh.Applied();
  }
  refresh.Open();
  callers.Join();
  ASSERT_TRUE(ready) << "started: " << refresh.started_.load() << ", waiting: " << flight.Waiting()
                     << ", done: " << callers.Done();

  EXPECT_EQ(applied_while_out, std::vector<int>{2}) << "run 2 serves its callers while run 1 is out";
  EXPECT_EQ(refresh.started_.load(), 2) << "the first run, then one for all who came during it";
  EXPECT_EQ(refresh.Applied(), std::vector<int>{2}) << "run 1 came back older than the map held";
  EXPECT_GE(callers.Got(0), 1);
  for (int caller = 1; caller < kCallers; caller++)
    EXPECT_EQ(callers.Got(caller), 2) << "caller " << caller << " came while run 1 was running";
  const synctk::RefreshFlight::Figures totals = flight.Totals();
  EXPECT_EQ(totals.calls, static_cast<uint64_t>(kCallers));
  EXPECT_EQ(totals.refreshes, 2u);
  EXPECT_EQ(totals.most_calls, static_cast<uint64_t>(kCallers - 1));
  EXPECT_EQ(totals.dropped, 1u);
  EXPECT_EQ(totals.failed, 0u);
  // A caller after the burst needs a map newer than all of it.
  flight.Run(std::ref(refresh));
  EXPECT_EQ(refresh.started_.load(), 3);
  EXPECT_EQ(refresh.published_.load(), 3);
  EXPECT_EQ(flight.Waiting(), 0u);
}

TEST(RefreshFlightTest, ALaterDownloadAppliesWithoutWaitingForAnEarlierSlowOneWhichIsThenDropped) {
  // Run 1 is out and held; the caller after it starts run 2 at once, whose
  // download is quick: it applies and returns while run 1 is still out.
  // Run 1 comes back older than the map held and does not go over it.
  synctk::RefreshFlight flight{1, kNoFigures};
  CountingRefresh refresh;
  refresh.HoldOut(1);
  FlightCallers callers(flight, refresh, 2);
  callers.Start(0);
  bool ready = WaitUntil([&] { return refresh.sent_.load() == 1; }, kWaitLimit, kWaitPause);
  std::vector<int> applied_while_out;
  if (ready) {
    callers.Start(1);
    ready = WaitUntil([&] { return callers.Done() == 1; }, kWaitLimit, kWaitPause);
    applied_while_out = refresh.Applied();
  }
  refresh.Open();
  callers.Join();
  ASSERT_TRUE(ready) << "started: " << refresh.started_.load() << ", done: " << callers.Done();

  EXPECT_EQ(applied_while_out, std::vector<int>{2});
  EXPECT_EQ(refresh.Applied(), std::vector<int>{2});
  EXPECT_EQ(refresh.published_.load(), 2) << "the holders keep the newest map";
  EXPECT_EQ(callers.Got(0), 2);
  EXPECT_EQ(callers.Got(1), 2);
  EXPECT_EQ(flight.Totals().dropped, 1u);
}

TEST(RefreshFlightTest, ALaterDownloadThatFailedPartWayLeavesTheEarlierOnesOtherListsToApply) {
  // A map of four lists. Run 1 brings all four and is held out; run 2,
  // which left after it, fails after the first list. Run 2's first list
  // applies and its caller returns; run 1 then comes back: its first list
  // is older than the one held and is dropped, its other three are newer
  // than what their holders hold and apply, and its caller sees them.
  synctk::RefreshFlight flight{4, kNoFigures};
  CountingRefresh refresh(4);
  refresh.HoldOut(1);
  refresh.BringOnly(2, {0});
  FlightCallers callers(flight, refresh, 2);
  callers.Start(0);
  bool ready = WaitUntil([&] { return refresh.sent_.load() == 1; }, kWaitLimit, kWaitPause);
  std::vector<int> held_while_out;
  if (ready) {
    callers.Start(1);
    ready = WaitUntil([&] { return callers.Done() == 1; }, kWaitLimit, kWaitPause);
    held_while_out = refresh.Held();
  }
  refresh.Open();
  callers.Join();
  ASSERT_TRUE(ready) << "started: " << refresh.started_.load() << ", done: " << callers.Done();

  EXPECT_EQ(held_while_out, (std::vector<int>{2, 0, 0, 0})) << "run 2 brought its first list only";
  EXPECT_EQ(callers.GotAll(1), (std::vector<int>{2, 0, 0, 0}));
  EXPECT_EQ(refresh.Held(), (std::vector<int>{2, 1, 1, 1}));
  EXPECT_EQ(callers.GotAll(0), (std::vector<int>{2, 1, 1, 1})) << "run 1's caller holds run 1's lists";
  EXPECT_EQ(refresh.Applied(0), std::vector<int>{2}) << "run 1's first list came back older";
  for (size_t holder = 1; holder < 4; holder++) EXPECT_EQ(refresh.Applied(holder), std::vector<int>{1}) << holder;
  EXPECT_EQ(flight.Totals().dropped, 1u);

  // A caller after both runs needs one of its own.
  flight.Run(std::ref(refresh));
  EXPECT_EQ(refresh.started_.load(), 3);
  EXPECT_EQ(refresh.Held(), (std::vector<int>{3, 3, 3, 3}));
}

TEST(RefreshFlightTest, AWaiterIsServedOnceEveryListIsFromARefreshThatLeftAfterItCame) {
  // Caller 1 joins run 1, which is then held out. Run 2 brings the first two
  // lists and run 3 the last two, both quick: after run 2 caller 1 still
  // waits (two of its lists are older than its arrival), after run 3 it is
  // served while run 1 is still out. Run 1 then comes back older for every
  // holder.
  synctk::RefreshFlight flight{4, kNoFigures};
  CountingRefresh refresh(4);
  refresh.HoldGathering(1);
  refresh.HoldOut(1);
  refresh.BringOnly(2, {0, 1});
  refresh.BringOnly(3, {2, 3});
  FlightCallers callers(flight, refresh, 4);
  callers.Start(0);
  bool ready = WaitUntil([&] { return refresh.started_.load() == 1; }, kWaitLimit, kWaitPause);
  if (ready) {
    callers.Start(1);
    ready = WaitUntil([&] { return flight.Waiting() == 1; }, kWaitLimit, kWaitPause);
  }
  if (ready) {
    refresh.Open(1);
    ready = WaitUntil([&] { return refresh.sent_.load() == 1; }, kWaitLimit, kWaitPause);
  }
  size_t waiting_after_run_2 = 0;
  if (ready) {
    callers.Start(2);
    ready = WaitUntil([&] { return callers.Done() == 1; }, kWaitLimit, kWaitPause);
    waiting_after_run_2 = flight.Waiting();
  }
  std::vector<int> applied_while_out;
  if (ready) {
    callers.Start(3);
    ready = WaitUntil([&] { return callers.Done() == 3; }, kWaitLimit, kWaitPause);
    applied_while_out = refresh.Applied(0);
  }
  refresh.Open();
  callers.Join();
  ASSERT_TRUE(ready) << "started: " << refresh.started_.load() << ", waiting: " << flight.Waiting()
                     << ", done: " << callers.Done();

  EXPECT_EQ(waiting_after_run_2, 1u) << "two lists were still older than caller 1's arrival";
  EXPECT_EQ(applied_while_out, std::vector<int>{2}) << "run 1 was still out when caller 1 returned";
  EXPECT_EQ(callers.GotAll(1), (std::vector<int>{2, 2, 3, 3}));
  EXPECT_EQ(callers.GotAll(0), (std::vector<int>{2, 2, 3, 3}));
  EXPECT_EQ(refresh.started_.load(), 3) << "the waiter ran no refresh";
  EXPECT_EQ(flight.Totals().dropped, 1u);
  EXPECT_EQ(flight.Totals().most_calls, 2u);
}

TEST(RefreshFlightTest, TheWaitersOfARefreshThatEndsWithoutAMapGoOn) {
  // The first caller's refresh is held before it sends, so the second joins
  // it; it then throws, or brings nothing. An exception reaches its own
  // caller only, and the waiter runs a fresh refresh; a refresh that brings
  // nothing ends the waiter's call as it ends its own.
  struct Case {
    const char* name;
    bool throws;
    int started;
    int published;
  };
  const Case cases[] = {{"throws", true, 2, 2}, {"brings nothing", false, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synctk::RefreshFlight flight{1, kNoFigures};
    CountingRefresh refresh;
    refresh.HoldGathering(1);
    if (c.throws) {
      refresh.Throw(1);
    } else {
      refresh.BringNothing(1);
    }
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
    EXPECT_EQ(thrown.load(), c.throws);
    EXPECT_FALSE(waiter_thrown.load());
    EXPECT_EQ(refresh.started_.load(), c.started);
    EXPECT_EQ(refresh.published_.load(), c.published)
        << "the waiter's map comes from a run that started after its arrival";
    EXPECT_EQ(flight.Totals().failed, c.throws ? 1u : 0u);
  }
}

TEST(RefreshFlightTest, OfTwoOverlappingRefreshesTheThrowingOneReachesItsCallerOnlyAndTheOtherApplies) {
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
    synctk::RefreshFlight flight{1, kNoFigures};
    CountingRefresh refresh;
    refresh.HoldOut(1);
    refresh.Throw(c.throwing);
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
    // Once run 1 has left, the second caller starts its own run instead of
    // joining it.
    bool ready = WaitUntil([&] { return refresh.sent_.load() == 1; }, kWaitLimit, kWaitPause);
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

TEST(RefreshFlightTest, ARefreshWhoseApplyFailsEndsForTheCallersThatJoinedIt) {
  // A map of four lists. The first caller's run is held before it sends, so
  // the second joins it; then its apply fails: the second list's step
  // throws, or allocations fail on its thread once its download is back or
  // once that step threw. The caller that ran it gets the exception; the one
  // that joined returns as the refresh ends, without running another, and
  // the flight goes on.
  enum class Thrown { kNothing, kRuntimeError, kBadAlloc };
  struct Case {
    const char* name;
    bool step_throws;
    bool fail_after_download;
    bool fail_on_throw;
    Thrown thrown;
  };
  const Case cases[] = {
      {"a step throws", true, false, false, Thrown::kRuntimeError},
      {"allocations fail after the download", false, true, false, Thrown::kBadAlloc},
      {"allocations fail once a step threw", true, false, true, Thrown::kRuntimeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synctk::RefreshFlight flight{4, kNoFigures};
    CountingRefresh refresh(4);
    refresh.HoldGathering(1);
    if (c.step_throws) refresh.StepThrows(1, 1);
    if (c.fail_after_download) refresh.FailAllocationsAfterDownload(1);
    if (c.fail_on_throw) refresh.FailAllocationsOnStepThrow(1);
    std::atomic<Thrown> thrown{Thrown::kNothing};
    std::thread first([&] {
      try {
        flight.Run(std::ref(refresh));
      } catch (const std::bad_alloc&) {
        allocation_fault::Disarm();
        thrown = Thrown::kBadAlloc;
      } catch (const std::runtime_error&) {
        allocation_fault::Disarm();
        thrown = Thrown::kRuntimeError;
      }
      allocation_fault::Disarm();
    });
    FlightCallers waiter(flight, refresh, 1);
    bool ready = WaitUntil([&] { return refresh.started_.load() == 1; }, kWaitLimit, kWaitPause);
    if (ready) {
      waiter.Start(0);
      ready = WaitUntil([&] { return flight.Waiting() == 1; }, kWaitLimit, kWaitPause);
    }
    refresh.Open();
    first.join();
    const bool released = WaitUntil([&] { return waiter.Done() == 1; }, kWaitLimit, kWaitPause);
    // A waiter the failed refresh left behind is released by a later one.
    if (!released) flight.Run(std::ref(refresh));
    waiter.Join();
    ASSERT_TRUE(ready) << "started: " << refresh.started_.load() << ", waiting: " << flight.Waiting();

    EXPECT_TRUE(released) << "the refresh it joined never ended";
    EXPECT_EQ(thrown.load(), c.thrown);
    EXPECT_EQ(refresh.started_.load(), 1) << "the waiter ran a refresh of its own";
    EXPECT_EQ(flight.Totals().failed, 1u);
    EXPECT_EQ(flight.Waiting(), 0u);
    // The next caller needs a refresh of its own, and gets every list.
    flight.Run(std::ref(refresh));
    EXPECT_EQ(refresh.Held(), (std::vector<int>{2, 2, 2, 2}));
  }
}

// The flight's clock in the figures test: moved by the test's downloads.
std::atomic<int64_t> fake_now_us{0};
std::chrono::steady_clock::time_point FakeNow() {
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(fake_now_us.load()));
}

TEST(RefreshFlightTest, AWindowOfFiguresIsWrittenOnceItIsOldEnoughAndHoldsEnoughCalls) {
  // Windows of at least 5 ms and 3 calls; each call's download takes 2 ms
  // on the flight's clock, the third 4 ms.
  fake_now_us = 0;
  synctk::RefreshFlight flight(1, {std::chrono::milliseconds(5), 3}, &FakeNow);
  int run = 0;
  auto download = [&](const synctk::RefreshFlight::Sending& sending) -> synctk::RefreshFlight::Apply {
    sending();
    fake_now_us += ++run == 3 ? 4000 : 2000;
    return synctk::RefreshFlight::Apply({[] {}});
  };
  LogCapture log(Log_INFO);
  const std::string line = "calls in";
  flight.Run(download);
  flight.Run(download);
  EXPECT_TRUE(log.Find("INFO", line).empty()) << "two calls are too few";
  flight.Run(download);
  const std::vector<std::string> lines = log.Find("INFO", line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front().find(" InitCommon:"), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find("] 3 calls in 8 ms shared 3 refreshes: at most 1 calls on one, 0 downloads older "
                               "than the map held, 0 failed; the longest wait 4000 us"),
            std::string::npos)
      << lines.front();
  // The next window starts empty.
  flight.Run(download);
  EXPECT_EQ(log.Find("INFO", line).size(), 1u);
  EXPECT_EQ(flight.Totals().calls, 4u);
  EXPECT_EQ(flight.Totals().longest_wait, std::chrono::milliseconds(4));
}

}  // namespace
