// Helpers of the cluster-state tests: an environment whose pools connect from
// loopback, and the master management node of a stand-in cluster.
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
#include "support/TestNodeEnv.h"

namespace synctest {

inline NicAddressList Loopback() {
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, 1);
  nic.type = NICADDRTYPE_STANDARD;
  nic.SetName("lo");
  return NicAddressList{nic};
}

// Connects from loopback; installed for the life of the object.
class LoopbackNodeEnv : public TestNodeEnv {
 public:
  LoopbackNodeEnv() { NodeEnv::Install(this); }
  ~LoopbackNodeEnv() override { NodeEnv::Install(nullptr); }
  NicAddressListPtr local_nic_list() const override { return nics_; }

 private:
  NicAddressListPtr nics_ = std::make_shared<NicAddressList>(Loopback());
};

inline std::shared_ptr<Node> MgrNode(uint16_t port) {
  auto node = std::make_shared<Node>("mgr1", 1, 0, port, Loopback(), nullptr);
  node->node_type = NODETYPE_Mgmt;
  node->is_master = true;
  return node;
}

inline sim::SimNodeDesc Desc(uint32_t type, uint32_t id, const std::string& name, uint16_t port = 0) {
  return sim::SimNodeDesc{type, id, name, port, type == 3 ? "uuid-" + name : ""};
}

// The stores and map holders a refresh changes, and targets pointing at them.
struct SyncHolders {
  NodeStoreServers meta{NODETYPE_Meta};
  NodeStoreServers storage{NODETYPE_Storage};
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
