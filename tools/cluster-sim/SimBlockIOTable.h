// SimBlockIOTable: the block-IO entries the stand-in's management role keeps
// -- the ids of bucket links whose import, or export, is blocked -- and the
// handler that answers BlockIOOpMsg (2185) from them:
//   add (op 0)       appends the link id to the list of its block type;
//                    AlreadyExist (7) when it is there already
//   delete (op 1)    removes it; DontExist (8) when it is not there
//   list (op 2)      answers both lists, in the order they were added
//   a block type other than import (0) and export (1), link id 0 in an add
//   or delete, or any other op: InvalidArgument (20)
// Every answer's result can be scripted per operation; a scripted answer
// carries no ids.
//
// Threading: every member may be called from any thread; one mutex guards
// the lists. The handler runs on the cluster's connection threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimResultScript.h"

namespace sim {

class SimBlockIOTable {
 public:
  // The held ids of `block_type` (0 import, 1 export), in order.
  std::vector<uint32_t> Ids(uint32_t block_type) const;
  // Sets the held ids of `block_type` (0 or 1).
  void SetIds(uint32_t block_type, std::vector<uint32_t> ids);

  // Registers the handler on `cluster`; this object must outlive it.
  void Install(ClusterSim& cluster);

  SimResultScript& script() { return script_; }

 private:
  std::unique_ptr<NetMessage> Answer(const SimRequest& req);

  SimResultScript script_;
  mutable std::mutex mutex_;
  // Guarded by mutex_: the import ids, then the export ids.
  std::vector<uint32_t> ids_[2];
};

}  // namespace sim
