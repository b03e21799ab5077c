/*
 * Assembles the dependencies of a recycle task loop from the application's environment and
 * constructs the loop.
 */
#include "recycle/RecycleLoopCreator.h"

#include <utility>

#include "namespace/dfs/DFS.h"
#include "nodes/Node.h"

namespace recycle {

std::shared_ptr<RecycleWorkLoop> CreateRecycleWorkLoop(const WorkEnv& env, MasterMgrSource* masters,
                                                       std::shared_ptr<Node> local_node) {
  RecycleWorkLoop::Deps deps;
  deps.map = env.Map();
  deps.map.app = masters;
  // Reads the node before the next line moves local_node away and leaves it null.
  deps.agent_id = local_node ? local_node->num_id : env.local_node_id;
  deps.local_node = std::move(local_node);
  // Copied for the lambda, which runs after deps has been moved.
  const ClusterMap map = deps.map;
  const Required<DFS::InodeQuotaCheck> quota_exceeded = env.inode_quota;
  RpcClock* clock = env.clock;
  deps.make_dfs = [map, quota_exceeded, clock] { return std::make_shared<DFS>(map, quota_exceeded, *clock); };
  return std::make_shared<RecycleWorkLoop>(std::move(deps));
}

}  // namespace recycle
