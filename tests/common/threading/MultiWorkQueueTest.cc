#include "common/threading/MultiWorkQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/toolkit/Exception.h"
#include "common/threading/FakeThreadingApp.h"
#include "common/threading/TrackedWork.h"

namespace {

int IdOf(const std::unique_ptr<Work>& work) { return static_cast<TrackedWork&>(*work).Id(); }

// Waits until the new workers' busy count (CIDR id -1) is `busy`: each fetch
// ends one's busy state once it took the lock. False after `bound`.
bool BusyUntil(MultiWorkQueue& queue, uint32_t busy, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (queue.CidrStats()[-1].busy_workers != busy) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Ends the spinner's and the sleeper's fetches that still wait through their
// personal queues (with work 9); false when either has not ended within
// `bound`.
bool EndWaitingFetches(MultiWorkQueue& queue, std::future<int>& spinner, PersonalWorkQueue& spinner_personal,
                       std::future<int>& sleeper, PersonalWorkQueue& sleeper_personal, std::chrono::seconds bound) {
  if (sleeper.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    queue.AddPersonalWork(&sleeper_personal, std::make_unique<TrackedWork>(9, nullptr));
  if (spinner.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    queue.AddPersonalWork(&spinner_personal, std::make_unique<TrackedWork>(9, nullptr));
  return spinner.wait_for(bound) == std::future_status::ready && sleeper.wait_for(bound) == std::future_status::ready;
}

// One fetch of either type: the id of the work it got.
int FetchId(MultiWorkQueue& queue, bool direct_only, PersonalWorkQueue* personal) {
  HighResolutionCidrStatsMap stats;
  return IdOf(direct_only ? queue.FetchDirectWork(stats, -1, personal) : queue.FetchWork(stats, -1, personal));
}

TEST(MultiWorkQueueTest, FetchOrder) {
  // Adds: 'D' direct, 'I' indirect, with the work id. Fetches: 'F' FetchWork,
  // 'd' FetchDirectWork, with the id expected.
  struct Step {
    char op;
    int id;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first fetch prefers indirect", {{'D', 1}, {'I', 2}, {'F', 2}, {'F', 1}}},
      {"direct only keeps order", {{'D', 1}, {'D', 2}, {'D', 3}, {'F', 1}, {'F', 2}, {'F', 3}}},
      {"indirect only keeps order", {{'I', 1}, {'I', 2}, {'F', 1}, {'F', 2}}},
      {"alternates while both hold works",
       {{'D', 1}, {'D', 2}, {'I', 3}, {'I', 4}, {'F', 3}, {'F', 1}, {'F', 4}, {'F', 2}}},
      {"direct fetch skips indirect", {{'D', 1}, {'I', 2}, {'D', 3}, {'d', 1}, {'d', 3}, {'F', 2}}},
      {"direct fetch leaves the turn alone", {{'D', 1}, {'D', 2}, {'I', 3}, {'d', 1}, {'F', 3}, {'F', 2}}},
      {"turn survives an empty list", {{'D', 1}, {'F', 1}, {'I', 2}, {'D', 3}, {'F', 2}, {'F', 3}}},
  };
  for (const auto& c : cases) {
    MultiWorkQueue queue(0, 1000);
    HighResolutionCidrStatsMap stats;
    PersonalWorkQueue personal;
    std::vector<int> got, want;
    for (const auto& step : c.steps) {
      switch (step.op) {
        case 'D': queue.AddDirectWork(new TrackedWork(step.id, nullptr)); break;
        case 'I': queue.AddIndirectWork(new TrackedWork(step.id, nullptr)); break;
        case 'F': got.push_back(IdOf(queue.FetchWork(stats, -1, &personal))); want.push_back(step.id); break;
        case 'd': got.push_back(IdOf(queue.FetchDirectWork(stats, -1, &personal))); want.push_back(step.id); break;
      }
    }
    EXPECT_EQ(got, want) << c.name;
    EXPECT_EQ(queue.TotalPending(), 0u) << c.name;
  }
}

TEST(MultiWorkQueueTest, PendingAndBusyCountsPerCidr) {
  // One worker fetching in turn, passing the CIDR id of its previous work.
  struct Case {
    std::vector<int> added_cidrs;
    int fetches;
    std::map<int, uint64_t> pending;
    uint64_t total;
    std::map<int, uint32_t> busy;  // non-zero entries only
  } cases[] = {
      {{-1, 3, 3, 5}, 0, {{-1, 1}, {3, 2}, {5, 1}}, 4, {}},
      {{-1, 3, 3, 5}, 1, {{-1, 0}, {3, 2}, {5, 1}}, 3, {{-1, 1}}},
      {{-1, 3, 3, 5}, 3, {{-1, 0}, {3, 0}, {5, 1}}, 1, {{3, 1}}},
      {{4, 4}, 2, {{4, 0}}, 0, {{4, 1}}},
  };
  for (const auto& c : cases) {
    MultiWorkQueue queue(0, 1000);
    for (size_t i = 0; i < c.added_cidrs.size(); i++) queue.AddDirectWork(new TrackedWork(int(i), nullptr, c.added_cidrs[i]));
    HighResolutionCidrStatsMap stats;
    int prev = -1;
    for (int i = 0; i < c.fetches; i++) prev = queue.FetchWork(stats, prev, nullptr)->GetCidrId();
    EXPECT_EQ(queue.PendingCounts(), c.pending);
    EXPECT_EQ(queue.TotalPending(), c.total);
    std::map<int, uint32_t> busy;
    for (const auto& [cidr, record] : queue.CidrStats())
      if (record.busy_workers) busy[cidr] = record.busy_workers;
    EXPECT_EQ(busy, c.busy);
  }
}

TEST(MultiWorkQueueTest, NewWorkerCountsAsBusyUntilItsFirstFetch) {
  LogCapture log(5);
  MultiWorkQueue queue(0, 1000);
  queue.IncNumWorkers();
  EXPECT_EQ(queue.CidrStats()[-1].busy_workers, 1u);
  queue.AddIndirectWork(new TrackedWork(1, nullptr));
  HighResolutionCidrStatsMap stats;
  queue.FetchWork(stats, -1, nullptr);
  EXPECT_EQ(queue.CidrStats()[-1].busy_workers, 1u);  // now busy with the fetched work
  EXPECT_TRUE(log.Contains("FetchWork:"));
  EXPECT_TRUE(log.Contains("Decrease busy workers pre_cidr_id=-1 busy_workers=1"));
}

TEST(MultiWorkQueueTest, FetchMergesTheWorkersStatistics) {
  FakeThreadingApp app;
  ScopedApp scoped(&app);
  MultiWorkQueue queue(0, 1000);
  HighResolutionCidrStatsMap stats;
  stats[7].bytes_read = 10;
  stats[7].bytes_written = 20;
  stats[7].work_requests = 1;
  stats[7].busy_workers = 9;  // not merged
  for (int i = 0; i < 2; i++) {
    queue.AddDirectWork(new TrackedWork(i, nullptr));
    queue.FetchDirectWork(stats, -1, nullptr);
  }
  std::string indirect, direct, cidrs;
  queue.ConvertStatsToStr(indirect, direct, cidrs);
  EXPECT_EQ(indirect, "QueueType=ListWorkContainer\nQueueLen=0\n");
  EXPECT_EQ(direct, "QueueType=ListWorkContainer\nQueueLen=0\n");
  EXPECT_EQ(cidrs,
            "* Cidr= BusyWorkers=1 WorkReqsPerSec=0 BytesReadPerSec=0 BytesWrittenPerSec=0\n"
            "* Cidr=10.0.7.0/24 BusyWorkers=0 WorkReqsPerSec=2 BytesReadPerSec=20 BytesWrittenPerSec=40\n");
}

TEST(MultiWorkQueueTest, FreshQueueStatistics) {
  MultiWorkQueue queue(0, 1000);
  queue.AddIndirectWork(new TrackedWork(1, nullptr));
  std::string indirect, direct, cidrs;
  queue.ConvertStatsToStr(indirect, direct, cidrs);
  EXPECT_EQ(indirect, "QueueType=ListWorkContainer\nQueueLen=1\n");
  EXPECT_EQ(direct, "QueueType=ListWorkContainer\nQueueLen=0\n");
  EXPECT_EQ(cidrs, "");
}

TEST(MultiWorkQueueTest, PersonalQueueComesFirstAndIsNotPending) {
  MultiWorkQueue queue(0, 1000);
  PersonalWorkQueue personal;
  HighResolutionCidrStatsMap stats;
  queue.AddDirectWork(new TrackedWork(1, nullptr));
  queue.AddPersonalWork(&personal, std::make_unique<TrackedWork>(9, nullptr, 6));
  EXPECT_EQ(IdOf(queue.FetchDirectWork(stats, -1, &personal)), 9);
  EXPECT_EQ(queue.TotalPending(), 1u);
  EXPECT_EQ(queue.CidrStats()[6].busy_workers, 1u);
  queue.AddPersonalWork(&personal, std::make_unique<TrackedWork>(8, nullptr));
  EXPECT_EQ(IdOf(queue.FetchWork(stats, 6, &personal)), 8);
  EXPECT_EQ(queue.TotalPending(), 1u);
}

TEST(MultiWorkQueueTest, DelaySkipRule) {
  struct Case {
    bool enabled;
    bool delayed;
    bool can_skip;
    int first_id;   // from the fetch
    bool personal_deleted;
  } cases[] = {
      {true, true, true, 1, true},
      {false, true, true, 9, false},
      {true, false, true, 9, false},
      {true, true, false, 9, false},
  };
  for (bool direct_fetch : {false, true}) {
    for (const auto& c : cases) {
      FakeThreadingApp app;
      app.delay_skip = c.enabled;
      ScopedApp scoped(&app);
      WorkLog log;
      MultiWorkQueue queue(0, 1000);
      PersonalWorkQueue personal;
      HighResolutionCidrStatsMap stats;
      auto* listed = new TrackedWork(1, &log);
      listed->can_skip = c.can_skip;
      queue.AddDirectWork(listed);
      auto own = std::make_unique<TrackedWork>(9, &log);
      own->delayed = c.delayed;
      queue.AddPersonalWork(&personal, std::move(own));
      auto work = direct_fetch ? queue.FetchDirectWork(stats, -1, &personal) : queue.FetchWork(stats, -1, &personal);
      EXPECT_EQ(IdOf(work), c.first_id);
      EXPECT_EQ(log.Deleted() == std::vector<int>{9}, c.personal_deleted);
      EXPECT_EQ(queue.TotalPending(), c.first_id == 1 ? 0u : 1u);
      EXPECT_EQ(personal.IsEmpty(), true);
    }
  }
}

TEST(MultiWorkQueueTest, DirectFetchWaitsThroughIndirectWorks) {
  MultiWorkQueue queue(0, 1000);
  PersonalWorkQueue personal;
  queue.AddIndirectWork(new TrackedWork(1, nullptr));
  auto fetch = std::async(std::launch::async, [&] {
    HighResolutionCidrStatsMap stats;
    return IdOf(queue.FetchDirectWork(stats, -1, &personal));
  });
  EXPECT_EQ(fetch.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  queue.AddPersonalWork(&personal, std::make_unique<TrackedWork>(2, nullptr));
  ASSERT_EQ(fetch.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fetch.get(), 2);
  EXPECT_EQ(queue.TotalPending(), 1u);
}

// A fetch that finds nothing may spin a while before it sleeps, and a work
// added meanwhile is left to it without a wake-up; a second work added with
// it must still wake a sleeping fetch, and a stop request must end the spin.
// Each round starts the fetches anew, so that the works come during one's
// spin in some rounds and after it in others.
TEST(MultiWorkQueueTest, TwoWorksAddedTogetherReachTwoWaitingFetches) {
  MultiWorkQueue queue(0, 1000);
  for (int round = 0; round < 50; round++) {
    PersonalWorkQueue first_personal;
    PersonalWorkQueue second_personal;
    auto fetch = [&queue](PersonalWorkQueue* personal) {
      HighResolutionCidrStatsMap stats;
      return IdOf(queue.FetchWork(stats, -1, personal));
    };
    auto first = std::async(std::launch::async, fetch, &first_personal);
    auto second = std::async(std::launch::async, fetch, &second_personal);
    queue.AddDirectWork(new TrackedWork(1, nullptr));
    if (round % 2 == 0) {
      queue.AddDirectWork(new TrackedWork(2, nullptr));
    } else {
      queue.AddIndirectWork(new TrackedWork(2, nullptr));
    }
    const bool first_ready = first.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const bool second_ready = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!first_ready || !second_ready) {
      // Ends the fetches left waiting, so that the round can be reported.
      if (!first_ready) queue.AddPersonalWork(&first_personal, std::make_unique<TrackedWork>(9, nullptr));
      if (!second_ready) queue.AddPersonalWork(&second_personal, std::make_unique<TrackedWork>(9, nullptr));
      ADD_FAILURE() << "round " << round << ": a fetch was not served";
      return;
    }
    EXPECT_EQ(first.get() + second.get(), 3) << "round " << round;
    EXPECT_EQ(queue.TotalPending(), 0u);
  }
  // A worker's stop puts a work into its personal queue: that ends a spin
  // as it ends a sleep.
  PersonalWorkQueue personal;
  auto fetch = std::async(std::launch::async, [&] {
    HighResolutionCidrStatsMap stats;
    return IdOf(queue.FetchWork(stats, -1, &personal));
  });
  queue.AddPersonalWork(&personal, std::make_unique<TrackedWork>(7, nullptr));
  ASSERT_EQ(fetch.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fetch.get(), 7);
}

// One fetch spins (the first to find nothing; its spin here outlasts the
// case) and one sleeps, each of either type. A work added meanwhile goes to
// the spinner only when the spinner can take it: an indirect work left to a
// direct-only spinner would wake nobody and wait for a later add. Where both
// can take the work, it goes to the spinner when the spinner is on the CPU
// at that moment and wakes the sleeper when not (a busy machine's scheduler
// decides which): either is right, but exactly one of them gets it.
TEST(MultiWorkQueueTest, WorkAddedDuringASpinReachesAFetchThatCanTakeIt) {
  struct Case {
    const char* name;
    bool spinner_direct_only;
    bool sleeper_direct_only;
    // 'D' direct, 'I' indirect; the works' ids are 1, 2, ... in this order.
    const char* adds;
    // The id each fetch returns; 9 for one that got nothing and was ended
    // through its personal queue.
    int spinner_gets;
    int sleeper_gets;
    // Whether the two may trade what they get.
    bool either = false;
  } cases[] = {
      {"indirect work, direct-only spinner", true, false, "I", 9, 1},
      {"direct work, direct-only spinner", true, false, "D", 1, 9, true},
      {"indirect then direct work, direct-only spinner", true, false, "ID", 2, 1},
      {"direct work, direct-only spinner and sleeper", true, true, "D", 1, 9, true},
      {"indirect work, spinner of type 1", false, true, "I", 1, 9},
      {"direct work, spinner of type 1", false, true, "D", 1, 9, true},
  };
  constexpr auto kBound = std::chrono::seconds(10);
  for (const auto& c : cases) {
    MultiWorkQueue queue(0, 1000, std::chrono::seconds(60));
    PersonalWorkQueue spinner_personal;
    PersonalWorkQueue sleeper_personal;
    // Each fetch ends the busy state of a new worker: the count shows that
    // it took the lock, so that the first spins before the second comes.
    queue.IncNumWorkers();
    queue.IncNumWorkers();
    auto spinner = std::async(std::launch::async, FetchId, std::ref(queue), c.spinner_direct_only, &spinner_personal);
    const bool spinning = BusyUntil(queue, 1, kBound);
    auto sleeper = std::async(std::launch::async, FetchId, std::ref(queue), c.sleeper_direct_only, &sleeper_personal);
    const bool sleeping = BusyUntil(queue, 0, kBound);
    int id = 1;
    for (const char* add = c.adds; *add; add++, id++) {
      if (*add == 'D') {
        queue.AddDirectWork(new TrackedWork(id, nullptr));
      } else {
        queue.AddIndirectWork(new TrackedWork(id, nullptr));
      }
    }
    // The fetches that are to get a work must have it without more help:
    // where the two may trade, one of them, whichever it is.
    if (c.either) {
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (spinner.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
             sleeper.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < deadline) {
      }
    } else {
      if (c.spinner_gets != 9) {
        EXPECT_EQ(spinner.wait_for(kBound), std::future_status::ready) << c.name;
      }
      if (c.sleeper_gets != 9) {
        EXPECT_EQ(sleeper.wait_for(kBound), std::future_status::ready) << c.name;
      }
    }
    const bool spinner_served = spinner.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    const bool sleeper_served = sleeper.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_TRUE(!c.either || spinner_served || sleeper_served) << c.name;
    if (!spinner_served) queue.AddPersonalWork(&spinner_personal, std::make_unique<TrackedWork>(9, nullptr));
    if (!sleeper_served) queue.AddPersonalWork(&sleeper_personal, std::make_unique<TrackedWork>(9, nullptr));
    ASSERT_EQ(spinner.wait_for(kBound), std::future_status::ready) << c.name;
    ASSERT_EQ(sleeper.wait_for(kBound), std::future_status::ready) << c.name;
    EXPECT_TRUE(spinning && sleeping) << c.name;
    const int spinner_got = spinner.get();
    const int sleeper_got = sleeper.get();
    if (c.either && spinner_got == c.sleeper_gets) {
      EXPECT_EQ(sleeper_got, c.spinner_gets) << c.name;
    } else {
      EXPECT_EQ(spinner_got, c.spinner_gets) << c.name;
      EXPECT_EQ(sleeper_got, c.sleeper_gets) << c.name;
    }
    EXPECT_EQ(queue.TotalPending(), 0u) << c.name;
  }
}

// On a busy machine the spinner's give-way can hand its CPU to another
// process for a whole time slice. A work added while the spinner gives way
// must then wake the sleeping fetch rather than wait for the spinner: here
// the give-way holds the spinner off the CPU until the test lets it go, and
// the sleeper must get the work meanwhile, whatever the types.
TEST(MultiWorkQueueTest, WorkAddedWhileTheSpinnerGivesWayWakesASleeper) {
  struct Case {
    const char* name;
    bool spinner_direct_only;
    bool sleeper_direct_only;
    bool direct_work;
  } cases[] = {
      {"direct work, spinner of type 1", false, false, true},
      {"indirect work, spinner of type 1", false, false, false},
      {"direct work, direct-only spinner", true, false, true},
      {"direct work, direct-only sleeper", false, true, true},
  };
  constexpr auto kBound = std::chrono::seconds(10);
  for (const auto& c : cases) {
    // The give-way blocks the spinner until `released`, bounded.
    std::mutex mutex;
    std::condition_variable changed;
    bool giving_way = false;
    bool released = false;
    auto give_way = [&] {
      std::unique_lock lock(mutex);
      giving_way = true;
      changed.notify_all();
      changed.wait_for(lock, kBound, [&] { return released; });
    };
    MultiWorkQueue queue(0, 1000, std::chrono::seconds(60), give_way);
    PersonalWorkQueue spinner_personal;
    PersonalWorkQueue sleeper_personal;
    queue.IncNumWorkers();
    queue.IncNumWorkers();
    auto spinner = std::async(std::launch::async, FetchId, std::ref(queue), c.spinner_direct_only, &spinner_personal);
    bool gives_way = false;
    {
      std::unique_lock lock(mutex);
      gives_way = changed.wait_for(lock, kBound, [&] { return giving_way; });
    }
    auto sleeper = std::async(std::launch::async, FetchId, std::ref(queue), c.sleeper_direct_only, &sleeper_personal);
    const bool sleeping = BusyUntil(queue, 0, kBound);
    if (c.direct_work) {
      queue.AddDirectWork(new TrackedWork(1, nullptr));
    } else {
      queue.AddIndirectWork(new TrackedWork(1, nullptr));
    }
    EXPECT_EQ(sleeper.wait_for(kBound), std::future_status::ready) << c.name;
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(EndWaitingFetches(queue, spinner, spinner_personal, sleeper, sleeper_personal, kBound)) << c.name;
    EXPECT_TRUE(gives_way && sleeping) << c.name;
    EXPECT_EQ(sleeper.get(), 1) << c.name;
    EXPECT_EQ(spinner.get(), 9) << c.name;
    EXPECT_EQ(queue.TotalPending(), 0u) << c.name;
  }
}

// The threads of one request often wake each other onto one CPU, where the
// spinner gives way to them. A work added there while the spinner gives way
// is left to it (it runs next on that CPU, as soon as the adder sleeps), once
// a give-way of the spinner came back at once; otherwise, and for a work
// added on another CPU, the sleeper gets it while the spinner is held off
// the CPU. The threads' CPUs are the test's: the spinner and the sleeper run
// on CPU 3, the adder on the case's.
TEST(MultiWorkQueueTest, WorkAddedOnTheCpuTheSpinnerGivesWayForIsLeftToIt) {
  struct Case {
    const char* name;
    // Whether the spinner's first give-way comes back at once (the second
    // one then holds it) or holds it.
    bool quick_give_way_first;
    int adder_cpu;
    bool spinner_gets_it;
  } cases[] = {
      {"added on the spinner's CPU", true, 3, true},
      {"added on another CPU", true, 5, false},
      {"added on the spinner's CPU before any give-way came back", false, 3, false},
  };
  constexpr auto kBound = std::chrono::seconds(10);
  for (const auto& c : cases) {
    std::mutex mutex;
    std::condition_variable changed;
    int give_ways = 0;
    bool holding = false;
    bool released = false;
    auto give_way = [&] {
      std::unique_lock lock(mutex);
      if (++give_ways == 1 && c.quick_give_way_first) return;
      holding = true;
      changed.notify_all();
      changed.wait_for(lock, kBound, [&] { return released; });
    };
    thread_local int cpu = 3;
    cpu = c.adder_cpu;
    MultiWorkQueue queue(0, 1000, std::chrono::seconds(60), give_way, [] { return cpu; });
    PersonalWorkQueue spinner_personal;
    PersonalWorkQueue sleeper_personal;
    queue.IncNumWorkers();
    queue.IncNumWorkers();
    auto spinner = std::async(std::launch::async, FetchId, std::ref(queue), false, &spinner_personal);
    bool held = false;
    {
      std::unique_lock lock(mutex);
      held = changed.wait_for(lock, kBound, [&] { return holding; });
    }
    auto sleeper = std::async(std::launch::async, FetchId, std::ref(queue), false, &sleeper_personal);
    const bool sleeping = BusyUntil(queue, 0, kBound);
    queue.AddDirectWork(new TrackedWork(1, nullptr));
    if (!c.spinner_gets_it) {
      EXPECT_EQ(sleeper.wait_for(kBound), std::future_status::ready) << c.name;
    }
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    if (c.spinner_gets_it) {
      EXPECT_EQ(spinner.wait_for(kBound), std::future_status::ready) << c.name;
    }
    ASSERT_TRUE(EndWaitingFetches(queue, spinner, spinner_personal, sleeper, sleeper_personal, kBound)) << c.name;
    EXPECT_TRUE(held && sleeping) << c.name;
    EXPECT_EQ(spinner.get(), c.spinner_gets_it ? 1 : 9) << c.name;
    EXPECT_EQ(sleeper.get(), c.spinner_gets_it ? 9 : 1) << c.name;
    EXPECT_EQ(queue.TotalPending(), 0u) << c.name;
  }
}

TEST(MultiWorkQueueTest, DirectFetchLogsThePendingCountOfItsOwnFetch) {
  LogCapture log(5);
  MultiWorkQueue queue(0, 1000);
  HighResolutionCidrStatsMap stats;
  queue.AddDirectWork(new TrackedWork(1, nullptr));
  queue.AddDirectWork(new TrackedWork(2, nullptr));
  queue.FetchDirectWork(stats, -1, nullptr);
  EXPECT_TRUE(log.Contains("FetchDirectWork:"));
  EXPECT_TRUE(log.Contains(" pending_works=1\n"));
  EXPECT_TRUE(log.Contains("Get dwork=0x"));
}

TEST(MultiWorkQueueTest, FetchLogLevels) {
  struct Case {
    uint32_t waited_us;
    unsigned threshold_ms;
    int level;
  } cases[] = {
      {1000001, 1000, Log_INFO}, {1000000, 1000, Log_CTX}, {0, 1000, Log_CTX}, {1, 0, Log_INFO}, {0, 0, Log_CTX},
  };
  for (const auto& c : cases) EXPECT_EQ(FetchLogLevel(c.waited_us, c.threshold_ms), c.level) << c.waited_us;
}

TEST(MultiWorkQueueTest, CombinedAdmissionKeys) {
  LogCapture log(3);
  struct Case {
    int id1, id2, key;
  } cases[] = {
      {3, 1057, 31057}, {5, 0, 50}, {0, 7, 7}, {12, 10, 1210}, {-1, 5, -1}, {5, -1, -1}, {2147483, 1057, -1},
      {214748364, 7, 2147483647}, {214748364, 8, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CombineIds(c.id1, c.id2), c.key) << c.id1 << "," << c.id2;
  // Every refusal is one ERR line naming the function as operators know it.
  std::istringstream lines(log.Content());
  int refusals = 0;
  for (std::string line; std::getline(lines, line); ++refusals) {
    EXPECT_EQ(line.rfind("[ERR] [", 0), 0u) << line;
    EXPECT_NE(line.find(" CombineIDs:"), std::string::npos) << line;
  }
  EXPECT_EQ(refusals, 4);
  EXPECT_TRUE(log.Contains("] id1=-1 and id2=5 must be non-negative integers."));
  EXPECT_TRUE(log.Contains("] id1=2147483 and id2=1057 Combined ID exceeds max int."));
}

TEST(MultiWorkQueueTest, CanAddWorkAdmission) {
  struct Case {
    const char* name;
    int pending;  // works of key 31 added
    int busy;     // workers busy with key 31
    bool admitted;
  } cases[] = {
      {"idle", 0, 0, true},
      {"one busy worker", 0, 1, true},
      {"two busy workers", 0, 2, false},
      {"one pending work", 1, 0, false},
  };
  for (const auto& c : cases) {
    MultiWorkQueue queue(0, 1000);
    HighResolutionCidrStatsMap stats;
    for (int i = 0; i < c.busy; i++) {
      queue.AddDirectWork(new TrackedWork(i, nullptr, 31));
      queue.FetchDirectWork(stats, -1, nullptr);  // held by a worker that keeps it
    }
    for (int i = 0; i < c.pending; i++) queue.AddDirectWork(new TrackedWork(i, nullptr, 31));
    EXPECT_EQ(queue.CanAddWork(3, 1), c.admitted) << c.name;
    if (c.pending == 0 && c.busy == 0) {
      // the test itself creates no entry
      EXPECT_TRUE(queue.PendingCounts().empty());
      EXPECT_TRUE(queue.CidrStats().empty());
    }
  }
}

TEST(MultiWorkQueueTest, DestroyingTheQueueDeletesItsWorks) {
  WorkLog log;
  {
    MultiWorkQueue queue(0, 1000);
    queue.AddDirectWork(new TrackedWork(1, &log));
    queue.AddIndirectWork(new TrackedWork(2, &log));
    queue.ReplaceIndirectWorkList(std::make_unique<ListWorkContainer>());
    EXPECT_EQ(log.Deleted(), std::vector<int>{2});
    queue.AddIndirectWork(new TrackedWork(3, &log));
  }
  EXPECT_EQ(log.Deleted(), (std::vector<int>{2, 1, 3}));
}

}  // namespace
