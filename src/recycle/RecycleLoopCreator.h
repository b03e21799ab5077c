// CreateRecycleWorkLoop: builds the application's recycle task loop over its
// cluster-state handles, with the unbounded master search of the modules (a
// module waits for a master as long as the agent runs) and a new
// file-system client per pass that checks inode quotas as the application
// does (the environment's check) and pauses on the environment's clock.
//
// Ownership: the environment's objects, `masters` and the quota check's
// target belong to the application and outlive the loop.
#pragma once

#include <memory>

#include "namespace/WorkEnv.h"
#include "recycle/RecycleWorkLoop.h"

namespace recycle {

std::shared_ptr<RecycleWorkLoop> CreateRecycleWorkLoop(const WorkEnv& env, MasterMgrSource* masters,
                                                       std::shared_ptr<Node> local_node);

}  // namespace recycle
