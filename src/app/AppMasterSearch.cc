// The App's search for the master management node: unbounded for the
// modules, bounded for the requests, with a registration server of its own
// while the application has no UDP server yet.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "app/App.h"
#include "common/config/Config.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "net/udp/AckCache.h"
#include "net/udp/UDPServer.h"
#include "nodes/MgrDiscovery.h"

NodeRef App::RefMasterMgr(int port) {
  if (NodeRef master = data_.mgr_nodes->RefFirstNode()) return master;
  LOG(GENERAL, INFO, "Failed to ref master mgr and do UpdateMgrNodes retry");
  (void)UpdateMgrNodes(port);
  LOG(GENERAL, INFO, "Ref master mgr again after UpdateMgrNodes");
  NodeRef master = data_.mgr_nodes->RefFirstNode();
  if (!master) LOG(GENERAL, WARN, "Failed to ref master mgr at last");
  return master;
}

NodeRef App::RefMasterMgrWithin(std::chrono::milliseconds limit) {
  if (NodeRef master = data_.mgr_nodes->RefFirstNode()) return master;
  AbstractUDPServer* server = nullptr;
  {
    ScopedLock lock(modules_mutex_);
    server = modules_.udp_server.get();
  }
  if (!server) return nullptr;
  std::string cluster_addr = data_.config->ClusterAddr();
  auto mgr_port = static_cast<uint16_t>(data_.config->conn_mgr_port_udp.Val());
  // A limit of 0 would mean none to the search.
  auto limit_ms = static_cast<uint32_t>(std::max<int64_t>(1, limit.count()));
  try {
    (void)NodesTk::WaitForMgrHeartbeats(this, server, data_.mgr_nodes.get(), cluster_addr, mgr_port, limit_ms);
  } catch (const SocketException& e) {
    LOG(GENERAL, WARN, "Exception: {}", e.what());
  }
  NodeRef master = data_.mgr_nodes->RefFirstNode();
  if (!master) LOG(GENERAL, WARN, "No master mgr found within {} ms", limit.count());
  return master;
}

bool App::UpdateMgrNodes(int port) {
  auto mgr_port = static_cast<uint16_t>(data_.config->conn_mgr_port_udp.Val());
  AbstractUDPServer* server = nullptr;
  {
    ScopedLock lock(modules_mutex_);
    server = modules_.udp_server.get();
  }
  // Before the modules exist a search still needs a UDP endpoint for the
  // heartbeat answers: a registration server of its own, on `port`.
  auto make_registration = [this, port]() -> std::unique_ptr<AbstractUDPServer> {
    Assert(port != 0, "");
    return std::make_unique<RegistrationUDPServer>(data_.net_filter.get(), *data_.local_nic_list, data_.ack_store.get(),
                                                   static_cast<unsigned short>(port), 0, MakeUdpServerEnv());
  };
  return NodesTk::UpdateMgrNodesOrRegister(
      this, server, make_registration, data_.mgr_nodes.get(), [this] { return data_.config->ClusterAddr(); }, mgr_port);
}
