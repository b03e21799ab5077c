// NamespaceCluster: the stand-in cluster with a namespace, for in-process
// tests of the owner lookup and the request helper. Each metadata server
// listens on a port of its own, so hand-overs reach the server they name;
// the agent's side is a metadata store and mirror map over those servers, a
// storage store, a master management node on the stand-in's mgr role, and a
// WorkEnv over all of it with a clock that records its pauses.
//
// Threading: set up on the test's thread; the stand-in answers on its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimDirectoryOps.h"
#include "cluster-sim/SimFileOps.h"
#include "cluster-sim/SimNamespace.h"
#include "cluster-sim/SimResyncStats.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "common/config/ICommonConfig.h"
#include "namespace/WorkEnv.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/SyncTestSupport.h"

namespace nstest {

// Records the pauses and returns at once; `on_pause` runs in each.
class RecordingClock : public RpcClock {
 public:
  int64_t NowMs() override { return 0; }
  void SleepSeconds(int seconds) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      pauses_.push_back(seconds);
      hook = on_pause;
    }
    if (hook) hook();
  }
  std::vector<int> Pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  // Set before the lookups start.
  std::function<void()> on_pause;

 private:
  std::mutex mutex_;
  std::vector<int> pauses_;
};

// Hands out one fixed master (or none).
class FixedMasters : public MasterMgrSource {
 public:
  NodeRef RefMasterMgrWithin(int) override { return master; }
  NodeRef master;
};

inline NodeRef ServerNode(NodeEnv& env, NodeType type, uint32_t id, uint16_t port) {
  auto node = std::make_shared<Node>(env, "n" + std::to_string(id), id, 0, port, synctest::Loopback(), nullptr);
  node->node_type = type;
  return node;
}

class NamespaceCluster {
 public:
  NamespaceCluster() {
    state.Install(cluster);
    names.Install(cluster);
    directory_ops.Install(cluster);
    file_ops.Install(cluster);
    resync.Install(cluster);
    masters.master = synctest::MgrNode(node_env, cluster.Listen(sim::SimRole::kMgr));
  }
  ~NamespaceCluster() { cluster.Stop(); }

  // Metadata server `id` on a listener of its own, known to the agent; the
  // first one added is the root. Returns its port.
  uint16_t AddMds(uint32_t id) {
    uint16_t port = cluster.ListenAsServer(sim::SimRole::kMds, id);
    desc.nodes.push_back(synctest::Desc(1, id, "mds" + std::to_string(id), port));
    (void)meta.AddNode(ServerNode(node_env, NODETYPE_Meta, id, port));
    if (meta.root_node_id() == 0) (void)meta.SetRootNodeID(id, false, false);
    return port;
  }
  // Storage server `id` holding `osds`, known to the agent.
  uint16_t AddOss(uint32_t id, const std::vector<uint16_t>& osds) {
    uint16_t port = cluster.ListenAsServer(sim::SimRole::kOss, id);
    desc.nodes.push_back(synctest::Desc(2, id, "oss" + std::to_string(id), port));
    (void)storage.AddNode(ServerNode(node_env, NODETYPE_Storage, id, port));
    for (uint16_t osd : osds) (void)osd_mapper.MapOsd(osd, id, 1);
    return port;
  }
  void Dir(const std::string& path, uint32_t owner, bool mirrored = false) {
    desc.entries.push_back({path, EntryInfo::kTypeDirectory, owner, mirrored});
  }
  void File(const std::string& path, uint32_t owner, bool mirrored = false) {
    desc.entries.push_back({path, EntryInfo::kTypeRegular, owner, mirrored});
  }
  // Publishes the description to the stand-in.
  void Apply() { state.Set(desc); }

  // A cluster that refreshes no map and has no project over its inode
  // quota; it stops when `stopping` is set.
  WorkEnv Env() {
    WorkEnv env{.init_common = [] {},
                .stopping = [this] { return stopping; },
                .inode_quota = [](uint64_t) { return false; },
                .clock = &clock};
    env.meta_nodes = &meta;
    env.storage_nodes = &storage;
    env.meta_mirror = &meta_mirror;
    env.osd_mapper = &osd_mapper;
    env.config = &config;
    env.masters = &masters;
    return env;
  }

  // Answers 2035 with `alter` applied to the namespace's answer.
  void AlterLocate(std::function<void(const sim::SimRequest&, LocateOwnerMDSRespMsg&)> alter) {
    cluster.SetHandler(LocateOwnerMDSMsg::kType, [this, alter](const sim::SimRequest& req) {
      auto resp = names.Locate(req);
      alter(req, *resp);
      return resp;
    });
  }
  // The owner-lookup steps received, in order.
  std::vector<sim::SimRequestPtr> Steps() const { return cluster.Requests(LocateOwnerMDSMsg::kType); }

  LoopbackNodeEnv node_env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimNamespace names{state};
  sim::SimDirectoryOps directory_ops{names};
  sim::SimFileOps file_ops{names};
  sim::SimResyncStats resync{state};
  sim::SimClusterDesc desc;

  NodeStoreServers meta{NODETYPE_Meta, node_env};
  NodeStoreServers storage{NODETYPE_Storage, node_env};
  MirrorMapper meta_mirror;
  OsdMapper osd_mapper;
  ICommonConfig config;
  FixedMasters masters;
  RecordingClock clock;
  bool stopping = false;
};

}  // namespace nstest
