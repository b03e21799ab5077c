/*
 * Brings the environment's stores into line with what the master management node knows: servers,
 * clients, OSD mappings, states with their mirror groups, standby groups and pools. InitCommon
 * runs the downloads one after another against a single master reference, and the helpers serve
 * the steps needed for both metadata and storage. A failed step logs a warning and the next one
 * still runs, so a refresh can be partial; only a missing master ends it early. A null store is
 * skipped without a warning. The up marks are derived from stores filled earlier in the run, which
 * fixes their place in the order.
 */
#include "tiering/TieringMapRefresh.h"

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "common/config/ICommonConfig.h"
#include "common/toolkit/Log.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/NodeStoreStatsEx.h"
#include "nodes/sync/NodesTk.h"
#include "nodes/sync/UpMarks.h"

namespace tiering_map_refresh {
namespace {

// Bridges the lists the download calls fill and the vectors the stores take; the order of the
// elements is kept.
template <typename T>
std::vector<T> Vec(const std::list<T>& items) {
  return {items.begin(), items.end()};
}

// The returned lookup holds a reference to the store, so it must not outlive it. An id the store
// does not know gives nullopt, which keeps unknown apart from any real state.
synctk::ReachLookup ReachOf(const OsdStateStore& states) {
  return [&states](uint16_t id) -> std::optional<OsdReachState> {
    auto info = states.GetStateInfo(id);
    if (!info) return std::nullopt;
    return info->state.reach_state;
  };
}

// Downloads one kind of server into its store; false when the download
// failed.
bool RefreshServers(const WorkEnv& env, Node& master, NodeType type, NodeStoreServers* store) {
  std::vector<std::shared_ptr<Node>> nodes;
  uint32_t root_id = 0;
  bool root_mirrored = false;
  if (NodesTk::FetchNodes(master, type, nodes, false, &root_id, &root_mirrored) != LormErr_OK) return false;
  // The nodes are adjusted while they are still only in this vector, before the store makes them
  // visible to its other users.
  if (env.local_node) NodesTk::ApplyLocalNicCapsToList(*env.local_node, nodes);
  // A missing store is not a failed download, so the caller logs no warning for it.
  if (!store) return true;
  NodesTk::MoveNodesFromListToStore(nodes, store);
  store->SetRootNodeID(root_id, false, root_mirrored);
  return true;
}

// The states and mirror groups of one node type into `states` and `mirror`;
// the listed ids into `ids`. False when the download failed.
bool RefreshStates(const WorkEnv& env, Node& master, NodeType type, OsdStateStore* states, MirrorMapper* mirror,
                   std::vector<uint16_t>& ids) {
  std::list<uint16_t> groups, masters, slaves, listed;
  std::list<uint8_t> reach, consistency;
  if (!NodesTk::FetchSvrStatesAndGroupInfos(master, type, &groups, &masters, &slaves, &listed, &reach, &consistency,
                                            false, nullptr))
    return false;
  // The ids are set before the store test, so the caller gets them even without stores; after a
  // failed download they stay as the caller passed them.
  ids = Vec(listed);
  if (!states || !mirror) return true;
  std::vector<uint16_t> switched;
  // States and mirror groups are handed over in one call, so both stores are updated from the same
  // download.
  states->SyncSvrStatesAndGroupInfosByLists(*mirror, ids, Vec(reach), Vec(consistency), Vec(groups), Vec(masters),
                                            Vec(slaves), env.local_node_id, switched, true, true, {});
  return true;
}

}  // namespace
}  // namespace tiering_map_refresh

// Nothing is returned: a caller learns of failed steps only from the log.
void TieringMapRefresh::InitCommon(const WorkEnv& env) {
  if (env.config && env.config->ClusterAddr().empty()) LOG(GENERAL, WARN, "Mgr not configured");
  // The bounded master lookup waits for the management nodes' heartbeats
  // itself while none is known.
  NodeRef master = env.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to comm with mgr");
    return;
  }
  if (!tiering_map_refresh::RefreshServers(env, *master, NODETYPE_Meta, env.meta_nodes))
    LOG(GENERAL, WARN, "Failed to download mds, please recheck network connectivity to mgr");
  if (!tiering_map_refresh::RefreshServers(env, *master, NODETYPE_Storage, env.storage_nodes))
    LOG(GENERAL, WARN, "Failed to download oss");

  // Clients have a download call of their own and no root node, hence the separate step instead of
  // RefreshServers.
  std::vector<std::shared_ptr<Node>> clients;
  if (NodesTk::FetchClientNodesOffset(*master, false, clients, false, false, false) != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to download clients node");
  } else if (env.client_nodes) {
    if (env.local_node) NodesTk::ApplyLocalNicCapsToList(*env.local_node, clients);
    NodesTk::MoveNodesFromListToStore(clients, env.client_nodes);
  }

  std::list<uint16_t> osd_ids;
  std::list<uint32_t> node_ids;
  if (!NodesTk::FetchOsdMappings(*master, &osd_ids, &node_ids, false)) {
    LOG(GENERAL, WARN, "Failed to download osd mappings");
  } else if (env.osd_mapper) {
    // This has to come before the storage up marks, which read the mapping back from osd_mapper.
    env.osd_mapper->SyncOsdsFromLists(tiering_map_refresh::Vec(osd_ids), tiering_map_refresh::Vec(node_ids));
  }

  std::vector<uint16_t> osds;
  if (!tiering_map_refresh::RefreshStates(env, *master, NODETYPE_Storage, env.osd_states, env.osd_mirror, osds))
    LOG(GENERAL, WARN,
        "Failed to download oss mirror groups and osd states, please recheck network connectivity to mgr");
  // A storage node is up while one of its OSDs is not down.
  if (env.storage_nodes && env.osd_mapper && env.osd_states && env.storage_stats) {
    std::vector<uint32_t> storage_ids;
    for (const NodeRef& node : env.storage_nodes->RefAllNodes()) storage_ids.push_back(node->num_id);
    std::map<uint16_t, uint32_t> mapping;
    // The mapping runs from OSD id to node id: OSDs 101 and 102 on node 7 give two entries, both
    // with the value 7, and together they decide the one mark of node 7.
    env.osd_mapper->GetMapping(mapping);
    for (auto [id, up] : synctk::StorageUpMarks(storage_ids, mapping, tiering_map_refresh::ReachOf(*env.osd_states)))
      env.storage_stats->SetNodeIsUp(id, up);
  }

  // Unlike the storage ids, these are used below: they name the metadata nodes to mark. The list
  // stays empty when the download fails.
  std::vector<uint16_t> metas;
  if (!tiering_map_refresh::RefreshStates(env, *master, NODETYPE_Meta, env.meta_states, env.meta_mirror, metas))
    LOG(GENERAL, WARN,
        "Failed to download mds mirror groups and osd states, please recheck network connectivity to mgr");
  if (env.meta_states && env.meta_stats) {
    // No mapping is needed here, since the listed ids serve directly as node ids for the marks.
    for (auto [id, up] : synctk::MetaUpMarks(metas, tiering_map_refresh::ReachOf(*env.meta_states)))
      env.meta_stats->SetNodeIsUp(id, up);
  }

  std::list<uint16_t> groups, masters, standbys;
  if (!NodesTk::FetchStandby(*master, &groups, &masters, &standbys, false)) {
    LOG(GENERAL, WARN, "Failed to download oss standby groups, please recheck network connectivity to mgr");
  } else if (env.standby_mapper) {
    env.standby_mapper->SyncGroupsFromLists(tiering_map_refresh::Vec(groups), tiering_map_refresh::Vec(masters),
                                            tiering_map_refresh::Vec(standbys));
  }

  PoolVector pools;
  if (!NodesTk::FetchPool(*master, pools, false)) {
    LOG(GENERAL, WARN, "Failed to download pool");
  } else if (env.pool_store) {
    // The pools are replaced or merged from a complete download only; a failed one leaves the
    // store untouched.
    env.pool_store->SyncFromVector(pools);
  }
}
