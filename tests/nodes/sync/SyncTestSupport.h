// Helpers of the cluster-state tests: an environment whose pools connect from
// loopback, and the master management node of a stand-in cluster.
#pragma once

#include <memory>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "nodes/Node.h"
#include "nodes/NodeEnv.h"

namespace synctest {

inline NicAddressList Loopback() {
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, 1);
  nic.type = NICADDRTYPE_STANDARD;
  nic.SetName("lo");
  return NicAddressList{nic};
}

// Connects from loopback; installed for the life of the object.
class LoopbackNodeEnv : public NodeEnv {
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

}  // namespace synctest
