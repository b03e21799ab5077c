// SettingsCluster: the stand-in cluster behind an ApiTestServer for the
// cluster-settings services: a master management node holding the audit and
// CIDR settings and the block-IO entries, and metadata servers on listeners
// of their own in the agent's metadata store. A server can also be known to
// the agent on a port that refuses every connection (bound, never
// listening), so that asking it fails at once.
//
// Threading: set up on the test's thread; the stand-in answers on its own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "api/ApiTestServer.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimBlockIOTable.h"
#include "cluster-sim/SimSettingsTable.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/SyncTestSupport.h"

namespace settingstest {

// Hands out one fixed master (or none).
class FixedMasters : public MasterMgrSource {
 public:
  NodeRef RefMasterMgrWithin(int) override { return master; }
  NodeRef master;
};

// A loopback port held for the object's life and refusing connections.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class SettingsCluster {
 public:
  explicit SettingsCluster(ApiTestServer& api) {
    settings.Install(cluster);
    block_io.Install(cluster);
    masters.master = synctest::MgrNode(node_env, cluster.Listen(sim::SimRole::kMgr));
    api.works.masters = &masters;
    api.works.meta_nodes = &meta;
    api.works.init_common = [this] { ++init_commons; };
  }
  ~SettingsCluster() { cluster.Stop(); }

  // Metadata server `id` on a listener of its own; returns its port.
  uint16_t AddMds(uint32_t id) {
    uint16_t port = cluster.ListenAsServer(sim::SimRole::kMds, id);
    AddMeta(id, port);
    return port;
  }
  // Metadata server `id`, known to the agent at a port refusing it.
  void AddUnreachableMds(uint32_t id) {
    refusing.push_back(std::make_unique<RefusingPort>());
    AddMeta(id, refusing.back()->port());
  }
  // The master stays known but refuses every connection.
  void MakeMasterUnreachable() {
    refusing.push_back(std::make_unique<RefusingPort>());
    masters.master = synctest::MgrNode(node_env, refusing.back()->port());
  }

  LoopbackNodeEnv node_env;
  sim::ClusterSim cluster;
  sim::SimSettingsTable settings;
  sim::SimBlockIOTable block_io;
  NodeStoreServers meta{NODETYPE_Meta, node_env};
  FixedMasters masters;
  std::vector<std::unique_ptr<RefusingPort>> refusing;
  std::atomic<int> init_commons{0};

 private:
  void AddMeta(uint32_t id, uint16_t port) {
    auto node =
        std::make_shared<Node>(node_env, "mds" + std::to_string(id), id, 0, port, synctest::Loopback(), nullptr);
    node->node_type = NODETYPE_Meta;
    EXPECT_TRUE(meta.AddNode(node));
  }
};

}  // namespace settingstest
