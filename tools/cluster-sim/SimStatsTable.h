// SimStatsTable: the stand-in servers' statistics answers. A metadata server
// answers RequestMdsDataMsg (6003) with 6005, a storage server
// RequestOssDataMsg (6004) with 6006, and either GetHighResStatsMsg (2051)
// with 2052, from the figures and samples a test sets for the server that
// listens on a port (ClusterSim::ListenAsServer), or else from the
// description's server-stats line of the server whose own port it is. A
// port without figures answers nothing of its own: the request is
// unhandled.
//
// The management role's list of every project quota (ListProjectQuotaInfoMsg
// query type 1), which the SLA cycle reads, comes from the description's
// quota-dir lines (InstallQuotaDirs): one record per directory with its path
// and the project id as the entry id's first part; the other query types
// stay with the handlers installed before.
//
// Threading: every member may be called from any thread; one mutex guards
// the figures. The table outlives the cluster it is installed in.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "net/messages/stats/ServerStatsMsgs.h"

namespace sim {

struct SimServerFigures {
  // The identity the answer names (a test may name another node).
  std::string node_id;
  uint32_t node_num_id = 0;
  // Metadata: flag, the three 32-bit and four 64-bit figures in answer
  // order; storage: the first two of each width.
  bool flag = false;
  uint32_t u32[3] = {0, 0, 0};
  uint64_t u64[4] = {0, 0, 0, 0};
  HighResStatsSamples samples;
  // Samples per client network; a network without an entry is answered
  // with an empty list.
  std::map<std::string, HighResStatsSamples> by_cidr;
  // A storage server's per-target records.
  std::list<OsdTargetInfo> targets;
};

class SimStatsTable {
 public:
  // Registers the answers of 6003, 6004 and 2051; `state` (may be null,
  // outlives the cluster) gives the described servers' figures.
  void Install(ClusterSim& cluster, const SimClusterState* state = nullptr);
  void Set(uint16_t port, SimServerFigures figures);
  // Registers the answer of 2119 query type 1 from `state`, which outlives
  // the cluster.
  static void InstallQuotaDirs(ClusterSim& cluster, const SimClusterState& state);

 private:
  std::unique_ptr<NetMessage> Answer(const SimRequest& req);
  bool HasFigures(uint16_t port);
  // The described figures of the server listening on `port` alone.
  std::optional<SimServerFigures> Described(uint16_t port) const;

  const SimClusterState* state_ = nullptr;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<uint16_t, SimServerFigures> figures_;
};

}  // namespace sim
