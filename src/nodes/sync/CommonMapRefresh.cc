#include "nodes/sync/CommonMapRefresh.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <iterator>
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
std::function<void()> DownloadCommonMap(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master,
                                        const std::function<void()>& sending) {
  NodeRef master = ref_master();
  if (!master) {
    LOG_AT(LogSite::Named("InitCommon"), GENERAL, WARN, "Failed to ref master mgr");
    return {};
  }
  sending();
  auto lists = std::make_shared<NodesTk::CommonMapLists>();
  const size_t fetched = NodesTk::FetchCommonMap(*master, *lists, false);
  // The line of the first download that failed, by how many came before it.
  static constexpr const char* kFailed[] = {"Failed to fetch osd mapping from mgr", "Failed to fetch storage groups",
                                            "Failed to fetch ec groups", "Failed to fetch pool"};
  if (fetched < std::size(kFailed)) LOG_AT(LogSite::Named("InitCommon"), GENERAL, WARN, "{}", kFailed[fetched]);
  if (fetched < 1) return {};
  return [targets, lists, fetched] {
    targets.osd_mapper->SyncOsdsFromLists(Vec(lists->osd_ids), Vec(lists->node_ids));
    if (fetched < 2) return;
    targets.standby_mapper->SyncGroupsFromLists(Vec(lists->standby_groups), Vec(lists->standby_masters),
                                                Vec(lists->standby_ids));
    if (fetched < 3) return;
    targets.ec_mapper->SyncECGroupMapFromLists(Vec(lists->ec_group_ids), Vec(lists->ec_groups));
    if (fetched < 4) return;
    targets.pool_store->SyncFromVector(lists->pools);
  };
}

void InitCommon(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master) {
  if (std::function<void()> apply = DownloadCommonMap(targets, ref_master, [] {})) apply();
}

struct RefreshFlight::Refresh {
  // Its place in the order of leaving; 0 until it leaves.
  uint64_t seq = 0;
  // The caller that runs it and those that joined it.
  uint64_t callers = 1;
  // Applied, dropped as older, or nothing to apply.
  bool ended = false;
  // Threw.
  bool failed = false;
};

namespace {
std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }
}  // namespace

RefreshFlight::RefreshFlight(FiguresWindow window, Clock clock)
    : window_(window), clock_(clock ? clock : &SteadyNow), window_start_(clock_()) {}

void RefreshFlight::Run(const Download& download) {
  const std::chrono::steady_clock::time_point came = clock_();
  try {
    UniqueLock lock(mutex_);
    // Served by any refresh that leaves from now on.
    const uint64_t mark = left_;
    while (applied_ <= mark) {
      if (!gathering_) {
        auto own = std::make_shared<Refresh>();
        gathering_ = own;
        totals_.refreshes++;
        window_figures_.refreshes++;
        lock.Unlock();
        RunOwn(own, download);
        break;
      }
      const std::shared_ptr<Refresh> joined = gathering_;
      joined->callers++;
      waiting_++;
      ended_.wait(lock.Native(), [&]() REQUIRES(mutex_) { return joined->ended || joined->failed || applied_ > mark; });
      waiting_--;
      // After a failure the caller goes on as if it had just come, with the
      // need it came with.
      if (joined->ended) break;
    }
  } catch (...) {
    CountCall(came);
    throw;
  }
  CountCall(came);
}

void RefreshFlight::RunOwn(const std::shared_ptr<Refresh>& refresh, const Download& download) {
  Apply apply;
  try {
    apply = download([this, &refresh] {
      ScopedLock lock(mutex_);
      LeaveLocked(*refresh);
    });
  } catch (...) {
    {
      ScopedLock lock(mutex_);
      EndLocked(*refresh, true);
    }
    ended_.notify_all();
    throw;
  }
  ScopedLock apply_lock(apply_mutex_);
  bool newer = false;
  {
    ScopedLock lock(mutex_);
    // A download that sent nothing leaves as it ends.
    LeaveLocked(*refresh);
    newer = apply && refresh->seq > applied_;
    if (apply && !newer) {
      totals_.dropped++;
      window_figures_.dropped++;
    }
  }
  try {
    if (newer) apply();
  } catch (...) {
    {
      // What it reached stays; no older refresh may go over it.
      ScopedLock lock(mutex_);
      applied_ = refresh->seq;
      EndLocked(*refresh, true);
    }
    ended_.notify_all();
    throw;
  }
  {
    ScopedLock lock(mutex_);
    if (newer) applied_ = refresh->seq;
    EndLocked(*refresh, false);
  }
  ended_.notify_all();
}

void RefreshFlight::LeaveLocked(Refresh& refresh) {
  if (refresh.seq != 0) return;
  refresh.seq = ++left_;
  if (gathering_.get() == &refresh) gathering_.reset();
}

void RefreshFlight::EndLocked(Refresh& refresh, bool failed) {
  if (gathering_.get() == &refresh) gathering_.reset();
  (failed ? refresh.failed : refresh.ended) = true;
  for (Figures* figures : {&totals_, &window_figures_}) {
    if (failed) figures->failed++;
    figures->most_calls = std::max(figures->most_calls, refresh.callers);
  }
}

void RefreshFlight::CountCall(std::chrono::steady_clock::time_point came) {
  const std::chrono::steady_clock::time_point now = clock_();
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(now - came);
  Figures closed;
  std::chrono::milliseconds span{0};
  {
    ScopedLock lock(mutex_);
    for (Figures* figures : {&totals_, &window_figures_}) {
      figures->calls++;
      figures->longest_wait = std::max(figures->longest_wait, wait);
    }
    span = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_);
    if (span < window_.least_time || window_figures_.calls < window_.least_calls) return;
    closed = window_figures_;
    window_figures_ = Figures();
    window_start_ = now;
  }
  LOG_AT(LogSite::Named("InitCommon"), GENERAL, INFO,
         "{} calls in {} ms shared {} refreshes: at most {} calls on one, {} downloads older than the map held, {} "
         "failed; the longest wait {} us",
         closed.calls, span.count(), closed.refreshes, closed.most_calls, closed.dropped, closed.failed,
         std::chrono::duration_cast<std::chrono::microseconds>(closed.longest_wait).count());
}

size_t RefreshFlight::Waiting() const {
  ScopedLock lock(mutex_);
  return waiting_;
}

RefreshFlight::Figures RefreshFlight::Totals() const {
  ScopedLock lock(mutex_);
  return totals_;
}

}  // namespace synctk
