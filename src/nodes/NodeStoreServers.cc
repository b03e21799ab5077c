/*
 * Keeps the nodes of one type in a map ordered by id, beside an optional local node that lookups
 * by id and the node walks include although it is held apart. Additions end in AddNodeUnlocked,
 * which stores a new node or merges it into the one held under its id. SyncNodes compares the map
 * with a full list and applies the difference through DelNode and AddNodeEx. store_lock_ guards
 * the map and the root id, and the Unlocked methods rely on the caller holding it. When a
 * management node becomes master, a post counted under master_mutex_ wakes WaitForMgr.
 */
#include "nodes/NodeStoreServers.h"

#include <chrono>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "nodes/Node.h"

namespace {

// "ip/type" of each NIC, in list order.
std::string NicsText(const NicAddressList& nics) {
  std::string text;
  for (const NicAddress& nic : nics) {
    if (!text.empty()) text += ",";
    text += nic.ip.ToStr() + "/" + nic.TypeToStr();
  }
  return text;
}

// Must run before UpdateNics, while `stored` still has the old port and NICs. The NIC lists are
// compared as text in list order, so a mere reordering is logged as a change too.
void LogMasterMove(Node& stored, Node& update, const NicAddressList& update_nics) {
  const uint16_t old_port = stored.port_tcp();
  const uint16_t new_port = update.port_tcp();
  if (old_port != new_port)
    LOG(GENERAL, WARN, "Master mgr changed its tcp port. name={}, old={}, new={}", stored.name, old_port, new_port);
  const std::string old_nics = NicsText(stored.conn_pool()->nic_list());
  const std::string new_nics = NicsText(update_nics);
  if (old_nics != new_nics)
    LOG(GENERAL, WARN, "Master mgr changed its nics. name={}, old={}, new={}", stored.name, old_nics, new_nics);
}

}  // namespace

NodeStoreServers::NodeStoreServers(NodeType type, NodeEnv& env, NodeRef local_node)
    : node_type_(type), env_(env), local_node_(std::move(local_node)) {}

// Id 0 means that no id has been assigned, so it can't serve as a key of the map.
bool NodeStoreServers::AddNodePrecheck(const Node& node) {
  if (node.num_id != 0) return true;
  LOG(STATES, ERR, "Should never happen: Rejecting node_id==0: name={} type={}", node.name,
      NodeTypeToStr(node.node_type));
  return false;
}

bool NodeStoreServers::AddNode(NodeRef node) {
  // Management nodes may arrive with id 0 here, because AddNodeUnlocked then picks an id for them.
  if (node_type_ != NODETYPE_Mgmt && !AddNodePrecheck(*node)) return false;
  return AddNodeEx(std::move(node), nullptr);
}

bool NodeStoreServers::AddNodeEx(NodeRef node, uint32_t* out_id) {
  ScopedLock lock(store_lock_);
  return AddNodeUnlocked(std::move(node), out_id);
}

// Takes no lock, so the caller must hold store_lock_. Names identify a node only outside meta and
// storage stores; for those two types the answer is 0, which callers read as "name not known", so
// equal names don't block an addition there.
uint32_t NodeStoreServers::RetrieveNodeIDFromName(const std::string& name) {
  if (node_type_ == NODETYPE_Meta || node_type_ == NODETYPE_Storage) return 0;
  if (local_node_ && local_node_->name == name) return local_node_->num_id;
  for (auto& [id, node] : nodes_) {
    if (node->name == name) return id;
  }
  return 0;
}

// A name already known gets its existing id back, which leads AddNodeUnlocked to the stored node
// instead of a second entry. Returns 0 when the name is unknown and the map is too large to
// search.
uint32_t NodeStoreServers::GenerateNodeID(const Node& node) {
  uint32_t id = RetrieveNodeIDFromName(node.name);
  if (id != 0 || nodes_.size() > kMaxNodesForIdSearch) return id;
  // The smallest id from 1 upward that neither a stored node nor the local
  // node has; the size check above leaves one free below 0xFFFF.
  const uint32_t local_id = local_node_ ? local_node_->num_id : 0;
  // Walks the ordered map and the candidate id side by side. With 1, 2 and 4 stored and local id
  // 3, the candidate goes 1, 2, 3, skips the local 3, then finds 4 taken and ends at 5.
  id = 1;
  for (auto used = nodes_.begin(); used != nodes_.end() || id == local_id;) {
    if (id == local_id) {
      ++id;
    } else if (used->first < id) {
      ++used;
    } else if (used->first == id) {
      ++id;
      ++used;
    } else {
      break;
    }
  }
  return id;
}

// Counting the posts keeps one that arrives while nobody waits; a bare notification would be lost.
void NodeStoreServers::PostMaster() {
  ScopedLock lock(master_mutex_);
  ++master_posts_;
  master_cond_.notify_all();
}

// The return value alone doesn't tell success from failure: false covers a merge into a stored
// node as well as a rejection. The id passed out separates them, being the node's id after a merge
// or for the local node, and 0 after an id conflict or when no id could be generated.
bool NodeStoreServers::AddNodeUnlocked(NodeRef node, uint32_t* out_id) {
  auto set_out = [out_id](uint32_t id) {
    if (out_id) *out_id = id;
  };
  if (local_node_ && local_node_->num_id == node->num_id) {
    LOG(STATES, CTX, "Skip local node name={} id={}", node->name, node->num_id);
    set_out(node->num_id);
    return false;
  }
  if (node->num_id == 0) {
    uint32_t id = GenerateNodeID(*node);
    if (id == 0) {
      LOG(STATES, ERR, "Failed to generate node id name={}", node->name);
      set_out(0);
      return false;
    }
    // This writes into the caller's own node object, so the caller sees the new id there as well.
    node->num_id = id;
  }
  const uint32_t id = node->num_id;
  const bool is_master = node->is_master.load();

  auto found = nodes_.find(id);
  if (found == nodes_.end()) {
    uint32_t existing = RetrieveNodeIDFromName(node->name);
    if (existing != 0) {
      // The name belongs to another stored node: this one is not added, but
      // the node is known all the same -- the caller learns the id under
      // which the name is stored, and the answer says so.
      LOG(STATES, INFO, "Reject node with same name={} id={} existing_id={}", node->name, id, existing);
      set_out(existing);
      return true;
    }
    LOG(STATES, DBG, "Add new node name={} id={} is_master={}", node->name, id, is_master);
    node->node_type = node_type_;
    node->conn_pool()->set_direct_channel(direct_channels_);
    nodes_.emplace(id, node);
    set_out(id);
    if (node_type_ == NODETYPE_Mgmt && is_master) {
      LOG(STATES, INFO, "Master mgr is coming online name={}", node->name);
      PostMaster();
    }
    return true;
  }

  // The stored object stays in place and takes over the new values, so references handed out
  // earlier see the update.
  NodeRef stored = found->second;
  if (stored->name != node->name) {
    LOG(STATES, ERR, "Conflicted node id={} active={} curr={}", id, stored->name, node->name);
    set_out(0);
    return false;
  }
  NicAddressList nics = node->conn_pool()->nic_list();
  NicAddressList sync_nics = node->sync_pool()->nic_list();
  bool coming_online = false;
  if (node_type_ == NODETYPE_Mgmt) {
    const bool was_master = stored->is_master.load();
    if (was_master != is_master) {
      LOG(STATES, WARN, "Update existing node name={} from={} to={}", node->name, was_master ? "master" : "slave",
          is_master ? "master" : "slave");
    }
    LOG(STATES, DBG, "Update existing node name={} is_master={}", node->name, is_master);
    // Only the step from slave to master counts, so repeated heartbeats of a server that is
    // already master add no further posts.
    coming_online = is_master && !was_master;
    // Every request of the agent goes to the master: a move of it is worth
    // a line, whoever asked for it.
    if (was_master) LogMasterMove(*stored, *node, nics);
  }
  stored->UpdateLastHeartbeatTime();
  stored->SetVersion(node->version_code(), node->version_text());
  stored->UpdateNics(node->udp_port(), node->port_tcp(), nics, sync_nics);
  BitStore features = node->GetFeatureFlags();
  stored->SetFeatureFlags(&features);
  stored->is_master.store(is_master);
  // A node that arrives without RDMA knowledge must not take it from the
  // stored one; one that carries it passes it on.
  if (node->conn_pool()->rdma_allowed()) stored->conn_pool()->set_rdma_allowed(true);
  if (node->sync_pool()->rdma_allowed()) stored->sync_pool()->set_rdma_allowed(true);
  set_out(id);
  if (coming_online) {
    LOG(STATES, INFO, "Master mgr is coming online name={}", node->name);
    PostMaster();
  }
  return false;
}

// `list` must be sorted by ascending id, since it is merged in one pass with the ordered map. With
// 1 and 3 stored and 2 and 3 listed, 1 is removed, 2 is added, and 3 is passed on for merging only
// if update_existing is set.
void NodeStoreServers::SyncNodes(const std::vector<NodeRef>& list, std::list<uint32_t>* added,
                                 std::list<uint32_t>* removed, bool update_existing, const Node* local_node) {
  std::vector<NodeRef> keep;
  std::list<uint32_t> gone;
  {
    ScopedLock lock(store_lock_);
    // The local node takes part in the merge as a stored node, so that a
    // list naming it adds nothing and a list without it removes nothing.
    const bool local_entered = local_node_ && nodes_.emplace(local_node_->num_id, local_node_).second;
    auto stored = nodes_.begin();
    auto listed = list.begin();
    while (stored != nodes_.end() || listed != list.end()) {
      if (listed == list.end() || (stored != nodes_.end() && stored->first < (*listed)->num_id)) {
        gone.push_back(stored->first);
        ++stored;
      } else if (stored == nodes_.end() || (*listed)->num_id < stored->first) {
        if (added) added->push_back((*listed)->num_id);
        keep.push_back(*listed);
        ++listed;
      } else {
        if (update_existing) keep.push_back(*listed);
        ++stored;
        ++listed;
      }
    }
    // Only an entry made by this call is taken out again. Its id may have landed in `gone`, and
    // must leave it before the removals are reported and carried out.
    if (local_entered) {
      nodes_.erase(local_node_->num_id);
      gone.remove(local_node_->num_id);
    }
  }
  if (removed) removed->insert(removed->end(), gone.begin(), gone.end());
  // The merge only collects its results, because DelNode and AddNodeEx each take store_lock_
  // themselves and so run after it is released.
  for (uint32_t id : gone) DelNode(id);

  bool rdma_main = false;
  bool rdma_sync = false;
  // RDMA use follows the local node's NICs, separately for the main and the sync pool. The flags
  // are set before AddNodeEx, whose merge passes on a true flag but leaves the stored one alone on
  // false.
  if (local_node) {
    rdma_main = local_node->conn_pool() && NicListSupportsRdma(local_node->conn_pool()->nic_list());
    rdma_sync = local_node->sync_pool() && NicListSupportsRdma(local_node->sync_pool()->nic_list());
  }
  for (const NodeRef& node : keep) {
    if (local_node) {
      node->conn_pool()->set_rdma_allowed(rdma_main);
      node->sync_pool()->set_rdma_allowed(rdma_sync);
    }
    AddNodeEx(node, nullptr);
  }
}

bool NodeStoreServers::DelNode(uint32_t id) {
  ScopedLock lock(store_lock_);
  auto found = nodes_.find(id);
  if (found == nodes_.end()) return false;
  // Listeners run with store_lock_ held and the node still in the map, so they must not call back
  // into methods that take this lock.
  for (NodeRemovalListener* listener : removal_listeners_) listener->OnNodeDeleted(found->second);
  nodes_.erase(found);
  return true;
}

NodeRef NodeStoreServers::RefNode(uint32_t id) {
  SharedLock lock(store_lock_);
  return RefNodeUnlocked(id);
}

NodeRef NodeStoreServers::RefNodeUnlocked(uint32_t id) {
  if (local_node_ && local_node_->num_id == id) return local_node_;
  auto found = nodes_.find(id);
  return found == nodes_.end() ? NodeRef() : found->second;
}

// Slots the local node in by id, so the result stays in ascending order: stored 3 and 8 with local
// 5 give 3, 5, 8.
std::vector<NodeRef> NodeStoreServers::AllNodesUnlocked() {
  std::vector<NodeRef> all;
  all.reserve(nodes_.size() + 1);
  bool local_placed = !local_node_;
  for (auto& [id, node] : nodes_) {
    if (!local_placed && local_node_->num_id < id) {
      all.push_back(local_node_);
      local_placed = true;
    }
    all.push_back(node);
  }
  if (!local_placed) all.push_back(local_node_);
  return all;
}

NodeRef NodeStoreServers::RefMds(uint32_t id, bool is_group, const NodeIdLookup& group_master) {
  // For a group, `id` is the group's id and is replaced by that of its master node. Without a
  // lookup function the result is 0, hence a null reference.
  if (is_group) id = group_master ? group_master(static_cast<uint16_t>(id)) : 0;
  return id == 0 ? NodeRef() : RefNode(id);
}

NodeRef NodeStoreServers::RefNodeByOsdID(uint16_t osd_id, const NodeIdLookup& osd_to_node, LormErr* err) {
  const uint32_t node_id = osd_to_node ? osd_to_node(osd_id) : 0;
  NodeRef node = node_id == 0 ? NodeRef() : RefNode(node_id);
  // An id of 0 means the OSD has no mapping; any other id without a node means the mapping names a
  // node this store doesn't have.
  if (err) *err = node ? LormErr_OK : (node_id == 0 ? LormErr_UnknownOsd : LormErr_UknownNode);
  return node;
}

NodeRef NodeStoreServers::RefRootNode(const NodeIdLookup& group_master) {
  // One lock covers the root id, its mirrored flag and the node lookup, so all three match. The
  // group lookup therefore runs under the shared lock and must not modify this store.
  SharedLock lock(store_lock_);
  uint32_t id = root_node_id_;
  if (root_is_mirrored_) id = group_master ? group_master(static_cast<uint16_t>(id)) : 0;
  return id == 0 ? NodeRef() : RefNodeUnlocked(id);
}

// Only the pointer is kept, so the listener must still exist whenever a node is deleted later.
void NodeStoreServers::AttachRemovalListener(NodeRemovalListener* listener) {
  ScopedLock lock(store_lock_);
  removal_listeners_.push_back(listener);
}

NodeRef NodeStoreServers::RefFirstNode() {
  SharedLock lock(store_lock_);
  // Management stores answer with the master among the stored nodes, or null if there is none;
  // other stores answer with the lowest id, the local node included.
  if (node_type_ != NODETYPE_Mgmt) {
    std::vector<NodeRef> all = AllNodesUnlocked();
    return all.empty() ? NodeRef() : all.front();
  }
  if (nodes_.empty()) {
    LOG(GENERAL, INFO, "Active mgr node set is empty");
    return {};
  }
  for (auto& [id, node] : nodes_) {
    if (node->is_master.load()) return node;
    LOG(GENERAL, CTX, "Node={} is not master mgr", node->ToStr());
  }
  LOG(GENERAL, INFO, "Failed to find master mgr");
  return {};
}

NodeRef NodeStoreServers::RefNextNode(const NodeRef& node) {
  if (!node) return {};
  SharedLock lock(store_lock_);
  // The search goes by id, so a walk can continue even after `node` itself was removed. From 3,
  // with 8 stored and local 5, the next is 5; after the highest id the result is null.
  auto next = nodes_.upper_bound(node->num_id);
  NodeRef found = next == nodes_.end() ? NodeRef() : next->second;
  if (local_node_ && local_node_->num_id > node->num_id && (!found || local_node_->num_id < found->num_id)) {
    return local_node_;
  }
  return found;
}

std::vector<NodeRef> NodeStoreServers::RefAllNodes() {
  SharedLock lock(store_lock_);
  return AllNodesUnlocked();
}

std::vector<NodeRef> NodeStoreServers::RefNodesByName(const std::string& name) {
  SharedLock lock(store_lock_);
  return RefNodesByNameUnlocked(name);
}

std::vector<NodeRef> NodeStoreServers::RefNodesByNameUnlocked(const std::string& name) {
  std::vector<NodeRef> matching;
  if (local_node_ && local_node_->name == name) matching.push_back(local_node_);
  for (auto& [id, node] : nodes_) {
    if (node->name == name) matching.push_back(node);
  }
  return matching;
}

size_t NodeStoreServers::GetSize() {
  SharedLock lock(store_lock_);
  return nodes_.size() + (local_node_ ? 1 : 0);
}

bool NodeStoreServers::IsNodeActive(uint32_t id) {
  SharedLock lock(store_lock_);
  return CheckNodeIDCollision(id);
}

// Reads the map without locking; the caller must hold store_lock_.
bool NodeStoreServers::CheckNodeIDCollision(uint32_t id) {
  return (local_node_ && local_node_->num_id == id) || nodes_.count(id) != 0;
}

bool NodeStoreServers::UpdateLastHeartbeatTime(uint32_t id) {
  NodeRef node = RefNode(id);
  if (!node) return false;
  node->UpdateLastHeartbeatTime();
  return true;
}

std::string NodeStoreServers::SocketConn(uint32_t id, bool per_route, bool with_ages) {
  SharedLock lock(store_lock_);
  // Id 0 selects all stored nodes. The local node is not looked at in either case, and an unknown
  // id gives an empty string.
  if (id != 0) {
    auto found = nodes_.find(id);
    return found == nodes_.end() ? std::string() : found->second->SocketConn(per_route, with_ages);
  }
  std::string all;
  for (auto& [node_id, node] : nodes_) all += node->SocketConn(per_route, with_ages);
  return all;
}

uint32_t NodeStoreServers::root_node_id() {
  SharedLock lock(store_lock_);
  return root_node_id_;
}

bool NodeStoreServers::IsRootMirrored() {
  SharedLock lock(store_lock_);
  return root_is_mirrored_;
}

bool NodeStoreServers::SetRootNodeID(uint32_t id, bool force, bool mirrored) {
  if (id == 0 && !force) return false;
  ScopedLock lock(store_lock_);
  return SetRootNodeIDUnlocked(id, force, mirrored);
}

// The first root is accepted as it comes; replacing it takes force, except for the move from
// unmirrored to mirrored. With root 3 unmirrored, an unforced mirrored 7 is taken, and an unforced
// 9 after that is refused. Forcing id 0 clears the root, so the next one again needs no force.
bool NodeStoreServers::SetRootNodeIDUnlocked(uint32_t id, bool force, bool mirrored) {
  if (id == 0 && !force) return false;
  if (root_node_id_ != 0) {
    if (mirrored && !root_is_mirrored_) {
      root_node_id_ = id;
      root_is_mirrored_ = true;
      return true;
    }
    if (!force) return false;
  }
  root_node_id_ = id;
  root_is_mirrored_ = mirrored;
  return true;
}

bool NodeStoreServers::WaitForMgr(int timeout_ms) {
  if (timeout_ms <= 0) return false;
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The map decides, not the post: a post may be left over from a master that has since gone, so
    // each wake-up leads to a new check. master_mutex_ is not held here, as PostMaster takes it
    // while its caller holds store_lock_, and the reverse order could deadlock.
    if (HasMasterNode()) return true;
    {
      UniqueLock lock(master_mutex_);
      if (master_cond_.wait_for(lock.Native(), limit, [this] { return master_posts_ != 0; })) {
        --master_posts_;
        LOG(STATES, INFO, "Woken up by condition");
      }
    }
    if (std::chrono::steady_clock::now() - start >= limit) return HasMasterNode();
  }
}

bool NodeStoreServers::HasMasterNode() {
  SharedLock lock(store_lock_);
  for (auto& [id, node] : nodes_) {
    if (node->is_master.load()) return true;
  }
  return false;
}

std::string NodeStoreServers::ToStr(uint32_t id) {
  NodeRef node = RefNode(id);
  if (node) return node->ToStr();
  return fmt::format("Unknown node: {} [ID: {}]", NodeTypeToStr(node_type_), id);
}
