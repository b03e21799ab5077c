/*
 * Keeps one requestor for each polled node type and runs start, shutdown and wait as walks over
 * the same map. A walk holds the shared lock while its callbacks run, so cleanupStoppedRequestors,
 * which needs the lock exclusively, blocks until the walk ends and must not be called from a
 * callback. The wait has no time limit, so ShutdownRequestors belongs before
 * WaitForRequestorsShutdown.
 */
#include "stats/StatsOperator.h"

StatsOperator::StatsOperator(uint32_t interval_sec, bool flag, DataRequestorStats::Deps deps) {
  for (NodeType type : {NODETYPE_Meta, NODETYPE_Storage}) {
    auto id = static_cast<uint32_t>(type);
    requestors_[id] = std::make_shared<DataRequestorStats>(id, interval_sec, type, flag, deps);
  }
}

std::shared_ptr<ClientStats> StatsOperator::GetStats(NodeType type) {
  SharedLock lock(lock_);
  auto found = requestors_.find(static_cast<uint32_t>(type));
  if (found == requestors_.end()) return nullptr;
  // Shares the requestor's ownership: the store lives with it.
  return std::shared_ptr<ClientStats>(found->second, found->second->stats());
}

void StatsOperator::cleanupStoppedRequestors() {
  ScopedLock lock(lock_);
  std::erase_if(requestors_,
                [](const auto& entry) { return entry.second->status() == DataRequestorStats::kStatusStopped; });
}

void StatsOperator::ForEachRequestor(const std::function<void(DataRequestorStats&)>& fn) {
  SharedLock lock(lock_);
  for (auto& [id, requestor] : requestors_) fn(*requestor);
}

void StatsOperator::StartRequestors() {
  ForEachRequestor([](DataRequestorStats& requestor) { requestor.Start(); });
}

void StatsOperator::ShutdownRequestors() {
  ForEachRequestor([](DataRequestorStats& requestor) { requestor.Shutdown(); });
}

// Holds the shared lock until the last requestor has ended, so stopped requestors stay in the map
// for that time.
void StatsOperator::WaitForRequestorsShutdown() {
  ForEachRequestor([](DataRequestorStats& requestor) { requestor.waitForShutdown(); });
}
