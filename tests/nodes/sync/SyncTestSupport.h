// Helpers of the cluster-state tests: the loopback NICs, the master
// management node of a stand-in cluster and the holders a refresh changes,
// all over the test's node environment.
#pragma once

#include <memory>

#include "cluster-sim/ClusterSim.h"
#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/RefreshTargets.h"
#include "cluster-sim/SimClusterState.h"
#include "nodes/Node.h"
#include "nodes/NodeEnv.h"
#include "support/LoopbackNodeEnv.h"

namespace synctest {

inline NicAddressList Loopback() {
  return LoopbackNodeEnv::LoopbackNics();
}

inline std::shared_ptr<Node> MgrNode(NodeEnv& env, uint16_t port) {
  auto node = std::make_shared<Node>(env, "mgr1", 1, 0, port, Loopback(), nullptr);
  node->node_type = NODETYPE_Mgmt;
  node->is_master = true;
  return node;
}

inline sim::SimNodeDesc Desc(uint32_t type, uint32_t id, const std::string& name, uint16_t port = 0) {
  return sim::SimNodeDesc{type, id, name, port, type == 3 ? "uuid-" + name : ""};
}

// The stores and map holders a refresh changes, and targets pointing at them.
struct SyncHolders {
  explicit SyncHolders(NodeEnv& env) : meta(NODETYPE_Meta, env), storage(NODETYPE_Storage, env) {}

  NodeStoreServers meta;
  NodeStoreServers storage;
  NodeStoreClients clients{false};
  MirrorMapper meta_mirror;
  OsdMapper osd_mapper;
  MirrorMapper storage_mirror{&osd_mapper, nullptr};
  OsdStateStore meta_states{NODETYPE_Meta};
  OsdStateStore osd_states{NODETYPE_Storage};
  ECMapper ec;

  RefreshTargets Targets() {
    RefreshTargets targets;
    targets.meta_nodes = &meta;
    targets.storage_nodes = &storage;
    targets.client_nodes = &clients;
    targets.meta_mirror = &meta_mirror;
    targets.storage_mirror = &storage_mirror;
    targets.osd_mapper = &osd_mapper;
    targets.meta_states = &meta_states;
    targets.osd_states = &osd_states;
    return targets;
  }
};

}  // namespace synctest
