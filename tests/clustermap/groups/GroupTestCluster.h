// The stand-in cluster of the group-creation tests: a ClusterSim serving as
// master management server (with its group store) and as storage server
// (with its OSD figures), the agent-side node stores and pool registry that
// point at it, a console that keeps its lines, and creators built over all
// of it from the description's OSD mapping (or its metadata nodes).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimGroupStore.h"
#include "cluster-sim/SimOsdFigures.h"
#include "clustermap/OsdGroup.h"
#include "clustermap/Pool.h"
#include "clustermap/PoolStore.h"
#include "clustermap/groups/ECGroupCreator.h"
#include "clustermap/groups/GroupConsole.h"
#include "clustermap/groups/MirrorGroupCreator.h"
#include "clustermap/groups/StandbyGroupCreator.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcTestSupport.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/NodesTk.h"

namespace grouptest {

inline NicAddress V4Nic(IpAddr ip) {
  NicAddress nic;
  nic.ip = ip;
  nic.type = NICADDRTYPE_STANDARD;
  nic.SetName("lo");
  return nic;
}
inline NicAddress Loopback() { return V4Nic(IpAddr::V4(127, 0, 0, 1)); }

// Keeps every line, "out: " or "err: " in front.
class RecordingConsole : public GroupConsole {
 public:
  void Out(std::string_view line) override { lines.push_back("out: " + std::string(line)); }
  void Err(std::string_view line) override { lines.push_back("err: " + std::string(line)); }
  std::vector<std::string> lines;
};

class FixedMaster : public MasterMgrSource {
 public:
  explicit FixedMaster(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> RefMasterMgrWithin(int) override { return node_; }

 private:
  std::shared_ptr<Node> node_;
};

// What one automatic pass gave: its result and the new ids and groups, in
// step.
template <typename Group>
struct PassOf {
  LormErr result = LormErr_OK;
  std::vector<uint16_t> ids;
  std::vector<Group> groups;
};

class GroupTestCluster {
 public:
  static constexpr uint16_t kPool = 1;

  GroupTestCluster() {
    mgr_port_ = sim.Listen(sim::SimRole::kMgr);
    oss_port_ = sim.Listen(sim::SimRole::kOss);
    state.Install(sim);
    groups.Install(sim);
    figures.Install(sim);
    master = std::make_shared<Node>(node_env, "mgr1", 1, 0, mgr_port_, NicAddressList{Loopback()}, nullptr);
    master->is_master = true;
    mgr.AddNode(master);
    desc.nodes.push_back(sim::SimNodeDesc{4, 1, "mgr1", mgr_port_, ""});
  }
  ~GroupTestCluster() { sim.Stop(); }

  // A storage node of server `name` serving `osds`, all in `pool` (0: in
  // none), each `size` bytes; its NIC has address `ip` (127.0.0.1: the
  // stand-in's storage role answers it). Call Commit afterwards.
  void AddNode(const std::string& name, uint32_t id, const std::vector<uint16_t>& osds, uint16_t pool = kPool,
               int64_t size = 1000, NicAddressList nics = {Loopback()}) {
    auto node = std::make_shared<Node>(node_env, name, id, 0, oss_port_, nics, nullptr);
    storage.AddNode(node);
    desc.nodes.push_back(sim::SimNodeDesc{2, id, name, oss_port_, ""});
    for (uint16_t osd : osds) {
      desc.osds.push_back(sim::SimOsdDesc{osd, id, 0, 0});
      desc.osd_sizes.push_back(sim::SimOsdSize{osd, size, size / 2, 0, 0});
      if (pool != 0) pool_osds_[pool].emplace_back(osd, id);
    }
  }

  // Hands the description to the stand-in and the pools to the registry.
  void Commit() {
    state.Set(desc);
    PoolVector vec;
    for (const auto& [id, osds] : pool_osds_) {
      auto pool = std::make_shared<Pool>(id, "pool" + std::to_string(id));
      for (const auto& [osd, node] : osds) pool->AddOsd(osd, node);
      vec.push_back(pool);
    }
    pools.SyncFromVector(vec);
  }

  // A metadata node of its own server; `root` makes it the root node.
  void AddMetaNode(const std::string& name, uint32_t id, bool root = false) {
    meta.AddNode(std::make_shared<Node>(node_env, name, id, 0, mgr_port_, NicAddressList{Loopback()}, nullptr));
    if (root) meta.SetRootNodeID(id, true, false);
    desc.nodes.push_back(sim::SimNodeDesc{1, id, name, mgr_port_, ""});
  }

  // With `sizes_in_process` every OSD answers 1000 bytes without a request.
  GroupCreatorEnv Env(bool sizes_in_process) {
    GroupCreatorEnv env;
    env.console = &console;
    if (sizes_in_process) {
      env.osd_size = [](Node&, uint16_t, int64_t* size) {
        *size = 1000;
        return LormErr_OK;
      };
    }
    return env;
  }

  // Fills a creator's maps from the description's mapping.
  template <typename Creator>
  void Fill(Creator& creator) const {
    std::vector<uint16_t> osd_ids;
    std::vector<uint32_t> node_ids;
    for (const sim::SimOsdDesc& osd : desc.osds) {
      osd_ids.push_back(osd.osd_id);
      node_ids.push_back(osd.node_id);
    }
    creator.SyncOsdsFromLists(osd_ids, node_ids);
  }

  // An EC creator over the stores.
  std::unique_ptr<ECGroupCreator> Creator(bool force = false, bool preview = false, bool sizes_in_process = false) {
    auto creator = std::make_unique<ECGroupCreator>(force, preview, &mgr, &storage, &pools, Env(sizes_in_process));
    Fill(*creator);
    return creator;
  }

  // A mirror creator over the storage OSDs.
  std::unique_ptr<MirrorGroupCreator> Mirror(bool force = false, bool preview = false, bool sizes_in_process = false) {
    auto creator = std::make_unique<MirrorGroupCreator>(force, preview, &mgr, &meta, &pools, Env(sizes_in_process));
    creator->SetNodes(NODETYPE_Storage, &storage);
    Fill(*creator);
    return creator;
  }

  // A mirror creator over the metadata nodes, each standing for itself;
  // sizes are answered in-process.
  std::unique_ptr<MirrorGroupCreator> MetaMirror(bool force = false) {
    auto creator = std::make_unique<MirrorGroupCreator>(force, false, &mgr, &meta, &pools, Env(true));
    creator->SetNodes(NODETYPE_Meta, &meta);
    for (const sim::SimNodeDesc& node : desc.nodes) {
      if (node.type == 1) creator->MapOsd(static_cast<uint16_t>(node.id), node.id);
    }
    return creator;
  }

  std::unique_ptr<StandbyGroupCreator> Standby(bool force = false, bool preview = false, bool unique_ids = false) {
    auto creator =
        std::make_unique<StandbyGroupCreator>(force, preview, unique_ids, &mgr, &pools, &storage, Env(false));
    Fill(*creator);
    return creator;
  }

  size_t SetGroupRequests() const { return sim.Requests(1212).size(); }

  // The mirror groups of `type` (or, for NODETYPE_Invalid, the standby
  // groups) as the next download from the stand-in reports them.
  OsdGroupMap Download(NodeType type) const {
    std::list<uint16_t> ids, masters, seconds;
    const bool fetched = type == NODETYPE_Invalid
                             ? NodesTk::FetchStandby(*master, &ids, &masters, &seconds, false)
                             : NodesTk::FetchGroups(*master, type, &ids, &masters, &seconds, false);
    EXPECT_TRUE(fetched);
    OsdGroupMap groups;
    auto master_id = masters.begin();
    auto second_id = seconds.begin();
    for (uint16_t id : ids) groups[id] = OsdGroup{*master_id++, *second_id++};
    return groups;
  }

  LoopbackNodeEnv node_env;
  sim::ClusterSim sim;
  sim::SimClusterState state;
  sim::SimGroupStore groups{state};
  sim::SimOsdFigures figures{state};
  sim::SimClusterDesc desc;
  NodeStoreServers mgr{NODETYPE_Mgmt, node_env};
  NodeStoreServers storage{NODETYPE_Storage, node_env};
  NodeStoreServers meta{NODETYPE_Meta, node_env};
  PoolStore pools{nullptr, nullptr, nullptr, nullptr, true};
  std::shared_ptr<Node> master;
  RecordingConsole console;

 private:
  uint16_t mgr_port_ = 0;
  uint16_t oss_port_ = 0;
  std::map<uint16_t, std::vector<std::pair<uint16_t, uint32_t>>> pool_osds_;
};

}  // namespace grouptest
