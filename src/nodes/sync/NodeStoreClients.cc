/*
 * Keeps the client map and the uuid map in step: insertion, refresh and deletion change both while
 * mutex_ is held, with uuid_lock_ taken inside it. Look-ups by uuid need only the shared uuid lock
 * and so do not wait for the client map. SyncNodes is put together from the single-client calls
 * and takes mutex_ anew for each of them, so a reader may see a store that is only partly brought
 * up to date.
 */
#include "nodes/sync/NodeStoreClients.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "net/sock/SocketTk.h"
#include "nodes/NodeConnPool.h"
#include "nodes/Node.h"
#include "nodes/sync/NodeListDiff.h"

NodeStoreClients::NodeStoreClients(bool direct_channel) : direct_channel_(direct_channel) {}

bool NodeStoreClients::AddNode(NodeRef node) { return AddNodeEx(std::move(node), nullptr); }

// Inserts, refreshes or refuses. With id 7 stored as "a", another 7 named "a" refreshes the stored
// node and gives false with out_id 7, while a 7 named "b" changes nothing and gives false with
// out_id 0.
bool NodeStoreClients::AddNodeEx(NodeRef node, uint32_t* out_id) {
  if (!node) return false;
  const std::string name = node->name;
  ScopedLock lock(mutex_);
  uint32_t id = node->num_id;
  if (id == 0) {
    id = GenerateNewNumID(name);
    if (id == 0) {
      LOG(GENERAL, ERR, "Failed to generate a new client id.");
      return false;
    }
    node->num_id = id;
    LOG(GENERAL, INFO, "Dispatch a new client. client id={}", id);
  }
  auto it = nodes_.find(id);
  if (it == nodes_.end()) {
    // Set before the node enters the map, so whoever finds it there finds the channel setting
    // already made.
    if (node->conn_pool()) node->conn_pool()->set_direct_channel(direct_channel_);
    {
      ScopedLock uuid_lock(uuid_lock_);
      uuids_[id] = node->client_identity().uuid;
    }
    nodes_.emplace(id, node);
    if (out_id) *out_id = id;
    return true;
  }
  const NodeRef& stored = it->second;
  // An id belongs to the name that came first; the check stands before every refresh step, so a
  // colliding node cannot alter the stored one.
  if (stored->name != node->name) {
    LOG(GENERAL, ERR, "Numeric ID collision for two different string IDs: new node name={}, old node name={}",
        node->name, stored->name);
    if (out_id) *out_id = 0;
    return false;
  }
  stored->UpdateLastHeartbeatTime();
  stored->SetVersion(node->version_code(), node->version_text());
  // Without a sync pool the arriving node's sync NICs are taken to be its ordinary ones.
  NicAddressList nics = node->conn_pool() ? node->conn_pool()->nic_list() : NicAddressList{};
  NicAddressList sync_nics = node->sync_pool() ? node->sync_pool()->nic_list() : nics;
  if (stored->conn_pool() && stored->sync_pool()) {
    stored->UpdateNics(node->udp_port(), node->port_tcp(), nics, sync_nics);
  }
  BitStore features = node->GetFeatureFlags();
  stored->SetFeatureFlags(&features);
  // Readers of the stored node take its mutex for these two, so the refresh
  // replaces them there, as one.
  Node::ClientIdentity identity = node->client_identity();
  stored->SetClientIdentity(identity);
  {
    ScopedLock uuid_lock(uuid_lock_);
    uuids_[id] = std::move(identity.uuid);
  }
  if (out_id) *out_id = id;
  // False means "not inserted", also after a successful refresh; SyncNodes relies on this to
  // report only new clients.
  return false;
}

NodeRef NodeStoreClients::RefFirstNode() {
  ScopedLock lock(mutex_);
  return nodes_.empty() ? NodeRef() : nodes_.begin()->second;
}

NodeRef NodeStoreClients::RefLastNode() {
  ScopedLock lock(mutex_);
  return nodes_.empty() ? NodeRef() : nodes_.rbegin()->second;
}

NodeRef NodeStoreClients::RefNextNode(const NodeRef& node) {
  if (!node) return {};
  ScopedLock lock(mutex_);
  auto it = nodes_.upper_bound(node->num_id);
  return it == nodes_.end() ? NodeRef() : it->second;
}

std::vector<NodeRef> NodeStoreClients::RefAllNodes() {
  ScopedLock lock(mutex_);
  std::vector<NodeRef> all;
  all.reserve(nodes_.size());
  for (const auto& [id, node] : nodes_) all.push_back(node);
  return all;
}

bool NodeStoreClients::IsClientAddress(const IpAddr& addr) {
  // Works on a copied list of references, so mutex_ is not held while the addresses are compared.
  for (const NodeRef& node : RefAllNodes()) {
    for (const NicAddress& nic : node->conn_pool()->nic_list())
      if (SocketTk::SameHostAddr(nic.ip, addr)) return true;
  }
  return false;
}

std::pair<std::vector<NodeRef>, bool> NodeStoreClients::RefNodesOffset(uint32_t offset, uint32_t count) {
  ScopedLock lock(mutex_);
  std::vector<NodeRef> page;
  // The offset is the last id already seen, not a position. With ids 3, 5 and 9, offset 3 and
  // count 1 give client 5 and false; offset 5 then gives client 9 and true. Clients deleted
  // between two pages therefore shift nothing.
  auto it = nodes_.upper_bound(offset);
  for (; it != nodes_.end() && page.size() < count; ++it) page.push_back(it->second);
  return {std::move(page), it == nodes_.end()};
}

size_t NodeStoreClients::GetSize() {
  ScopedLock lock(mutex_);
  return nodes_.size();
}

bool NodeStoreClients::UpdateLastHeartbeatTime(uint32_t id) {
  // The reference keeps the node alive if it is deleted before the time is set, since mutex_ is
  // already released by then.
  NodeRef node = RefNode(id);
  if (!node) return false;
  node->UpdateLastHeartbeatTime();
  return true;
}

bool NodeStoreClients::DelNode(uint32_t id) {
  ScopedLock lock(mutex_);
  if (nodes_.erase(id) == 0) return false;
  ScopedLock uuid_lock(uuid_lock_);
  uuids_.erase(id);
  return true;
}

NodeRef NodeStoreClients::RefNode(uint32_t id) {
  ScopedLock lock(mutex_);
  auto it = nodes_.find(id);
  return it == nodes_.end() ? NodeRef() : it->second;
}

bool NodeStoreClients::IsNodeActive(uint32_t id) {
  ScopedLock lock(mutex_);
  return nodes_.count(id) != 0;
}

void NodeStoreClients::SyncNodes(const std::vector<NodeRef>& list, std::list<uint32_t>* added,
                                 std::list<uint32_t>* removed, bool update_existing, const Node* /*local_node*/) {
  // The ids are copied in a scope of their own because DelNode, IsNodeActive and AddNodeEx below
  // take mutex_ themselves.
  std::vector<uint32_t> held;
  {
    ScopedLock lock(mutex_);
    held.reserve(nodes_.size());
    for (const auto& [id, node] : nodes_) held.push_back(id);
  }
  std::vector<uint32_t> listed;
  listed.reserve(list.size());
  for (const NodeRef& node : list) {
    if (node) listed.push_back(node->num_id);
  }
  // With 1, 2, 3 held and 2, 3, 4 listed, client 1 is deleted here; the loop further down
  // refreshes 2 and 3 and inserts 4.
  synctk::NodeListDiff diff = synctk::DiffNodeIds(std::move(held), std::move(listed));
  for (uint32_t id : diff.removed) {
    if (DelNode(id) && removed) removed->push_back(id);
  }
  for (const NodeRef& node : list) {
    if (!node || node->num_id == 0) continue;
    const bool known = IsNodeActive(node->num_id);
    if (known && !update_existing) continue;
    uint32_t id = 0;
    // A client listed twice is reported once, as its second entry finds the first one stored and
    // counts as a refresh.
    if (AddNodeEx(node, &id) && added) added->push_back(id);
  }
}

// 0 stands for "no id", which AddNodeEx turns into a refusal.
uint32_t NodeStoreClients::GenerateNewNumID(const std::string& /*string_id*/) { return 0; }

// Walks all entries, since the map is keyed by id and not by uuid.
bool NodeStoreClients::IsNodeActive(const std::string& uuid) {
  SharedLock lock(uuid_lock_);
  for (const auto& [id, text] : uuids_) {
    if (text == uuid) return true;
  }
  return false;
}

std::string NodeStoreClients::NodeId2ClientUuid(uint32_t id) {
  SharedLock lock(uuid_lock_);
  auto it = uuids_.find(id);
  return it == uuids_.end() ? std::string() : it->second;
}
