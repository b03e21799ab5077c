/*
 * Collects failed NICs from reporters and periodically turns them into a sweep over node stores.
 * Run calls Pass, which takes the collected sets and hands them through dropNicsErrConns to
 * dropNicsErrConnsByStore, where each node's pools do the closing. The counts of dropped
 * connections add up on the way back.
 */
#include "nodes/SocketConnDetector.h"

#include <chrono>
#include <memory>
#include <utility>

#include "common/toolkit/Log.h"
#include "nodes/AbstractNodeMap.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"

namespace socket_conn_detector {
namespace {

// The stores each role sweeps, in sweep order.
std::vector<NodeType> StoresOf(NodeType role) {
  switch (role) {
    case NODETYPE_Meta:
      return {NODETYPE_Mgmt, NODETYPE_Meta, NODETYPE_Storage};
    case NODETYPE_Storage:
      return {NODETYPE_Mgmt, NODETYPE_Storage};
    case NODETYPE_Mgmt:
      return {NODETYPE_Meta, NODETYPE_Storage};
    default:
      return {NODETYPE_Storage};
  }
}

}  // namespace
}  // namespace socket_conn_detector

SocketConnDetector::SocketConnDetector(NodeEnv& env, StoreOf store_of)
    : Thread("SocketConnDetector"), env_(env), store_of_(std::move(store_of)) {}

// The set merges duplicates, so a NIC reported several times before a pass is swept once.
void SocketConnDetector::ReportFailedPeerNics(const std::vector<SimpleNicAddress>& nics) {
  ScopedLock lock(nics_lock_);
  err_peer_nics_.insert(nics.begin(), nics.end());
}

void SocketConnDetector::ReportFailedLocalNics(const std::vector<SimpleNicAddress>& nics) {
  ScopedLock lock(nics_lock_);
  err_local_nics_.insert(nics.begin(), nics.end());
}

// The wait comes first, so the first pass runs kPassMs after the start, and a stop request ends
// the loop without sweeping what is still pending.
void SocketConnDetector::Run() {
  Thread::RegSignalHandler();
  while (!WaitForTerminate(std::chrono::milliseconds(kPassMs))) Pass();
  LOG(GENERAL, DBG, "Module stopped");
}

void SocketConnDetector::Pass() {
  SimpleNicAddressSet local;
  SimpleNicAddressSet peer;
  {
    // Exclusive, since the swap changes the sets.
    ScopedLock lock(nics_lock_);
    // Swapping with empty locals takes the reports and clears the members in one step; a report
    // arriving during the sweep waits for the next pass.
    local.swap(err_local_nics_);
    peer.swap(err_peer_nics_);
  }
  if (local.empty() && peer.empty()) return;
  dropNicsErrConns(local, peer);
}

unsigned SocketConnDetector::dropNicsErrConns(const SimpleNicAddressSet& local, const SimpleNicAddressSet& peer) {
  unsigned dropped = 0;
  // Calling an empty std::function would throw, so without a lookup nothing is swept.
  if (store_of_) {
    for (NodeType type : socket_conn_detector::StoresOf(env_.local_node_type())) {
      dropped += dropNicsErrConnsByStore(store_of_(type), local, peer);
    }
  }
  if (dropped != 0) LOG(GENERAL, DBG, "Dropped idle connections. conns={}", dropped);
  return dropped;
}

unsigned SocketConnDetector::dropNicsErrConnsByStore(AbstractNodeMap* store, const SimpleNicAddressSet& local,
                                                     const SimpleNicAddressSet& peer) {
  if (!store) return 0;
  const NodeType role = env_.local_node_type();
  // The shared pointer keeps the local node alive for the whole sweep.
  std::shared_ptr<const Node> self = env_.local_node();
  unsigned dropped = 0;
  for (NodeRef node = store->RefFirstNode(); node; node = store->RefNextNode(node)) {
    if (self && node.get() == self.get()) continue;
    if (NodeConnPool* pool = node->conn_pool()) dropped += pool->DisconnAndResetNicsErrStreams(local, peer);
    // Only servers of one kind talk over their sync NICs with each other.
    const bool sync = (role == NODETYPE_Meta || role == NODETYPE_Storage) && node->node_type == role;
    // A storage server thus sweeps both pools of another storage server, but only the ordinary
    // pool of a management node.
    if (sync && node->sync_pool()) dropped += node->sync_pool()->DisconnAndResetNicsErrStreams(local, peer);
  }
  return dropped;
}
