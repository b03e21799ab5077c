// AbstractApp's download of the client nodes. A file of its own: it needs
// the sync layer, which the tests and benchmarks that build their
// application on AbstractApp alone do not link.
#include <list>
#include <memory>
#include <vector>

#include "app/AbstractApp.h"
#include "common/toolkit/Log.h"
#include "nodes/Node.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/NodesTk.h"

std::vector<std::shared_ptr<Node>> AbstractApp::DownloadAndSyncClientsWithoutSyncSession() {
  std::shared_ptr<Node> master = RefMasterMgr(0);
  if (!master) return {};
  std::vector<std::shared_ptr<Node>> clients;
  LormErr err = NodesTk::FetchClientNodesOffset(*master, true, clients, true, true, true);
  if (err != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to fetch client nodes. err={}", LormErrToStr(err));
    return {};
  }
  // An empty answer is no reason to forget every client the store knows.
  if (clients.empty()) return clients;
  std::list<uint32_t> added;
  std::list<uint32_t> removed;
  getClientNodes()->SyncNodes(clients, &added, &removed, true, local_node());
  if (!added.empty() || !removed.empty())
    LOG(STATES, DBG, "Nodes added={} removed={} type=client", added.size(), removed.size());
  return clients;
}
