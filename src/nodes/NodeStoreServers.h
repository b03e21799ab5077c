// NodeStoreServers: the agent's set of known servers of one kind (metadata,
// storage or management) keyed by numeric node id. It admits new nodes and
// merges known ones, hands out shared references, follows a downloaded node
// list (SyncNodes), remembers the root metadata node, and lets master
// discovery wait for a master management node.
//
// Ownership: the store holds shared references and never destroys a node
// itself.
//
// Threading: any thread. store_lock_ (shared for look-ups, exclusive for
// changes) guards every member but the master wake-up, which has its own
// mutex. Lock order: store_lock_, then a node's mutex, then a pool's mutex.
// Operations named ...Unlocked and CheckNodeIDCollision expect the caller to
// hold store_lock_ (exclusively for those that change the store).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"
#include "nodes/AbstractNodeMap.h"

// What must learn of a node a store deletes: the OSD mapping, the state store
// and the capacity layers live above this layer and attach through this, and
// so does the NIC detector, which keeps the node until no probe refers to
// its pools. Called under the store's lock (store lock before the holder's),
// just before the store lets go of `node`.
class NodeRemovalListener {
 public:
  virtual ~NodeRemovalListener() = default;
  virtual void OnNodeDeleted(const NodeRef& node) = 0;
};

// Answers the id a map holder gives a key (an OSD's node, a mirror group's
// master); 0 when it holds none. Takes the holder's own lock.
using NodeIdLookup = std::function<uint32_t(uint16_t key)>;

class NodeEnv;

class NodeStoreServers : public AbstractNodeMap {
 public:
  // The largest map for which a free id is still searched.
  static constexpr size_t kMaxNodesForIdSearch = 0xFFFD;

  // The nodes the store builds, and those built for it, take `env`, which
  // outlives the store. `local_node`, when given, is this process's own node
  // as a member of the store: it is looked up, walked and counted like a
  // stored node but never admitted, merged or removed. The agent's stores
  // hold none.
  NodeStoreServers(NodeType type, NodeEnv& env, NodeRef local_node = nullptr);

  // Refuses id 0 outside a management store, then AddNodeEx.
  bool AddNode(NodeRef node) override;
  bool AddNodeEx(NodeRef node, uint32_t* out_id) override;
  // True when the node was inserted as new, and when its name is stored
  // under another id: that node is not added, `out_id` gets the stored id.
  // The local node, a failed id search and a name conflict are refused
  // (`out_id`: the local id, 0, 0); a known node is merged and gives false
  // with its id.
  bool AddNodeUnlocked(NodeRef node, uint32_t* out_id) REQUIRES(store_lock_);
  bool AddNodePrecheck(const Node& node);

  // Makes the store match `list` (ascending ids): appends to `added` the ids
  // only in the list and to `removed` the ids only in the store, deletes the
  // removed nodes and admits or, with `update_existing`, merges the list's
  // nodes. With `local_node`, each list node's pools first learn whether the
  // local NIC lists allow RDMA.
  void SyncNodes(const std::vector<NodeRef>& list, std::list<uint32_t>* added, std::list<uint32_t>* removed,
                 bool update_existing, const Node* local_node);
  virtual bool DelNode(uint32_t id);

  // The local node when its id matches, else the stored node.
  NodeRef RefNode(uint32_t id);
  // The metadata node for a request: with `is_group`, `id` is a mirror group
  // whose master `group_master` answers (0 for an unknown group: no node),
  // resolved before the store's lock is taken; then RefNode.
  NodeRef RefMds(uint32_t id, bool is_group, const NodeIdLookup& group_master);
  // The storage node of an OSD; `err` (may be null) gets OK, UknownNode for
  // an OSD mapped to a node the store lacks, UnknownOsd for an OSD that is
  // not mapped (or mapped to node 0). The lookup runs before the store's lock.
  NodeRef RefNodeByOsdID(uint16_t osd_id, const NodeIdLookup& osd_to_node, LormErr* err);
  // The root metadata node; a mirrored root is a group id, resolved to its
  // master through `group_master`.
  NodeRef RefRootNode(const NodeIdLookup& group_master);
  NodeRef RefFirstNode() override;
  NodeRef RefNextNode(const NodeRef& node) override;
  std::vector<NodeRef> RefAllNodes() override;
  // The local node first, then the stored nodes in id order.
  std::vector<NodeRef> RefNodesByName(const std::string& name);
  std::vector<NodeRef> RefNodesByNameUnlocked(const std::string& name) REQUIRES_SHARED(store_lock_);
  size_t GetSize() override;
  std::string SocketConn(uint32_t id, bool per_route, bool with_ages) override;

  uint32_t root_node_id();
  bool IsRootMirrored();
  // The first root wins, a mirrored root replaces an unmirrored one, `force`
  // overrides; id 0 without `force` is refused.
  virtual bool SetRootNodeID(uint32_t id, bool force, bool mirrored);
  bool SetRootNodeIDUnlocked(uint32_t id, bool force, bool mirrored) REQUIRES(store_lock_);

  // True when a stored node has the master flag, waiting up to about
  // `timeout_ms` for one; false at once for 0 or less.
  bool WaitForMgr(int timeout_ms);

  // Whether the id is the local node's or a stored node's; the second form
  // for a caller that holds store_lock_.
  bool IsNodeActive(uint32_t id);
  bool CheckNodeIDCollision(uint32_t id) REQUIRES_SHARED(store_lock_);
  // Renews the heartbeat time of a stored node; false when it is unknown.
  bool UpdateLastHeartbeatTime(uint32_t id);

  std::string ToStr(uint32_t id);
  // `listener` outlives the store.
  void AttachRemovalListener(NodeRemovalListener* listener);
  NodeType node_type() const { return node_type_; }
  // The environment of the store's nodes.
  NodeEnv& env() const { return env_; }

 private:
  uint32_t GenerateNodeID(const Node& node) REQUIRES_SHARED(store_lock_);
  NodeRef RefNodeUnlocked(uint32_t id) REQUIRES_SHARED(store_lock_);
  // The stored nodes and the local node, in ascending id order.
  std::vector<NodeRef> AllNodesUnlocked() REQUIRES_SHARED(store_lock_);
  uint32_t RetrieveNodeIDFromName(const std::string& name) REQUIRES_SHARED(store_lock_);
  void PostMaster();
  bool HasMasterNode();

  // Constant after construction.
  const NodeType node_type_;
  NodeEnv& env_;
  const bool direct_channels_ = false;
  // Its id is never a key of nodes_.
  const NodeRef local_node_;

  SharedMutex store_lock_;
  uint32_t root_node_id_ GUARDED_BY(store_lock_) = 0;
  bool root_is_mirrored_ GUARDED_BY(store_lock_) = false;
  std::map<uint32_t, NodeRef> nodes_ GUARDED_BY(store_lock_);
  std::vector<NodeRemovalListener*> removal_listeners_ GUARDED_BY(store_lock_);

  // The master wake-up: a count of posts under its own mutex.
  Mutex master_mutex_;
  std::condition_variable master_cond_;
  unsigned master_posts_ = 0;
};
