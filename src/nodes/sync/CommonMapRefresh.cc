#include "nodes/sync/CommonMapRefresh.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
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
RefreshFlight::Apply DownloadCommonMap(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master,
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
  static_assert(std::size(kFailed) == kCommonMapHolders);
  if (fetched < std::size(kFailed)) LOG_AT(LogSite::Named("InitCommon"), GENERAL, WARN, "{}", kFailed[fetched]);
  if (fetched < 1) return {};
  // One step per holder, in the order of the downloads; those after the
  // first failure stay empty.
  std::vector<std::function<void()>> steps = {
      [targets, lists] { targets.osd_mapper->SyncOsdsFromLists(Vec(lists->osd_ids), Vec(lists->node_ids)); },
      [targets, lists] {
        targets.standby_mapper->SyncGroupsFromLists(Vec(lists->standby_groups), Vec(lists->standby_masters),
                                                    Vec(lists->standby_ids));
      },
      [targets, lists] { targets.ec_mapper->SyncECGroupMapFromLists(Vec(lists->ec_group_ids), Vec(lists->ec_groups)); },
      [targets, lists] { targets.pool_store->SyncFromVector(lists->pools); },
  };
  for (size_t holder = fetched; holder < steps.size(); holder++) steps[holder] = nullptr;
  return RefreshFlight::Apply(std::move(steps));
}

void InitCommon(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master) {
  if (RefreshFlight::Apply apply = DownloadCommonMap(targets, ref_master, [] {})) apply();
}

RefreshFlight::Apply::operator bool() const {
  return std::any_of(steps_.begin(), steps_.end(), [](const std::function<void()>& step) { return bool(step); });
}

void RefreshFlight::Apply::operator()() const {
  for (const std::function<void()>& step : steps_)
    if (step) step();
}

struct RefreshFlight::Refresh {
  // Its place in the order of leaving; 0 until it leaves.
  uint64_t seq = 0;
  // The caller that runs it and those that joined it.
  uint64_t callers = 1;
  // Its callers are served: applied (or an apply step threw), dropped as
  // older, or nothing to apply.
  bool ended = false;
  // Its download threw: its callers go on as if they had just come.
  bool retry = false;
};

// Ends the refresh that RunOwn runs on whatever way RunOwn leaves, so that
// its callers are released even when something throws where nothing was
// expected to (an allocation): a refresh that has left and is never ended
// would hold them until another caller's refresh happened to serve them.
// Allocates nothing.
class RefreshFlight::Ending {
 public:
  Ending(RefreshFlight& flight, Refresh& refresh) : flight_(flight), refresh_(refresh) {}
  ~Ending() {
    {
      ScopedLock lock(flight_.mutex_);
      flight_.EndLocked(refresh_, outcome_);
    }
    flight_.ended_.notify_all();
  }
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  // From here on a throw has ended the refresh for its callers.
  void Downloaded() { outcome_ = Outcome::kApplyThrew; }
  void Applied() { outcome_ = Outcome::kApplied; }

 private:
  RefreshFlight& flight_;
  Refresh& refresh_;
  Outcome outcome_ = Outcome::kDownloadThrew;
};

// Counts a list as held by its holder once its step has run or thrown.
// Allocates nothing.
class RefreshFlight::Holding {
 public:
  Holding(RefreshFlight& flight, size_t holder, uint64_t seq) : flight_(flight), holder_(holder), seq_(seq) {}
  ~Holding() {
    ScopedLock lock(flight_.mutex_);
    flight_.held_[holder_] = seq_;
  }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  RefreshFlight& flight_;
  const size_t holder_;
  const uint64_t seq_;
};

namespace {
std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }
}  // namespace

RefreshFlight::RefreshFlight(size_t holders, FiguresWindow window, Clock clock)
    : window_(window),
      clock_(clock ? clock : &SteadyNow),
      holders_(holders),
      held_(holders, 0),
      window_start_(clock_()) {
  if (holders == 0) throw std::invalid_argument("a refresh flight needs a holder");
}

void RefreshFlight::Run(const Download& download) {
  const std::chrono::steady_clock::time_point came = clock_();
  try {
    UniqueLock lock(mutex_);
    // Served by the refreshes that leave from now on.
    const uint64_t mark = left_;
    while (OldestHeldLocked() <= mark) {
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
      ended_.wait(lock.Native(),
                  [&]() REQUIRES(mutex_) { return joined->ended || joined->retry || OldestHeldLocked() > mark; });
      waiting_--;
      // After a failed download the caller goes on as if it had just come,
      // with the need it came with.
      if (joined->ended) break;
    }
  } catch (...) {
    CountCall(came);
    throw;
  }
  CountCall(came);
}

void RefreshFlight::RunOwn(const std::shared_ptr<Refresh>& refresh, const Download& download) {
  Ending ending(*this, *refresh);
  const Apply apply = download([this, &refresh] {
    ScopedLock lock(mutex_);
    LeaveLocked(*refresh);
  });
  if (apply && apply.Holders() != holders_)
    throw std::invalid_argument("a download answered steps for " + std::to_string(apply.Holders()) +
                                " holders where the map has " + std::to_string(holders_));
  ending.Downloaded();
  ScopedLock apply_lock(apply_mutex_);
  {
    ScopedLock lock(mutex_);
    // A download that sent nothing leaves as it ends.
    LeaveLocked(*refresh);
  }
  // Only this refresh applies now, so what a holder holds changes only here:
  // each list is weighed against it, applied, and then counted as held,
  // before the next one. A step that throws may have reached its holder: it
  // counts as held too, and the holders after it keep what they held.
  bool dropped = false;
  for (size_t holder = 0; holder < holders_; holder++) {
    if (!apply.Brings(holder)) continue;
    {
      ScopedLock lock(mutex_);
      if (refresh->seq <= held_[holder]) {
        // Counted once per download.
        if (!dropped) {
          totals_.dropped++;
          window_figures_.dropped++;
        }
        dropped = true;
        continue;
      }
    }
    Holding holding(*this, holder, refresh->seq);
    apply.ApplyTo(holder);
  }
  ending.Applied();
}

void RefreshFlight::LeaveLocked(Refresh& refresh) {
  if (refresh.seq != 0) return;
  refresh.seq = ++left_;
  if (gathering_.get() == &refresh) gathering_.reset();
}

void RefreshFlight::EndLocked(Refresh& refresh, Outcome outcome) {
  if (gathering_.get() == &refresh) gathering_.reset();
  (outcome == Outcome::kDownloadThrew ? refresh.retry : refresh.ended) = true;
  const bool failed = outcome != Outcome::kApplied;
  for (Figures* figures : {&totals_, &window_figures_}) {
    if (failed) figures->failed++;
    figures->most_calls = std::max(figures->most_calls, refresh.callers);
  }
}

uint64_t RefreshFlight::OldestHeldLocked() const { return *std::min_element(held_.begin(), held_.end()); }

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
