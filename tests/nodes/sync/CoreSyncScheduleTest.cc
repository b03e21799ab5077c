#include "nodes/sync/CoreSyncSchedule.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// A clock the test steps by milliseconds.
struct StepClock {
  timespec now{1000, 0};
  void Advance(uint64_t ms) {
    uint64_t ns = static_cast<uint64_t>(now.tv_nsec) + (ms % 1000) * 1000000;
    now.tv_sec += static_cast<time_t>(ms / 1000 + ns / 1000000000);
    now.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  CoreSyncSchedule::Clock Fn() {
    return [this] { return now; };
  }
};

// Runs passes a second apart for `seconds`, recording the second of each run.
std::map<CoreSyncJob, std::vector<uint32_t>> RunFor(uint32_t seconds,
                                                    const std::function<bool(CoreSyncJob, uint32_t)>& result) {
  StepClock clock;
  CoreSyncSchedule schedule(clock.Fn());
  std::map<CoreSyncJob, std::vector<uint32_t>> runs;
  for (uint32_t s = 1; s <= seconds; ++s) {
    clock.Advance(1001);  // a pass lasts one second plus the jobs' time
    schedule.RunPass([&](CoreSyncJob job) {
      runs[job].push_back(s);
      return result(job, s);
    });
  }
  return runs;
}

TEST(CoreSyncScheduleTest, FirstRunsAfterStart) {
  auto runs = RunFor(65, [](CoreSyncJob, uint32_t) { return true; });
  EXPECT_EQ(runs[CoreSyncJob::kQuotaLists].front(), 1u) << "quota lists on the first pass past 1000 ms";
  EXPECT_EQ(runs[CoreSyncJob::kQuotaLists].size(), 65u);
  for (CoreSyncJob job : {CoreSyncJob::kMgrMasterNics, CoreSyncJob::kNodeChain, CoreSyncJob::kS3Info}) {
    ASSERT_EQ(runs[job].size(), 1u);
    EXPECT_EQ(runs[job].front(), 60u);  // 60 * 1001 ms > 59999 ms, 59 * 1001 is not
  }
  EXPECT_TRUE(runs[CoreSyncJob::kStatsCleanup].empty());
  EXPECT_TRUE(runs[CoreSyncJob::kDropIdleConns].empty());
}

TEST(CoreSyncScheduleTest, FailingNodeChainIsRetriedEveryPassOthersWaitTheirPeriod) {
  auto runs = RunFor(63, [](CoreSyncJob job, uint32_t s) { return !(job == CoreSyncJob::kNodeChain && s < 62); });
  EXPECT_EQ(runs[CoreSyncJob::kNodeChain], (std::vector<uint32_t>{60, 61, 62}));
  EXPECT_EQ(runs[CoreSyncJob::kS3Info], (std::vector<uint32_t>{60})) << "S3 keeps its period whatever its result";
}

TEST(CoreSyncScheduleTest, PassOrderAndHalfHourJobs) {
  StepClock clock;
  CoreSyncSchedule schedule(clock.Fn());
  clock.Advance(1800000);
  std::vector<CoreSyncJob> order;
  schedule.RunPass([&](CoreSyncJob job) {
    order.push_back(job);
    return true;
  });
  EXPECT_EQ(order, std::vector<CoreSyncJob>(CoreSyncSchedule::kPassOrder.begin(), CoreSyncSchedule::kPassOrder.end()));
  // Each stamp is read after its job, so a job that takes time pushes its
  // next run later.
  clock.Advance(1500);
  EXPECT_TRUE(schedule.IsDue(CoreSyncJob::kQuotaLists));
  EXPECT_FALSE(schedule.IsDue(CoreSyncJob::kDropIdleConns));
}

}  // namespace
