// StatsOperator: the owner of the client-statistics requestors, one object
// per process: requestor 1 polls the metadata servers, requestor 2 the
// storage servers (a requestor's id is the node type it polls). The
// management API reads their stores through GetStats; the application
// starts, stops and waits for the requestors through the walks below; the
// periodic synchroniser drops stopped requestors (cleanupStoppedRequestors).
//
// Ownership: owns the requestors (shared with the stores handed out by
// GetStats, so a store stays valid while a caller holds it, also after its
// requestor was removed).
//
// Threading: any thread. The map is read under the lock held shared and
// changed only by cleanupStoppedRequestors, under the lock held exclusively.
// Lock order: the operator's lock, then a requestor's status mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "common/threading/Mutex.h"
#include "stats/DataRequestorStats.h"

class StatsOperator {
 public:
  // Builds requestor 1 (metadata servers) and 2 (storage servers), both
  // with `interval_sec` between passes and `flag` as their request flag.
  StatsOperator(uint32_t interval_sec, bool flag, DataRequestorStats::Deps deps);
  StatsOperator(const StatsOperator&) = delete;
  StatsOperator& operator=(const StatsOperator&) = delete;

  // The store of the requestor whose id is `type`; null when there is none.
  std::shared_ptr<ClientStats> GetStats(NodeType type);
  // Removes every requestor whose status is stopped.
  void cleanupStoppedRequestors();

  // Start every requestor's thread, in id order; a failed start throws
  // (Thread::Start) and leaves the later ones unstarted.
  void StartRequestors();
  // Shutdown on every requestor.
  void ShutdownRequestors();
  // waitForShutdown on every requestor, without a time limit.
  void WaitForRequestorsShutdown();

  // Calls `fn` for every requestor in id order, under the shared lock.
  void ForEachRequestor(const std::function<void(DataRequestorStats&)>& fn);

 private:
  SharedMutex lock_;
  std::map<uint32_t, std::shared_ptr<DataRequestorStats>> requestors_ GUARDED_BY(lock_);
};
