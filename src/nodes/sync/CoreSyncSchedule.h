// CoreSyncSchedule: when each job of the core synchroniser's once-a-second
// pass is due. Every job has a stamp, all set when the loop starts, so no job
// runs before its first period has passed; a job's stamp is read again after
// it ran, so a period runs from the end of one run to the start of the next.
// The node chain keeps its stamp while any link of it fails and is therefore
// retried on every pass until it succeeds.
//
// Elapsed time is the coarse monotonic clock's difference in milliseconds,
// taken modulo 2^32 (Time::MillisBetween); the clock is injected so tests can
// step it.
//
// Threading: one thread (the synchroniser's) owns a schedule.
#pragma once

#include <time.h>

#include <array>
#include <cstdint>
#include <functional>

enum class CoreSyncJob {
  kMgrMasterNics,   // renew the master management node's NIC states
  kNodeChain,       // server lists, metadata states and mirror groups, EC groups
  kStatsCleanup,    // drop stopped client-statistics requestors
  kS3Info,          // S3 configurations
  kDropIdleConns,   // close idle connections to servers
  kQuotaLists,      // projects over their inode quota
};

class CoreSyncSchedule {
 public:
  using Clock = std::function<timespec()>;
  // Jobs in the order a pass tests them.
  static constexpr std::array<CoreSyncJob, 6> kPassOrder = {
      CoreSyncJob::kMgrMasterNics, CoreSyncJob::kNodeChain,     CoreSyncJob::kStatsCleanup,
      CoreSyncJob::kS3Info,        CoreSyncJob::kDropIdleConns, CoreSyncJob::kQuotaLists};

  // Stamps every job with the clock's current time.
  explicit CoreSyncSchedule(Clock clock);

  // A job is due when more than this many milliseconds passed since its stamp.
  static uint32_t ThresholdMS(CoreSyncJob job);
  bool IsDue(CoreSyncJob job) const;
  // Restamps the job, except the node chain when it did not succeed.
  void Ran(CoreSyncJob job, bool succeeded);

  // One pass: every due job, in pass order, through `run`, which returns
  // whether the job succeeded.
  void RunPass(const std::function<bool(CoreSyncJob)>& run);

 private:
  // Constant after construction.
  const Clock clock_;
  std::array<timespec, kPassOrder.size()> stamps_;
};
