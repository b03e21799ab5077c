#include "nodes/NodeStoreStatsEx.h"

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::AddNodeEx(NodeRef node, uint32_t* out_id) {
  if (!AddNodePrecheck(*node)) return false;
  if (!RefNode(node->num_id)) {
    NicAddressList nics = node->conn_pool()->nic_list();
    auto rebuilt = std::make_shared<NodeEx>(node->name, node->num_id, node->udp_port(), node->port_tcp(), nics);
    rebuilt->node_type = node->node_type;
    rebuilt->SetVersion(node->version_code(), node->version_text());
    BitStore features = node->GetFeatureFlags();
    rebuilt->SetFeatureFlags(&features);
    rebuilt->auth_trusted.store(node->auth_trusted.load());
    node = std::move(rebuilt);
  }
  return NodeStoreServers::AddNodeEx(std::move(node), out_id);
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::AddNode(std::shared_ptr<NodeEx> fresh) {
  if (!AddNodePrecheck(*fresh)) return false;
  if (std::shared_ptr<NodeEx> stored = RefNodeEx(fresh->num_id)) {
    stored->Update(fresh.get(), max_stats_.load());
    return false;
  }
  return NodeStoreServers::AddNodeEx(std::move(fresh), nullptr);
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::SetNodeIsUp(uint32_t id, bool up) {
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  if (!node) return false;
  node->set_is_up(up);
  return true;
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::GetNodeIsUp(uint32_t id, bool& up) {
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  up = node && node->is_up();
  return node != nullptr;
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::Status(uint32_t id, std::string* status) {
  *status = "Up";
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  if (!node) {
    *status = "Node not available!";
    return false;
  }
  bool responding = node->responding();
  if (!responding) *status = "Down";
  return responding;
}

template <typename NodeEx>
uint32_t NodeStoreStatsEx<NodeEx>::SessionCount(uint32_t id) {
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  return node ? node->report().session_count : 0;
}

template <typename NodeEx>
bool NodeStoreStatsEx<NodeEx>::GetGeneralNodeInfo(uint32_t id, GeneralNodeInfo* info) {
  std::shared_ptr<NodeEx> node = RefNodeEx(id);
  if (!node) return false;
  *info = node->general_info();
  return true;
}

template <typename NodeEx>
std::string NodeStoreStatsEx<NodeEx>::TimeSinceLastMessage(uint32_t id) {
  NodeRef node = RefNode(id);
  if (!node) return "Node not available!";
  uint32_t elapsed_ms = Time::MillisBetween(node->GetLastHeartbeatTime().At(), clock_());
  return std::to_string(elapsed_ms / 1000) + " seconds";
}

template <typename NodeEx>
NicAddressList NodeStoreStatsEx<NodeEx>::GetNodeNicList(uint32_t id) {
  NodeRef node = RefNode(id);
  return node ? node->conn_pool()->nic_list() : NicAddressList{};
}

template <typename NodeEx>
template <typename Fn>
uint64_t NodeStoreStatsEx<NodeEx>::Sum(Fn value) {
  uint64_t sum = 0;
  for (const NodeRef& node : RefAllNodes())
    if (auto* ex = dynamic_cast<NodeEx*>(node.get())) sum += value(ex->report());
  return sum;
}

template <typename NodeEx>
uint64_t NodeStoreStatsEx<NodeEx>::DiskSpaceTotalSum() {
  return Sum([](const ServerReport& r) { return r.disk_space_total; });
}

template <typename NodeEx>
uint64_t NodeStoreStatsEx<NodeEx>::DiskSpaceFreeSum() {
  return Sum([](const ServerReport& r) { return r.disk_space_free; });
}

template <typename NodeEx>
uint64_t NodeStoreStatsEx<NodeEx>::DiskSpaceUsedSum() {
  return UsedOf(DiskSpaceTotalSum(), DiskSpaceFreeSum());
}

uint64_t NodeStoreMetaEx::InodeSpaceTotalSum() {
  return Sum([](const ServerReport& r) { return r.inode_space_total; });
}

uint64_t NodeStoreMetaEx::InodeSpaceFreeSum() {
  return Sum([](const ServerReport& r) { return r.inode_space_free; });
}

uint64_t NodeStoreMetaEx::InodeSpaceUsedSum() { return UsedOf(InodeSpaceTotalSum(), InodeSpaceFreeSum()); }

std::string NodeStoreMetaEx::GetRootMetaNodeName() {
  NodeRef root = RefNode(root_node_id());
  return root ? root->name : std::string();
}

std::string NodeStoreMetaEx::GetRootMetaNodeIDWithTypeStr() {
  NodeRef root = RefNode(root_node_id());
  if (!root) return {};
  return NodeTypeToStr(root->node_type) + "." + root->name + "." + std::to_string(root->num_id);
}

template class NodeStoreStatsEx<MetaNodeEx>;
template class NodeStoreStatsEx<StorageNodeEx>;
