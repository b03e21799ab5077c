// EntryApiCluster: the entry services end to end in one process: the API
// server of ApiTestServer (over gRPC on loopback) whose works run against
// the stand-in cluster of NamespaceCluster, with the map holders the works
// refresh from its master (the OSD mapping, EC groups and pools through the
// real cluster-map refresh), a storage store that keeps up marks, and a
// process identity whose ids a test sets. The stand-in also answers the
// inode dump (SimInodeDump).
//
// Threading: set up on the test's thread; the API's workers and the
// stand-in run on their own. Members are destroyed in reverse order, so the
// API server and its workers stop before the stores they use.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "api/ApiTestServer.h"
#include "cluster-sim/SimInodeDump.h"
#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "namespace/NamespaceCluster.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/sync/CommonMapRefresh.h"

namespace entrytest {

class EntryApiCluster {
 public:
  EntryApiCluster() {
    dumps.Install(c.cluster);
    mds_port = c.AddMds(1);
    // A storage server with OSDs 1 to 4, online, in pool 1.
    const uint16_t oss_port = c.cluster.ListenAsServer(sim::SimRole::kOss, 7);
    c.desc.nodes.push_back(synctest::Desc(2, 7, "oss7", oss_port));
    (void)storage.AddNode(nstest::ServerNode(c.node_env, NODETYPE_Storage, 7, oss_port));
    for (uint16_t osd : {1, 2, 3, 4}) {
      c.desc.osds.push_back({osd, 7, 0, 0});
      (void)c.osd_mapper.MapOsd(osd, 7, 1);
    }
    c.desc.pools.push_back({1, "default", {1, 2, 3, 4}, {}, {}});
    Ec(1, 4, 2);

    api.works = c.Env();
    WorkEnv& env = api.works;
    env.storage_nodes = &storage;
    env.osd_states = &osd_states;
    env.osd_mirror = &osd_mirror;
    env.standby_mapper = &standby;
    env.ec_mapper = &ec;
    env.pool_store = &pools;
    env.init_common = [this] {
      synctk::CommonMapTargets targets{&c.osd_mapper, &standby, &ec, &pools};
      synctk::InitCommon(targets, [this] { return c.masters.master; });
    };
    env.identity.effective_uid = [this] { return static_cast<uid_t>(effective_uid.load()); };
    env.identity.effective_gid = [this] { return static_cast<gid_t>(effective_uid.load()); };
    env.identity.real_uid = [this] { return static_cast<uid_t>(real_uid.load()); };
  }

  // Adds (or replaces) EC group `id` over OSDs 1 to 4.
  void Ec(uint16_t id, uint16_t data, uint16_t parity) {
    for (size_t i = 0; i < c.desc.ec_group_ids.size(); ++i) {
      if (c.desc.ec_group_ids[i] != id) continue;
      c.desc.ec_groups[i] = ECGroup{data, parity, 1, {1, 2, 3, 4}};
      return;
    }
    c.desc.ec_group_ids.push_back(id);
    c.desc.ec_groups.push_back(ECGroup{data, parity, 1, {1, 2, 3, 4}});
  }

  // Publishes the description and refreshes the agent's map holders from
  // it, as the periodic refresh would.
  void Apply() {
    c.Apply();
    api.works.InitCommon();
  }

  // The ResMes of an answer (field 1 of every entry-service response).
  template <typename Response>
  static Response Parse(const ApiReply& reply) {
    EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
    return reply.As<Response>();
  }

  // Declared first: the stand-in and the agent's stores outlive the API.
  nstest::NamespaceCluster c;
  sim::SimInodeDump dumps{c.state, c.names};
  NodeStoreStorageEx storage{c.node_env};
  OsdStateStore osd_states{NODETYPE_Storage};
  MirrorMapper osd_mirror;
  StandbyMapper standby{&c.osd_mapper};
  ECMapper ec{&c.osd_mapper, nullptr};
  PoolStore pools{&osd_mirror, &ec, &standby, &c.osd_mapper, true};
  std::atomic<uint32_t> effective_uid{0};
  std::atomic<uint32_t> real_uid{0};
  uint16_t mds_port = 0;
  ApiTestServer api;
};

}  // namespace entrytest
