#include "nodes/NodeStoreMgmtEx.h"

#include <execinfo.h>

#include <cstdlib>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Logger.h"

MgrNodeEx::MgrNodeEx(NodeEnv& env, std::string name, uint32_t num_id, uint16_t udp_port, uint16_t tcp_port,
                     const NicAddressList& nics)
    : Node(env, std::move(name), num_id, udp_port, tcp_port, nics, nullptr) {
  general_info_.log_file_path = "/var/log/lorm-mgr.log";
}

bool MgrNodeEx::IsUp() {
  ScopedLock lock(mutex_);
  return is_up_;
}

GeneralNodeInfo MgrNodeEx::general_info() {
  ScopedLock lock(mutex_);
  return general_info_;
}

void MgrNodeEx::set_general_info(GeneralNodeInfo info) {
  ScopedLock lock(mutex_);
  general_info_ = std::move(info);
}

void MgrNodeEx::initialize() {
  ScopedLock lock(mutex_);
  is_up_ = true;
  general_info_ = GeneralNodeInfo{};
  general_info_.log_file_path = "/var/log/lorm-mgr.log";
}

bool NodeStoreMgmtEx::AddNode(NodeRef) {
  LOG(GENERAL, ERR, "Wrong method used!");
  // The caller is a programming error: show where it came from.
  void* frames[32];
  int count = backtrace(frames, 32);
  char** symbols = backtrace_symbols(frames, count);
  if (Logger::logger_) Logger::logger_->LogBacktrace(count, symbols);
  std::free(symbols);
  return false;
}

bool NodeStoreMgmtEx::AddNodeEx(NodeRef node, uint32_t* out_id) {
  if (!AddNodePrecheck(*node)) return false;
  if (!RefNode(node->num_id)) {
    // Only identity, ports and NICs: the master flag, features and version
    // of a new server are taken from its next heartbeat.
    NicAddressList nics = node->conn_pool()->nic_list();
    auto rebuilt =
        std::make_shared<MgrNodeEx>(env(), node->name, node->num_id, node->udp_port(), node->port_tcp(), nics);
    node = std::move(rebuilt);
  }
  return NodeStoreServers::AddNodeEx(std::move(node), out_id);
}

bool NodeStoreMgmtEx::AddNode(std::shared_ptr<MgrNodeEx> node) {
  if (!AddNodePrecheck(*node)) return false;
  return NodeStoreServers::AddNodeEx(std::move(node), nullptr);
}

void NodeStoreMgmtEx::deleteAllNodes() {
  // The first node of a management store is its master: walk them all.
  for (const NodeRef& node : RefAllNodes()) DelNode(node->num_id);
}

bool NodeStoreMgmtEx::statusMgmtd(uint32_t id, std::string* out) {
  *out = "Up";
  NodeRef node = RefNode(id);
  if (!node) {
    *out = "Node not available!";
    return false;
  }
  auto* mgr = dynamic_cast<MgrNodeEx*>(node.get());
  if (mgr && !mgr->IsUp()) {
    *out = "Down";
    return false;
  }
  return true;
}
