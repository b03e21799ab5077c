/*
 * Decides which jobs a pass runs by comparing each job's stamp with the clock. RunPass tests, runs
 * and restamps them one at a time, so a slow job delays the ones after it.
 */
#include "nodes/sync/CoreSyncSchedule.h"

#include "common/toolkit/Time.h"

CoreSyncSchedule::CoreSyncSchedule(Clock clock) : clock_(std::move(clock)) {
  timespec start = clock_();
  stamps_.fill(start);
}

uint32_t CoreSyncSchedule::ThresholdMS(CoreSyncJob job) {
  switch (job) {
    case CoreSyncJob::kMgrMasterNics:
    case CoreSyncJob::kNodeChain:
    case CoreSyncJob::kS3Info:
      return 59999;  // a minute
    case CoreSyncJob::kStatsCleanup:
    case CoreSyncJob::kDropIdleConns:
      return 1799999;  // half an hour
    case CoreSyncJob::kQuotaLists:
      return 1000;
  }
  return 59999;
}

bool CoreSyncSchedule::IsDue(CoreSyncJob job) const {
  // The comparison is strict: with a threshold of 59999 a job is due from 60000 ms on.
  return Time::MillisBetween(stamps_[static_cast<size_t>(job)], clock_()) > ThresholdMS(job);
}

void CoreSyncSchedule::Ran(CoreSyncJob job, bool succeeded) {
  if (job == CoreSyncJob::kNodeChain && !succeeded) return;
  stamps_[static_cast<size_t>(job)] = clock_();
}

void CoreSyncSchedule::RunPass(const std::function<bool(CoreSyncJob)>& run) {
  for (CoreSyncJob job : kPassOrder) {
    if (!IsDue(job)) continue;
    Ran(job, run(job));
  }
}
