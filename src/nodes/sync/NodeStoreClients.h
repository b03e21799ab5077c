// NodeStoreClients: the agent's copy of the file system's client nodes, keyed
// by the numeric id the management node gave each client, in ascending id
// order (listings and paging go by id), with a second map from id to the
// client's uuid. A known client that arrives again refreshes its heartbeat
// time, version, ports and NICs, feature bits, VPC id and uuid; the stored
// node keeps its own pools and NIC states. The agent never numbers clients:
// a client without an id is refused. The store also tells the SLA answer
// handler which senders are clients.
//
// Ownership: the store holds one shared reference per client; every look-up
// returns a new reference that stays valid after the client left the store.
//
// Threading: any thread. mutex_ guards the node map; a stored node's VPC id
// and uuid are replaced under that node's own mutex (Node::client_identity
// reads them); uuid_lock_ guards the uuid map. Lock order: mutex_, then a
// node's mutex, then uuid_lock_.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "nodes/AbstractNodeMap.h"
#include "nodes/sync/ClientAddressCheck.h"

class INodeStoreClients : public AbstractNodeMap {
 public:
  virtual bool UpdateLastHeartbeatTime(uint32_t id) = 0;
  virtual bool DelNode(uint32_t id) = 0;
  virtual NodeRef RefNode(uint32_t id) = 0;
  virtual bool IsNodeActive(uint32_t id) = 0;
  // Makes the store match a complete downloaded list: clients missing from it
  // are deleted (ids appended to `removed`), new ones inserted (`added`), and
  // with `update_existing` known ones refreshed. Both lists may be null; the
  // local node is not used by client stores.
  virtual void SyncNodes(const std::vector<NodeRef>& list, std::list<uint32_t>* added, std::list<uint32_t>* removed,
                         bool update_existing, const Node* local_node) = 0;
  virtual NodeRef RefLastNode() = 0;
  virtual uint32_t GenerateNewNumID(const std::string& string_id) = 0;
};

class NodeStoreClients : public INodeStoreClients, public ClientAddressCheck {
 public:
  explicit NodeStoreClients(bool direct_channel);

  bool AddNode(NodeRef node) override;
  // True only when the client was inserted; `out_id` (may be null) gets its
  // id, or 0 when refused (no id, or an id held under another name).
  bool AddNodeEx(NodeRef node, uint32_t* out_id) override;
  NodeRef RefFirstNode() override;
  // The client with the smallest id above `node`'s; `node` need not be held.
  NodeRef RefNextNode(const NodeRef& node) override;
  std::vector<NodeRef> RefAllNodes() override;
  // Up to `count` clients with ids above `offset`, ascending, and whether the
  // page reaches the end of the store.
  std::pair<std::vector<NodeRef>, bool> RefNodesOffset(uint32_t offset, uint32_t count) override;
  size_t GetSize() override;

  bool UpdateLastHeartbeatTime(uint32_t id) override;
  bool DelNode(uint32_t id) override;
  NodeRef RefNode(uint32_t id) override;
  // Known to the store; no heartbeat age is involved.
  bool IsNodeActive(uint32_t id) override;
  void SyncNodes(const std::vector<NodeRef>& list, std::list<uint32_t>* added, std::list<uint32_t>* removed,
                 bool update_existing, const Node* local_node) override;
  NodeRef RefLastNode() override;
  // No id is ever available here.
  uint32_t GenerateNewNumID(const std::string& string_id) override;

  // True when some client's uuid equals `uuid` exactly.
  bool IsNodeActive(const std::string& uuid);
  // The stored uuid of the client, or empty text.
  std::string NodeId2ClientUuid(uint32_t id);
  // Whether a NIC of some stored client has `addr` (IPv4-mapped IPv6 as its
  // IPv4 address): the senders the SLA answers are taken from.
  bool IsClientAddress(const IpAddr& addr) override;

 private:
  // Constant after construction.
  const bool direct_channel_;

  Mutex mutex_;
  std::map<uint32_t, NodeRef> nodes_ GUARDED_BY(mutex_);

  SharedMutex uuid_lock_;
  std::unordered_map<uint32_t, std::string> uuids_ GUARDED_BY(uuid_lock_);
};
