// SimTieringList: the stand-in master's answer to the listing of tiering
// configurations (S3TieringInfoMsg, operation list): tiering id 0 lists every
// configuration, another id the configurations with that id. The other
// operations of the message are left to the table installed for them, which
// may also take over the listing from its own configurations.
//
// Threading: every member may be called from any thread; one mutex guards
// the configurations. This object outlives the cluster it is installed on.
#pragma once

#include <list>
#include <mutex>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimResultScript.h"
#include "net/messages/s3/records/S3TieringCfg.h"

namespace sim {

class SimTieringList {
 public:
  void Set(std::list<S3TieringCfg> cfgs);
  // Registers the answer of 1153 with the list operation.
  void Install(ClusterSim& cluster);
  SimResultScript& results() { return results_; }

 private:
  SimResultScript results_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::list<S3TieringCfg> cfgs_;
};

}  // namespace sim
