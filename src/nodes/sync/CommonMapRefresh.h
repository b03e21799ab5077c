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
// Threading: any thread, several at once; each holder's sync guards itself.
// RefreshFlight makes callers that arrive together share refreshes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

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

// `ref_master` gives the master management node or null; it bounds its own
// wait.
void InitCommon(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master);

// InitCommon in its two halves, for refreshes that overlap: the download,
// which touches no holder, answers the step that applies what came (with the
// WARN line of a failed download, at the point of the refresh where it
// failed), or nothing without a master. Run the step once.
std::function<void()> DownloadCommonMap(const CommonMapTargets& targets, const std::function<NodeRef()>& ref_master);

// Refreshes shared by any number of callers, none of whom gets a map older
// than its own arrival. Up to `depth` refreshes download at once; a caller
// starts one when fewer run, and otherwise waits: each running one started
// before the caller came, so the caller needs the next one to start, which
// the first of the waiting callers starts when a running one ends and which
// all of them share (a waiter whose refresh another waiter started only
// waits for its end). A burst of callers thus costs at most depth + 1
// refreshes, not one per caller; with a depth of 2 or more, a caller that
// comes while a refresh downloads starts its own instead of waiting for that
// one's end.
//
// The downloads overlap, the applies never do: each refresh applies, and
// ends, after every refresh that started before it ended, so the holders
// are left with the newest map and a refresh's callers see at least its own.
//
// A refresh that throws counts as ended (the holders keep what it left, as
// after a failed download); the exception reaches only the caller that ran
// it. The wait of a caller ends with the refreshes it waits for, which bound
// their own waits and end with the application's stop.
//
// Threading: Run from any thread, several at once.
class RefreshFlight {
 public:
  // The step that applies a download to the holders.
  using Apply = std::function<void()>;

  // A `depth` of 0 counts as 1.
  explicit RefreshFlight(size_t depth);

  // `download` runs on the caller's thread beside other callers' downloads
  // and answers the step to apply (may be empty: nothing to apply).
  void Run(const std::function<Apply()>& download);
  // The callers waiting for a refresh that another caller runs.
  size_t Waiting() const;

 private:
  // Runs refresh `seq`, which this caller started, and ends it in its turn.
  void RunStarted(uint64_t seq, const std::function<Apply()>& download);

  const size_t depth_;
  mutable std::mutex mutex_;
  // Notified when a refresh ends.
  std::condition_variable ended_;
  // Refreshes started and ended; they end in the order they started, so the
  // refreshes 1 to ended_count_ have ended, and started_ - ended_count_ run.
  uint64_t started_ = 0;
  uint64_t ended_count_ = 0;
  size_t waiting_ = 0;
};

}  // namespace synctk
