// MgrNodeEx: a management server as the agent keeps it, a Node with the
// server's up flag and general information. NodeStoreMgmtEx: the store of
// management servers; every node new to it is rebuilt as a MgrNodeEx, so the
// first heartbeat of a server stores it without the master flag and the
// next one, merged into the stored node, makes it master and wakes master
// discovery.
//
// Threading: as NodeStoreServers; MgrNodeEx's fields are guarded by the
// node's mutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

struct GeneralNodeInfo {
  std::string info_text;
  std::array<uint32_t, 4> info_values{};
  std::string log_file_path;
};

class MgrNodeEx : public Node {
 public:
  MgrNodeEx(NodeEnv& env, std::string name, uint32_t num_id, uint16_t udp_port, uint16_t tcp_port,
            const NicAddressList& nics);

  bool IsUp();
  GeneralNodeInfo general_info();
  // The node-information answer replaces the record as a whole.
  void set_general_info(GeneralNodeInfo info);
  // Back to the initial up flag and general information.
  void initialize();

 private:
  bool is_up_ GUARDED_BY(mutex_) = true;
  GeneralNodeInfo general_info_ GUARDED_BY(mutex_);
};

class NodeStoreMgmtEx : public NodeStoreServers {
 public:
  explicit NodeStoreMgmtEx(NodeEnv& env) : NodeStoreServers(NODETYPE_Mgmt, env) {}

  // Management nodes enter only through AddNodeEx: logs ERR "Wrong method
  // used!" and returns false.
  bool AddNode(NodeRef node) override;
  // Adds a node new to the store as a MgrNodeEx built from its identity,
  // ports and NICs only, or merges a known one. False when the id is 0.
  bool AddNodeEx(NodeRef node, uint32_t* out_id) override;
  // Adds a ready-made management node; false when its id is 0.
  bool AddNode(std::shared_ptr<MgrNodeEx> node);
  void deleteAllNodes();
  // "Up", "Down" or "Node not available!"; true only when up.
  bool statusMgmtd(uint32_t id, std::string* out);
};
