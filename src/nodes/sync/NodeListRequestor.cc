/*
 * Keeps node-list refreshes going from its own thread: each round of requestLoop takes the master
 * and queues one work per node kind, leaving the exchange to the queued works. An atomic mark per
 * kind, shared with the queued work, keeps a second refresh of that kind from being queued while
 * the mark is set. getMgrNodeInfo is a separate step that waits for a management node and queues
 * the request for the master's information.
 */
#include "nodes/sync/NodeListRequestor.h"

#include <exception>

#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "net/rpc/ClusterMap.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/GetNodeInfoWork.h"
#include "nodes/sync/NodeListWorks.h"

void NodeListRequestor::Run() {
  LOG(GENERAL, DBG, "Module started");
  RegSignalHandler();
  try {
    requestLoop();
  } catch (std::exception& e) {
    if (ThreadingApp* app = CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "Node-list requestor ended by exception={}", e.what());
    }
  }
  LOG(GENERAL, DBG, "Module stopped");
}

template <typename Kind>
void NodeListRequestor::QueueUnlessInFlight(size_t kind, const std::shared_ptr<Node>& master) {
  const std::shared_ptr<std::atomic<bool>>& mark = in_flight_[kind];
  bool idle = false;
  // Test and set happen in one atomic step: an idle mark goes from false to true and the work is
  // queued, while a set one stays set and the round skips this kind.
  if (!mark->compare_exchange_strong(idle, true)) {
    LOG(GENERAL, CTX, "Node-list refresh still under way kind={}", kind);
    return;
  }
  targets_.queue(std::make_unique<Kind>(master, targets_, mark));
}

void NodeListRequestor::requestLoop() {
  while (!IsTerminating()) {
    std::shared_ptr<Node> master = masters_ ? masters_->RefMasterMgrWithin(0) : nullptr;
    if (master && targets_.queue) {
      LOG(GENERAL, CTX, "Request node lists");
      QueueUnlessInFlight<GetMetaNodesWork>(0, master);
      QueueUnlessInFlight<GetStorageNodesWork>(1, master);
      QueueUnlessInFlight<GetClientNodesWork>(2, master);
    } else {
      LOG(GENERAL, CTX, "Failed to reference master mgr node during requesting node list");
    }
    if (WaitForTerminate(interval_)) return;
  }
}

bool NodeListRequestor::getMgrNodeInfo() {
  if (!targets_.mgr_nodes || !masters_ || !targets_.queue) return false;
  // One attempt more than the server has sockets: 2 sockets give at most 3.
  const size_t tries = mgr_.server->SocketCount() + 1;
  for (size_t attempt = 1; attempt <= tries; ++attempt) {
    LOG(GENERAL, CTX, "Waiting for management node...");
    const std::string cluster_addr = mgr_.cluster_addr.get()();
    // With this thread, a stop also ends the heartbeat wait.
    const bool found = NodesTk::WaitForMgrHeartbeats(this, mgr_.server, targets_.mgr_nodes, cluster_addr, mgr_.port,
                                                     kMgrHeartbeatLimitMs);
    if (!found && WaitForTerminate(mgr_pause_)) return false;
    // Looked up even after a wait without heartbeats, as a master may be known by now.
    if (std::shared_ptr<Node> master = masters_->RefMasterMgrWithin(0)) {
      targets_.queue(std::make_unique<GetNodeInfoWork>(master->num_id, NODETYPE_Mgmt, targets_));
      return true;
    }
    if (attempt < tries && WaitForTerminate(mgr_pause_)) return false;
  }
  return false;
}
