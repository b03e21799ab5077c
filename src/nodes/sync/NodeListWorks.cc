/*
 * Downloads one kind of node list from the master per Process call, merges it into that kind's
 * store and logs how many nodes came and went. The two server kinds go on from there in a fixed
 * order: states and groups are applied, up marks are worked out from the stores just updated, and
 * information requests for the added nodes are queued last. Storage nodes need the OSD mapping
 * between states and marks, while clients stop after the merge. The works keep no state of their
 * own between steps beyond locals; everything lasting sits in the targets.
 */
#include "nodes/sync/NodeListWorks.h"

#include <list>
#include <map>
#include <vector>

#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "common/toolkit/Log.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/GetNodeInfoWork.h"
#include "nodes/sync/NodeStoreClients.h"
#include "nodes/sync/NodesTk.h"
#include "nodes/sync/UpMarks.h"

namespace {

void LogChanges(const std::list<uint32_t>& added, const std::list<uint32_t>& removed, NodeType type) {
  if (!added.empty()) {
    LOG(STATES, INFO, "Nodes added. added_node_count={}, node_type={}", added.size(), NodeTypeToStr(type));
  }
  if (!removed.empty()) {
    LOG(STATES, INFO, "Nodes removed. removed_node_count={}, node_type={}", removed.size(), NodeTypeToStr(type));
  }
}

// Gives each added id a work of its own and hands it over to the queue. Without a queue hook
// nothing is created, and the refresh still counts as done.
void QueueNodeInfo(const std::list<uint32_t>& added, NodeType type, const RefreshTargets& targets) {
  if (!targets.queue) return;
  for (uint32_t id : added) targets.queue(std::make_unique<GetNodeInfoWork>(id, type, targets));
}

// The state and group lists of one download, as the state store takes them.
struct StateLists {
  // Two sets of parallel lists: entry i of groups, masters and slaves describes one group, and
  // entry i of ids, reach and consistency describes one OSD or node.
  std::list<uint16_t> groups, masters, slaves, ids;
  std::list<uint8_t> reach, consistency;

  // On false all six lists are still empty, because the download hands them over only after its
  // length checks.
  bool Fetch(Node& master, NodeType type) {
    return NodesTk::FetchSvrStatesAndGroupInfos(master, type, &groups, &masters, &slaves, &ids, &reach,
                                                &consistency, false, nullptr);
  }
  // Copies the lists into the containers the store takes, so the object can still be read
  // afterwards; the metadata refresh needs ids again for its up marks. What the store puts into
  // switched is not used here.
  void Apply(OsdStateStore& states, MirrorMapper& mirror) const {
    std::vector<uint16_t> switched;
    states.SyncSvrStatesAndGroupInfosByLists(mirror, {ids.begin(), ids.end()}, {reach.begin(), reach.end()},
                                             {consistency.begin(), consistency.end()},
                                             {groups.begin(), groups.end()}, {masters.begin(), masters.end()},
                                             {slaves.begin(), slaves.end()}, 0, switched, false, true, {});
  }
};

// The returned look-up refers to the store instead of copying it, so it must not outlive it. An id
// the store does not hold gives nullopt, which keeps "unknown" apart from every real reach state.
synctk::ReachLookup ReachOf(const OsdStateStore& states) {
  return [&states](uint16_t id) -> std::optional<OsdReachState> {
    auto info = states.GetStateInfo(id);
    if (!info) return std::nullopt;
    return info->state.reach_state;
  };
}

}  // namespace

void GetMetaNodesWork::Process(char*, unsigned, char*, unsigned) {
  LOG(STATES, DBG, "GetMetaNodesWork process");
  std::vector<std::shared_ptr<Node>> nodes;
  uint32_t root_id = 0;
  bool root_mirrored = false;
  if (NodesTk::FetchNodes(*master_, NODETYPE_Meta, nodes, false, &root_id, &root_mirrored) != LormErr_OK) {
    LOG(STATES, WARN, "Failed download mds list from mgr daemon");
    return;
  }
  std::list<uint32_t> added, removed;
  targets_.meta_nodes->SyncNodes(nodes, &added, &removed, true, nullptr);
  // The root comes from the same answer as the list and is set once that list has been merged.
  targets_.meta_nodes->SetRootNodeID(root_id, false, root_mirrored);
  LogChanges(added, removed, NODETYPE_Meta);

  StateLists lists;
  if (!lists.Fetch(*master_, NODETYPE_Meta)) {
    LOG(STATES, WARN, "Failed to download osd states and mirror groups from management daemon");
    return;
  }
  lists.Apply(*targets_.meta_states, *targets_.meta_mirror);
  if (targets_.mark_up) {
    // The look-up reads the store, not the downloaded lists, so this has to come after Apply to
    // see this run's states.
    for (auto [id, up] : synctk::MetaUpMarks({lists.ids.begin(), lists.ids.end()}, ReachOf(*targets_.meta_states))) {
      targets_.mark_up(NODETYPE_Meta, id, up);
    }
  }
  QueueNodeInfo(added, NODETYPE_Meta, targets_);
}

void GetStorageNodesWork::Process(char*, unsigned, char*, unsigned) {
  LOG(STATES, DBG, "GetStorageNodesWork process");
  std::vector<std::shared_ptr<Node>> nodes;
  if (NodesTk::FetchNodes(*master_, NODETYPE_Storage, nodes, false, nullptr, nullptr) != LormErr_OK) {
    LOG(STATES, WARN, "Failed to download oss server list from mgr daemon");
    return;
  }
  // Taken from the answer and not from the store, so the up marks below are worked out for the
  // nodes the master listed in this run.
  std::vector<uint32_t> listed;
  for (const auto& node : nodes) listed.push_back(node->num_id);
  std::list<uint32_t> added, removed;
  targets_.storage_nodes->SyncNodes(nodes, &added, &removed, true, nullptr);
  LogChanges(added, removed, NODETYPE_Storage);

  StateLists lists;
  if (!lists.Fetch(*master_, NODETYPE_Storage)) {
    LOG(STATES, WARN, "Failed to download osd states and mirror groups from mgr daemon");
    return;
  }
  lists.Apply(*targets_.osd_states, *targets_.storage_mirror);

  std::list<uint16_t> osd_ids;
  std::list<uint32_t> node_ids;
  if (!NodesTk::FetchOsdMappings(*master_, &osd_ids, &node_ids, false)) {
    LOG(STATES, WARN, "Failed to download osd mapping from mgr daemon");
    return;
  }
  targets_.osd_mapper->SyncOsdsFromLists({osd_ids.begin(), osd_ids.end()}, {node_ids.begin(), node_ids.end()});
  if (targets_.mark_up) {
    std::map<uint16_t, uint32_t> mapping;
    // The mapping is read back from the mapper after the sync, so the marks follow what the mapper
    // holds now.
    targets_.osd_mapper->GetMapping(mapping);
    for (auto [id, up] : synctk::StorageUpMarks(listed, mapping, ReachOf(*targets_.osd_states))) {
      targets_.mark_up(NODETYPE_Storage, id, up);
    }
  }
  QueueNodeInfo(added, NODETYPE_Storage, targets_);
}

void GetClientNodesWork::Process(char*, unsigned, char*, unsigned) {
  LOG(STATES, DBG, "GetClientNodesWork process");
  std::vector<std::shared_ptr<Node>> nodes;
  // NICs are requested (no_nics is false) because the client store compares sender addresses with
  // them. An error has to return before SyncNodes: that call deletes every client missing from its
  // list, so a partly collected list would drop clients that still exist.
  if (NodesTk::FetchClientNodesOffset(*master_, false, nodes, false, true, true) != LormErr_OK) {
    LOG(STATES, WARN, "Failed to download client list from mgr daemon");
    return;
  }
  std::list<uint32_t> added, removed;
  targets_.client_nodes->SyncNodes(nodes, &added, &removed, true, nullptr);
  LogChanges(added, removed, NODETYPE_Client);
}
