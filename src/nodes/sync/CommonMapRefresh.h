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
// RefreshFlight makes callers that arrive together share one refresh.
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

// One refresh at a time for any number of callers, none of whom gets a map
// older than its own arrival: a caller runs the refresh itself when none is
// running; when one is running, it started before the caller came, so the
// caller waits for the next one, which the first of the waiting callers
// runs once the running one ended and which all of them share. A burst of
// callers thus costs two refreshes, not one per caller.
//
// A refresh that throws counts as ended (the holders keep what it left, as
// after a failed download); the exception reaches only the caller that ran
// it. The wait of a caller ends with the refresh it waits for, which bounds
// its own waits and ends with the application's stop.
//
// Threading: Run from any thread, several at once.
class RefreshFlight {
 public:
  void Run(const std::function<void()>& refresh);
  // The callers waiting for a refresh that another caller runs.
  size_t Waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  // Refreshes started and ended; they run one at a time, so ended_count_ is
  // started_ or started_ - 1.
  uint64_t started_ = 0;
  uint64_t ended_count_ = 0;
  bool running_ = false;
  size_t waiting_ = 0;
};

}  // namespace synctk
