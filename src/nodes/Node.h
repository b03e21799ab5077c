// Node: the agent's picture of one process of the cluster (management,
// metadata or storage server, client, or agent): its ids, type, ports,
// announced feature bits and version, the master flag, when it was last
// heard of, and the two connection pools through which messages to it
// travel. LocalNode is the agent itself.
//
// Ownership: a node owns both pools and destroys the main pool first. Nodes
// are shared by reference count; a node lives as long as its last holder.
//
// Threading: any thread may use a shared node. mutex_ guards the feature
// bits, the UDP port, the version code and text, the heartbeat time and the
// client identity (VPC id and uuid, which a refresh of the client store
// replaces while readers use the node); is_master is atomic. node_type, name,
// num_id and the mount texts are written only before the node is shared.
// Lock order: mutex_ before a pool's mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/NodeType.h"
#include "common/toolkit/Time.h"
#include "net/messages/records/NodeRecord.h"
#include "net/msg/BitStore.h"
#include "net/msg/Decoder.h"
#include "net/msg/Encoder.h"
#include "net/sock/NicAddress.h"
#include "nodes/NodeConnPool.h"

class Node;

// The wire form of a node inside node lists.
using NodeRecord = BasicNodeRecord<NicAddress, NicAddressFormat>;

class Node {
 public:
  // A node with both pools over `env`, which outlives the node: the main
  // pool over `nics`, the sync pool over `sync_nics` when given, else over
  // `nics`; both connect to `tcp_port` from the environment's local NIC list
  // (its sync list for the sync pool, when it keeps one).
  Node(NodeEnv& env, std::string name, uint32_t num_id, uint16_t udp_port, uint16_t tcp_port,
       const NicAddressList& nics, const NicAddressList* sync_nics);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The port of the main pool.
  virtual uint16_t port_tcp();

  // "<type>.<name>.<id>", for every log line that names a node.
  std::string ToStr() const;

  void SetFeatureFlags(const BitStore* features);
  bool HasFeature(uint32_t bit);
  BitStore GetFeatureFlags();

  void UpdateLastHeartbeatTime();
  void UpdateLastHeartbeatTimeUnlocked() REQUIRES(mutex_);
  Time GetLastHeartbeatTime();
  // True as soon as the heartbeat time differs from `since`; false after
  // about `timeout_ms` without a change (at once for 0 or less).
  bool WaitForNewHeartbeat(const Time* since, int timeout_ms);

  // Replaces the ports (a UDP port of 0 keeps the old one) and both pools'
  // NIC lists after a newer description of the node arrived; peer NICs that
  // went down are reported to the pools' environment.
  void UpdateNics(uint16_t udp_port, uint16_t tcp_port, const NicAddressList& nics, const NicAddressList& sync_nics);

  // A dump of the node's connections: a head line, then "conn_pool" and
  // "sync_pool" sections with the pools' own dumps.
  std::string SocketConn(bool per_route, bool with_ages);

  void SetVersion(uint32_t code, std::string text);
  uint32_t version_code();
  std::string version_text();

  // What a client tells of itself besides its mount: read and replaced as
  // one, so that no reader sees one client's uuid with another's VPC id, or
  // a uuid half written.
  struct ClientIdentity {
    uint32_t vpc_id = 0;
    std::string uuid;

    bool operator==(const ClientIdentity&) const = default;
  };
  void SetClientIdentity(ClientIdentity identity);
  ClientIdentity client_identity();

  uint16_t udp_port();
  void set_udp_port(uint16_t port);

  NodeConnPool* conn_pool() const { return conn_pool_.get(); }
  NodeConnPool* sync_pool() const { return sync_pool_.get(); }
  // Installs the pools of a node made without them.
  void SetPools(std::unique_ptr<NodeConnPool> conn_pool, std::unique_ptr<NodeConnPool> sync_pool);

  // Appends one record of `node` in the layout `sw` selects; the NIC lists
  // come from the pools, so a local node writes its own TCP port.
  static void EncodeNode(Node& node, const NodeRecordSwitches& sw, Encoder& enc);
  // The record of `node` as EncodeNode writes it.
  static NodeRecord ToRecord(Node& node);
  // A new node with both pools over `env` from one record: the sync pool
  // over the record's sync NICs when `with_sync_nics`, else over its NIC
  // list.
  static std::shared_ptr<Node> FromRecord(NodeEnv& env, const NodeRecord& record, bool with_sync_nics);
  // Reads one list of records (u32 count, u32 0, records) into `nodes`, built
  // over `env`. A list head cut short leaves `nodes` as it was; otherwise
  // `nodes` is replaced by the whole records that precede the first broken
  // one, and the decoder stays failed when one broke.
  static Decoder& DecodeVec(NodeEnv& env, std::vector<std::shared_ptr<Node>>& nodes, const NodeRecordSwitches& sw,
                            Decoder& dec);

  // Written before the node is shared.
  NodeType node_type = NODETYPE_Invalid;
  std::string name;
  uint32_t num_id = 0;
  std::string mount_path;
  std::string mount_time;
  std::string mount_src_path;

  // Thread-safe by itself.
  std::atomic<bool> is_master{false};

 protected:
  Mutex mutex_;
  std::condition_variable heartbeat_cond_;
  uint32_t version_code_ GUARDED_BY(mutex_) = 0;
  std::string version_text_ GUARDED_BY(mutex_);
  BitStore features_ GUARDED_BY(mutex_);
  uint16_t udp_port_ GUARDED_BY(mutex_) = 0;
  Time last_heartbeat_ GUARDED_BY(mutex_);
  ClientIdentity client_identity_ GUARDED_BY(mutex_);

 private:
  // The agent's own node, whose in-process pools need the node first.
  friend class LocalNode;
  // A node without pools, for LocalNode only: its creator installs both
  // (SetPools) before the node is used.
  Node(std::string name, uint32_t num_id, uint16_t udp_port);

  // Constant once installed.
  std::unique_ptr<NodeConnPool> conn_pool_;
  std::unique_ptr<NodeConnPool> sync_pool_;
};

// The agent's own node. It accepts no TCP connections: its port is its own
// member, 0 in the agent.
class LocalNode : public Node {
 public:
  LocalNode(std::string name, uint32_t num_id, uint16_t udp_port) : Node(std::move(name), num_id, udp_port) {}
  uint16_t port_tcp() override { return tcp_port; }

  uint16_t tcp_port = 0;
};
