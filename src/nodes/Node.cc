/*
 * Represents one server or client of the cluster with its identity, heartbeat time and two
 * connection pools, one for normal and one for sync traffic. Its mutex guards the changeable
 * fields, and heartbeat updates wake the threads waiting on its condition. NIC updates go through
 * both pools, and what went down is reported after the lock is released. For the wire a node is
 * copied into a NodeRecord, and decoded records are built back into nodes with new pools.
 */
#include "nodes/Node.h"

#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

// The sync pool falls back on each side by itself: without sync_nics it uses the peer's main NICs,
// and without a local sync list the main local list.
Node::Node(NodeEnv& env, std::string node_name, uint32_t id, uint16_t udp_port, uint16_t tcp_port,
           const NicAddressList& nics, const NicAddressList* sync_nics)
    : Node(std::move(node_name), id, udp_port) {
  NicAddressListPtr local = env.local_nic_list();
  NicAddressListPtr sync_local = env.sync_nic_list();
  conn_pool_ = std::make_unique<NodeConnPool>(*this, env, tcp_port, nics, local);
  sync_pool_ = std::make_unique<NodeConnPool>(*this, env, tcp_port, sync_nics ? *sync_nics : nics,
                                              sync_local ? sync_local : local);
}

Node::Node(std::string node_name, uint32_t id, uint16_t udp_port) : name(std::move(node_name)), num_id(id) {
  udp_port_ = udp_port;
}

// The pools were built with a reference to this node, so they end first, while its other members
// still exist.
Node::~Node() {
  conn_pool_.reset();
  sync_pool_.reset();
}

uint16_t Node::port_tcp() {
  return conn_pool_ ? conn_pool_->port() : 0;
}

std::string Node::ToStr() const {
  return fmt::format("{}.{}.{}", NodeTypeToStr(node_type), name, num_id);
}

void Node::SetFeatureFlags(const BitStore* features) {
  ScopedLock lock(mutex_);
  features_ = *features;
}

// The size test comes first: a bit past the end, such as bit 8 of a store of 8, is simply not set
// and is never read.
bool Node::HasFeature(uint32_t bit) {
  ScopedLock lock(mutex_);
  return bit < features_.Size() && features_.GetBit(bit);
}

BitStore Node::GetFeatureFlags() {
  ScopedLock lock(mutex_);
  return features_;
}

void Node::UpdateLastHeartbeatTime() {
  ScopedLock lock(mutex_);
  UpdateLastHeartbeatTimeUnlocked();
}

// The caller holds mutex_. All waiters are woken, because each compares with a time of its own.
void Node::UpdateLastHeartbeatTimeUnlocked() {
  last_heartbeat_.SetToNow();
  heartbeat_cond_.notify_all();
}

Time Node::GetLastHeartbeatTime() {
  ScopedLock lock(mutex_);
  return last_heartbeat_;
}

namespace {
// Tests for a difference, not for a later time, so a heartbeat still counts as new if the clock
// was set back.
bool Differs(const Time& a, const Time* b) {
  return a.At().tv_sec != b->At().tv_sec || a.At().tv_nsec != b->At().tv_nsec;
}
}  // namespace

// The condition is checked before the first sleep, so a heartbeat that came after `since` was read
// but before this call returns at once. A timeout of 0 or less only checks.
bool Node::WaitForNewHeartbeat(const Time* since, int timeout_ms) {
  UniqueLock lock(mutex_);
  if (timeout_ms > 0) {
    heartbeat_cond_.wait_for(lock.Native(), std::chrono::milliseconds(timeout_ms),
                             [&]() REQUIRES(mutex_) { return Differs(last_heartbeat_, since); });
  }
  return Differs(last_heartbeat_, since);
}

void Node::UpdateNics(uint16_t udp_port, uint16_t tcp_port, const NicAddressList& nics,
                      const NicAddressList& sync_nics) {
  std::vector<SimpleNicAddress> went_down;
  NodeConnPool* reporter = nullptr;
  {
    ScopedLock lock(mutex_);
    if (udp_port != 0) udp_port_ = udp_port;
    // Entries of the pools' new lists: read while the lock keeps them.
    std::set<const NicAddress*> down;
    if (conn_pool_) conn_pool_->UpdateNics(tcp_port, nics, down);
    if (sync_pool_) sync_pool_->UpdateNics(tcp_port, sync_nics, down);
    // Copied by value, since the pointers may not be used once the lock is gone. The report below
    // runs without the mutex, so it may call back into this node.
    for (const NicAddress* nic : down) went_down.push_back(SimpleNicAddress{nic->ip, nic->type});
    // Only a pool reports NICs that went down, so there is one when any did.
    reporter = conn_pool_ ? conn_pool_.get() : sync_pool_.get();
  }
  if (!went_down.empty()) reporter->env().ReportFailedPeerNics(went_down);
}

// Calls the pools with mutex_ held, as UpdateNics does, so pool code reached from here must not
// use this node's locking methods.
std::string Node::SocketConn(bool per_route, bool with_ages) {
  std::string out = fmt::format("node_id={} node_type={}\n", num_id, NodeTypeToStr(node_type));
  ScopedLock lock(mutex_);
  if (conn_pool_) out += "conn_pool\n" + conn_pool_->SocketConn(per_route, with_ages) + "\n";
  if (sync_pool_) out += "sync_pool\n" + sync_pool_->SocketConn(per_route, with_ages) + "\n";
  return out;
}

void Node::SetVersion(uint32_t code, std::string text) {
  ScopedLock lock(mutex_);
  version_code_ = code;
  version_text_ = std::move(text);
}

uint32_t Node::version_code() {
  ScopedLock lock(mutex_);
  return version_code_;
}

std::string Node::version_text() {
  ScopedLock lock(mutex_);
  return version_text_;
}

void Node::SetClientIdentity(ClientIdentity identity) {
  ScopedLock lock(mutex_);
  client_identity_ = std::move(identity);
}

Node::ClientIdentity Node::client_identity() {
  ScopedLock lock(mutex_);
  return client_identity_;
}

uint16_t Node::udp_port() {
  ScopedLock lock(mutex_);
  return udp_port_;
}

void Node::set_udp_port(uint16_t port) {
  ScopedLock lock(mutex_);
  udp_port_ = port;
}

// Takes no lock, and port_tcp reads the pool without one, so call it before other threads can see
// the node.
void Node::SetPools(std::unique_ptr<NodeConnPool> conn_pool, std::unique_ptr<NodeConnPool> sync_pool) {
  conn_pool_ = std::move(conn_pool);
  sync_pool_ = std::move(sync_pool);
}

// Takes no lock itself because the getters lock one by one; an update running at the same time can
// fall between two fields. A missing pool leaves its NIC list empty, and without the main pool the
// TCP port is 0.
NodeRecord Node::ToRecord(Node& node) {
  NodeRecord record;
  record.feature_bits = node.GetFeatureFlags();
  record.name = node.name;
  if (node.conn_pool()) record.nics = node.conn_pool()->nic_list();
  if (node.sync_pool()) record.sync_nics = node.sync_pool()->nic_list();
  record.version_code = node.version_code();
  record.version_text = node.version_text();
  record.num_id = node.num_id;
  record.tcp_port = node.port_tcp();
  record.udp_port = node.udp_port();
  record.node_type = static_cast<int32_t>(node.node_type);
  record.mount_path = node.mount_path;
  record.mount_time = node.mount_time;
  record.mount_src_path = node.mount_src_path;
  ClientIdentity identity = node.client_identity();
  record.vpc_id = identity.vpc_id;
  record.client_uuid = std::move(identity.uuid);
  return record;
}

void Node::EncodeNode(Node& node, const NodeRecordSwitches& sw, Encoder& enc) {
  const NodeRecord record = ToRecord(node);
  NodeRecord::EncodeFmt(sw, &record, enc);
}

std::shared_ptr<Node> Node::FromRecord(NodeEnv& env, const NodeRecord& record, bool with_sync_nics) {
  // Null, not the record's empty list, when no sync NICs were sent: the constructor then gives the
  // sync pool the main NICs instead of none.
  auto node = std::make_shared<Node>(env, record.name, record.num_id, record.udp_port, record.tcp_port, record.nics,
                                     with_sync_nics ? &record.sync_nics : nullptr);
  node->node_type = static_cast<NodeType>(record.node_type);
  node->SetVersion(record.version_code, record.version_text);
  node->SetFeatureFlags(&record.feature_bits);
  node->mount_path = record.mount_path;
  node->mount_time = record.mount_time;
  node->mount_src_path = record.mount_src_path;
  node->SetClientIdentity({record.vpc_id, record.client_uuid});
  return node;
}

Decoder& Node::DecodeVec(NodeEnv& env, std::vector<std::shared_ptr<Node>>& nodes, const NodeRecordSwitches& sw,
                         Decoder& dec) {
  std::vector<NodeRecord> records;
  // A list head cut short (or a decoder failed before) leaves the caller's
  // nodes alone.
  const bool head_complete = !dec.Failed() && dec.Has(8);
  DecodeNodeRecords(dec, records, sw);
  if (!head_complete) return dec;
  nodes.clear();
  nodes.reserve(records.size());
  for (const NodeRecord& record : records) nodes.push_back(FromRecord(env, record, sw.with_sync_nics));
  return dec;
}
