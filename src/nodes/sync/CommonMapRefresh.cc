#include "nodes/sync/CommonMapRefresh.h"

#include <cstddef>
#include <list>
#include <vector>

#include "clustermap/ECMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "common/toolkit/Log.h"
#include "nodes/Node.h"
#include "nodes/sync/NodesTk.h"

namespace synctk {

namespace {
template <typename T>
std::vector<T> Vec(const std::list<T>& items) {
  return {items.begin(), items.end()};
}
}  // namespace

void InitCommon(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master) {
  NodeRef master = ref_master();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to ref master mgr");
    return;
  }
  NodesTk::CommonMapLists lists;
  const size_t fetched = NodesTk::FetchCommonMap(*master, lists, false);
  if (fetched < 1) {
    LOG(GENERAL, WARN, "Failed to fetch osd mapping from mgr");
    return;
  }
  targets.osd_mapper->SyncOsdsFromLists(Vec(lists.osd_ids), Vec(lists.node_ids));
  if (fetched < 2) {
    LOG(GENERAL, WARN, "Failed to fetch storage groups");
    return;
  }
  targets.standby_mapper->SyncGroupsFromLists(Vec(lists.standby_groups), Vec(lists.standby_masters),
                                              Vec(lists.standby_ids));
  if (fetched < 3) {
    LOG(GENERAL, WARN, "Failed to fetch ec groups");
    return;
  }
  targets.ec_mapper->SyncECGroupMapFromLists(Vec(lists.ec_group_ids), Vec(lists.ec_groups));
  if (fetched < 4) {
    LOG(GENERAL, WARN, "Failed to fetch pool");
    return;
  }
  targets.pool_store->SyncFromVector(lists.pools);
}

void RefreshFlight::Run(const std::function<void()>& refresh) {
  std::unique_lock lock(mutex_);
  // The first refresh that starts from now on is the one this caller needs.
  const uint64_t needed = started_ + 1;
  while (ended_count_ < needed) {
    if (!running_) {
      running_ = true;
      started_++;
      lock.unlock();
      // Ends the refresh also when it throws, so that the waiters go on.
      struct EndRun {
        RefreshFlight& flight;
        ~EndRun() {
          {
            std::lock_guard end_lock(flight.mutex_);
            flight.running_ = false;
            flight.ended_count_ = flight.started_;
          }
          flight.ended_.notify_all();
        }
      } end_run{*this};
      refresh();
      return;
    }
    waiting_++;
    ended_.wait(lock);
    waiting_--;
  }
}

size_t RefreshFlight::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace synctk
