// SimOsdFigures: the stand-in storage server's answers to the request for
// one OSD's size and inode figures (StatOsdPathMsg): the OSD's osd-size
// entry of the cluster description, all figures 0 for a described OSD
// without one, UnknownOsd (15) for an OSD the description does not have --
// or, while one is scripted, a failure code with no figures. A metadata
// server answers the same request for itself (the id is its node id), from
// the sizes of node type 1. Chosen OSDs (or metadata servers) can be made to
// refuse every request with a code of their own.
//
// Threading: every member may be called from any thread; the mutex guards
// the script and is never held while the description's lock is taken.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"

namespace sim {

class SimOsdFigures {
 public:
  static constexpr int32_t kUnknownOsd = 15;

  explicit SimOsdFigures(const SimClusterState& state) : state_(state) {}

  // The next `times` requests (every one when negative) answer `code`.
  void ScriptResult(int32_t code, int times = -1);
  void ClearScript();
  // Requests for `id` answer `code` until cleared (code 0).
  void Refuse(uint16_t id, int32_t code);

  // Registers the handler on `cluster`; this object must outlive it.
  void Install(ClusterSim& cluster);

 private:
  std::unique_ptr<NetMessage> Answer(const SimRequest& req);

  const SimClusterState& state_;

  std::mutex mutex_;
  // Guarded by mutex_: the scripted code and how many requests it still hits.
  int32_t script_code_ = 0;
  int script_times_ = 0;
  std::map<uint16_t, int32_t> refused_;
};

}  // namespace sim
