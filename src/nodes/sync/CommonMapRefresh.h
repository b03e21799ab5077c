// CommonMapRefresh: the refresh that works run before they read the cluster
// map (App::InitCommon): the OSD mapping, the standby groups, the EC groups
// and the pools, downloaded from the master management node and applied in
// that order. The four requests leave at once, so a refresh costs about one
// round trip instead of four.
//
// A failed download is logged at WARN and ends the refresh: the holders it
// did not reach keep what they held (an answer that came after the failure
// is dropped), those before it keep the new content. Nothing is reported to
// the caller.
//
// RefreshFlight lets callers that come together share refreshes without
// ever waiting longer than one refresh. The map is a number of holders (the
// four above), each taking its own list from a download. Its contract:
//
// - A refresh "leaves" when its download is about to send its first
//   request; what it brings is at least as new as the cluster was then. The
//   refreshes are ordered by the moment they left.
// - A holder takes a list from any download that left after the one whose
//   list it holds, whatever that download brought for the other holders: a
//   download that failed part way makes nothing older for the holders it
//   did not reach. A holder never goes back to an older list.
// - A caller is served once every holder holds a list from a refresh that
//   left after it came, whichever callers ran those refreshes, or once the
//   refresh it ran or joined has ended (then, as with a single refresh, a
//   holder that refresh did not reach keeps what it held). It never waits
//   for a refresh that left before it came.
// - On arrival a caller joins the refresh that another caller has started
//   but that has not left yet, when there is one (at most one is in that
//   state); otherwise it starts its own at once and runs it on its own
//   thread. Callers that come while a refresh gets ready to send (looks up
//   the master, builds its requests) thus share it; those that come once it
//   has left start the next one instead of waiting for it. A caller's wait
//   is therefore one refresh at the most: its own, or the rest of the one it
//   joined, which started before it came.
// - Downloads overlap; their applies do not. A list that comes back older
//   than the one its holder holds is dropped, so a slow download never holds
//   a faster later one back, and what it brought for the other holders still
//   applies.
// - Each refresh is run by the caller that started it, and each caller runs
//   at most one, so at most as many refreshes download at once as callers
//   are inside the flight (for the API, its workers), and never more
//   refreshes than calls.
// - A refresh whose download brings nothing to apply (no master) ends its
//   callers' wait all the same: the holders keep what they hold, as after
//   a failed download.
// - An exception of a refresh reaches only the caller that ran it. When its
//   download threw, the callers that had joined it and are not yet served
//   by later refreshes go on as if they had just come (joining or starting
//   another), still served by refreshes that left after they first came.
//   An apply step that throws may have reached its holder: the holder counts
//   it as held (no older list goes over it), the holders after it keep what
//   they held, and the refresh's callers are served. Whatever throws, a
//   refresh that started ends, and its callers are released.
//
// The wait of a caller ends with the refreshes it waits for, which bound
// their own waits (the master lookup and the requests have time limits) and
// end with the application's stop.
//
// The flight counts what it does (Totals) and writes the counts of each
// window of at least FiguresWindow::least_time and least_calls calls as one
// INFO line of InitCommon, so that a slow time shows whether callers shared
// refreshes and how long the longest one waited.
//
// Threading: InitCommon and DownloadCommonMap from any thread, several at
// once; each holder's sync guards itself. RefreshFlight's methods from any
// thread; its state is guarded by its mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "nodes/AbstractNodeMap.h"

class ECMapper;
class OsdMapper;
class PoolStore;
class StandbyMapper;

namespace synctk {

struct CommonMapTargets {
  OsdMapper* osd_mapper = nullptr;
  StandbyMapper* standby_mapper = nullptr;
  ECMapper* ec_mapper = nullptr;
  PoolStore* pool_store = nullptr;
};

// The holders of CommonMapTargets: the OSD mapping, the standby groups, the
// EC groups and the pools, the order in which a refresh applies them.
inline constexpr size_t kCommonMapHolders = 4;

// Refreshes shared by callers as the contract at the top of this file says.
class RefreshFlight {
 public:
  // What a download brought: one step per holder, in the order the holders
  // apply, empty where that holder's list did not come; no steps at all
  // when nothing came. Each step runs at most once.
  class Apply {
   public:
    Apply() = default;
    explicit Apply(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {}
    // Whether some list came.
    explicit operator bool() const;
    // Applies every list that came, in order: for a refresh nobody shares.
    void operator()() const;
    // The holders there are steps for (0 when nothing came).
    size_t Holders() const { return steps_.size(); }
    // Whether the list of `holder` came.
    bool Brings(size_t holder) const { return holder < steps_.size() && steps_[holder]; }
    // Applies the list of `holder`, which came.
    void ApplyTo(size_t holder) const { steps_[holder](); }

   private:
    std::vector<std::function<void()>> steps_;
  };
  // Tells the flight that the download is about to send its first request.
  using Sending = std::function<void()>;
  // Runs on the caller's thread, beside other callers' downloads; calls its
  // `sending` (once, before its first request; not at all when it sends
  // nothing) and answers what came: nothing, or one step per holder of the
  // flight.
  using Download = std::function<Apply(const Sending& sending)>;
  // A monotonic clock.
  using Clock = std::chrono::steady_clock::time_point (*)();

  // What the flight did, since its construction or within one window.
  struct Figures {
    // Calls of Run that ended, returning or throwing.
    uint64_t calls = 0;
    // Refreshes started, each run by one of the calls.
    uint64_t refreshes = 0;
    // Downloads of which a list came back older than the one its holder
    // held.
    uint64_t dropped = 0;
    // Refreshes that threw.
    uint64_t failed = 0;
    // The most calls that shared one refresh (the one that ran it included).
    uint64_t most_calls = 0;
    // The longest call of Run: a caller's wait for its map.
    std::chrono::nanoseconds longest_wait{0};
  };
  // A window of figures ends, and its line is written, with the first call
  // that ends once it is at least `least_time` old and holds at least
  // `least_calls` calls.
  struct FiguresWindow {
    std::chrono::milliseconds least_time;
    uint64_t least_calls;
  };

  // `holders`: how many lists make the map (at least one). `clock` measures
  // the waits and the windows (the steady clock when null).
  RefreshFlight(size_t holders, FiguresWindow window, Clock clock = nullptr);

  // Returns once every holder holds a list from a refresh that left after
  // the call came, or once the refresh the caller ran or joined has ended
  // (applied, dropped as older, or brought nothing). Throws what the
  // caller's own download or apply threw; std::invalid_argument when its
  // download answers steps for another number of holders.
  void Run(const Download& download);
  // The callers waiting for a refresh that another caller runs.
  size_t Waiting() const;
  // The figures since construction.
  Figures Totals() const;

 private:
  struct Refresh;
  class Ending;
  class Holding;
  // How a refresh ended.
  enum class Outcome { kApplied, kApplyThrew, kDownloadThrew };

  // Runs `refresh`, which this caller started, and ends it on every way out.
  void RunOwn(const std::shared_ptr<Refresh>& refresh, const Download& download) EXCLUDES(mutex_);
  // `refresh` leaves (once): later callers no longer join it.
  void LeaveLocked(Refresh& refresh) REQUIRES(mutex_);
  // `refresh` ended as `outcome` says: its callers are served, unless its
  // download threw.
  void EndLocked(Refresh& refresh, Outcome outcome) REQUIRES(mutex_);
  // The oldest refresh whose list a holder holds: every holder holds a list
  // from it or a later one.
  uint64_t OldestHeldLocked() const REQUIRES(mutex_);
  // Counts a call that came at `came` and ends now; writes the window's line
  // when the call closes it.
  void CountCall(std::chrono::steady_clock::time_point came);

  // Constant after construction.
  const FiguresWindow window_;
  const Clock clock_;
  // How many lists the map has.
  const size_t holders_;

  // Taken by the refresh whose download came back while it decides what to
  // apply and applies; never while waiting for a refresh. Taken before
  // mutex_.
  Mutex apply_mutex_;

  mutable Mutex mutex_;
  // Notified when a refresh ends.
  std::condition_variable ended_;
  // The refresh that has started but not left: arriving callers join it.
  std::shared_ptr<Refresh> gathering_ GUARDED_BY(mutex_);
  // The refreshes that have left, numbered from 1 in the order they left.
  uint64_t left_ GUARDED_BY(mutex_) = 0;
  // Per holder, the number of the refresh whose list it holds (0: none yet).
  std::vector<uint64_t> held_ GUARDED_BY(mutex_);
  size_t waiting_ GUARDED_BY(mutex_) = 0;
  Figures totals_ GUARDED_BY(mutex_);
  Figures window_figures_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point window_start_ GUARDED_BY(mutex_);
};

// `ref_master` gives the master management node or null; it bounds its own
// wait.
void InitCommon(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master);

// InitCommon in its two halves, for refreshes that overlap: the download,
// which touches no holder and writes the WARN line of a failure, answers
// one step per holder of CommonMapTargets, each present when that holder's
// list came (those up to the first failed download), or nothing when
// nothing came (no master, or the first download failed). `sending` runs
// once, after the master lookup and before the first request is built.
RefreshFlight::Apply DownloadCommonMap(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master,
                                       const std::function<void()>& sending);

}  // namespace synctk
