// SimCapacity: the stand-in master's answers about how full the targets
// are: the capacity classes of the metadata servers (query 0) or of the OSDs
// (query 1), one entry per server keyed by its node id, from the
// description's capacity classes (a described target without an entry sits
// in class 0), and the capacity report of one target from the description's
// sizes (all 0 for a target without an entry) or, asked for the totals
// (GetOsdCapacityReportMsg::kTotals), the sums over every described size of
// the report type.
//
// Threading: every member may be called from any thread; the answers read a
// copy of the description. The state outlives this object, and this object
// the cluster.
#pragma once

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"

namespace sim {

class SimCapacity {
 public:
  explicit SimCapacity(const SimClusterState& state) : state_(state) {}

  // Registers the answers of 1021 and 1163.
  void Install(ClusterSim& cluster);

 private:
  std::unique_ptr<NetMessage> Classes(const SimRequest& req) const;
  std::unique_ptr<NetMessage> Report(const SimRequest& req) const;

  const SimClusterState& state_;
};

}  // namespace sim
