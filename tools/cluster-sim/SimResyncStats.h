// SimResyncStats: the resync-job statistics the stand-in's servers report:
// a metadata server answers GetMdsResyncStatsMsg with the record seeded for
// the node whose port the request reached; a storage server answers
// GetOssResyncStatsMsg and GetOssECResyncStatsMsg with the record seeded for
// the OSD the request names (the partner OSD, and the inspected OSD of the
// EC form). Unseeded nodes and OSDs report an idle job (all zero).
//
// Threading: every member may be called from any thread; one mutex guards
// the records. The state outlives this object, and this object the cluster.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "net/messages/stats/ResyncStatsMsgs.h"

namespace sim {

class SimResyncStats {
 public:
  explicit SimResyncStats(const SimClusterState& state) : state_(state) {}

  void SetMds(uint32_t node_id, const MdsResyncJobStats& stats);
  void SetOss(uint16_t osd_id, const OssResyncJobStats& stats);
  void SetOssEC(uint16_t inspected_osd_id, const OssECResyncJobStats& stats);

  // Registers the answers of 2117, 2093 and 2201.
  void Install(ClusterSim& cluster);

 private:
  const SimClusterState& state_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<uint32_t, MdsResyncJobStats> mds_;
  std::map<uint16_t, OssResyncJobStats> oss_;
  std::map<uint16_t, OssECResyncJobStats> oss_ec_;
};

}  // namespace sim
