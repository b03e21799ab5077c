#include "nodes/sync/NodeListRequestor.h"

#include "common/toolkit/Log.h"
#include "net/rpc/ClusterMap.h"
#include "nodes/Node.h"
#include "nodes/sync/NodeListWorks.h"

void NodeListRequestor::Run() {
  LOG(GENERAL, DBG, "Module started");
  RegSignalHandler();
  requestLoop();
  LOG(GENERAL, DBG, "Module stopped");
}

void NodeListRequestor::requestLoop() {
  while (!IsTerminating()) {
    std::shared_ptr<Node> master = masters_ ? masters_->RefMasterMgr(0) : nullptr;
    if (master && targets_.queue) {
      LOG(GENERAL, CTX, "Request node lists");
      targets_.queue(std::make_unique<GetMetaNodesWork>(master, targets_));
      targets_.queue(std::make_unique<GetStorageNodesWork>(master, targets_));
      targets_.queue(std::make_unique<GetClientNodesWork>(master, targets_));
    } else {
      LOG(GENERAL, CTX, "Failed to reference master mgr node during requesting node list");
    }
    if (WaitForTerminate(kInterval)) return;
  }
}
