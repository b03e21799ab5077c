#include "nodes/sync/CommonMapRefresh.h"

#include <algorithm>
#include <cstddef>
#include <list>
#include <memory>
#include <vector>

#include "clustermap/ECMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/LogSite.h"
#include "nodes/Node.h"
#include "nodes/sync/NodesTk.h"

namespace synctk {

namespace {
template <typename T>
std::vector<T> Vec(const std::list<T>& items) {
  return {items.begin(), items.end()};
}
}  // namespace

// Its lines are the refresh's: they name InitCommon, whichever half writes
// them.
std::function<void()> DownloadCommonMap(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master) {
  NodeRef master = ref_master();
  if (!master) {
    LOG_AT(LogSite::Named("InitCommon"), GENERAL, WARN, "Failed to ref master mgr");
    return {};
  }
  auto lists = std::make_shared<NodesTk::CommonMapLists>();
  const size_t fetched = NodesTk::FetchCommonMap(*master, *lists, false);
  return [targets, lists, fetched] {
    if (fetched < 1) {
      LOG_AT(LogSite::Named("InitCommon"), GENERAL, WARN, "Failed to fetch osd mapping from mgr");
      return;
    }
    targets.osd_mapper->SyncOsdsFromLists(Vec(lists->osd_ids), Vec(lists->node_ids));
    if (fetched < 2) {
      LOG_AT(LogSite::Named("InitCommon"), GENERAL, WARN, "Failed to fetch storage groups");
      return;
    }
    targets.standby_mapper->SyncGroupsFromLists(Vec(lists->standby_groups), Vec(lists->standby_masters),
                                                Vec(lists->standby_ids));
    if (fetched < 3) {
      LOG_AT(LogSite::Named("InitCommon"), GENERAL, WARN, "Failed to fetch ec groups");
      return;
    }
    targets.ec_mapper->SyncECGroupMapFromLists(Vec(lists->ec_group_ids), Vec(lists->ec_groups));
    if (fetched < 4) {
      LOG_AT(LogSite::Named("InitCommon"), GENERAL, WARN, "Failed to fetch pool");
      return;
    }
    targets.pool_store->SyncFromVector(lists->pools);
  };
}

void InitCommon(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master) {
  if (std::function<void()> apply = DownloadCommonMap(targets, ref_master)) apply();
}

RefreshFlight::RefreshFlight(size_t depth) : depth_(std::max<size_t>(depth, 1)) {}

void RefreshFlight::Run(const std::function<Apply()>& download) {
  std::unique_lock lock(mutex_);
  // The first refresh that starts from now on is the one this caller needs.
  const uint64_t needed = started_ + 1;
  while (ended_count_ < needed) {
    // Once the needed refresh started (another waiter started it), only
    // its end is waited for.
    if (started_ < needed && started_ - ended_count_ < depth_) {
      const uint64_t seq = ++started_;
      lock.unlock();
      RunStarted(seq, download);
      return;
    }
    waiting_++;
    ended_.wait(lock);
    waiting_--;
  }
}

void RefreshFlight::RunStarted(uint64_t seq, const std::function<Apply()>& download) {
  // Ends the refresh also when the download or the apply throws, so that
  // the later refreshes and the waiters go on; never before the refreshes
  // that started earlier.
  struct EndRun {
    RefreshFlight& flight;
    uint64_t seq;
    ~EndRun() {
      {
        std::unique_lock end_lock(flight.mutex_);
        flight.ended_.wait(end_lock, [this] { return flight.ended_count_ + 1 == seq; });
        flight.ended_count_ = seq;
      }
      flight.ended_.notify_all();
    }
  } end_run{*this, seq};
  Apply apply = download();
  {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return ended_count_ + 1 == seq; });
  }
  // The earlier refreshes have applied theirs; the later ones wait for this
  // one's end.
  if (apply) apply();
}

size_t RefreshFlight::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace synctk
