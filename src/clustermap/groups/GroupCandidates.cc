/*
 * Tracks which OSDs a group pass may still use and picks the next one. Both maps are filled
 * together, but Take shrinks only the candidates, so the full map can still name the node of an
 * OSD already handed out. Searches read an index in place of the candidate map: filling calls and
 * Refresh mark it stale for the next search to rebuild, while Take updates map and index in step.
 * The size check walks the full map and so includes OSDs that are already in groups.
 */
#include "clustermap/groups/GroupCandidates.h"

#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "clustermap/groups/GroupCreatorEnv.h"
#include "clustermap/groups/GroupLog.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {
const char* const kSizeDiffers =
    "[WARNING] Osd size differs. Automatic mode does not take this into account. It is recommended that all storage "
    "osds have the same size when using automatic mode.";
}  // namespace

void GroupCandidates::SyncOsdsFromLists(const std::vector<uint16_t>& osd_ids, const std::vector<uint32_t>& node_ids) {
  osd_map_.SyncOsdsFromLists(osd_ids, node_ids);
  candidates_.SyncOsdsFromLists(osd_ids, node_ids);
  stale_ = true;
}

void GroupCandidates::MapOsd(uint16_t osd_id, uint32_t node_id) {
  // Nothing is attached to either map, so mapping cannot be refused.
  (void)osd_map_.MapOsd(osd_id, node_id, 0);
  (void)candidates_.MapOsd(osd_id, node_id, 0);
  stale_ = true;
}

bool GroupCandidates::Take(uint16_t osd_id) {
  const bool was = candidates_.UnmapOsd(osd_id);
  // A stale index can be left alone, since the next search rebuilds it from the map that has just
  // shrunk.
  if (!stale_) free_.Remove(osd_id);
  return was;
}

uint16_t GroupCandidates::FindNextOsd(NodeStoreServers* nodes, const std::vector<uint32_t>& ignore, uint16_t pool_id,
                                      std::optional<LogTopic> trace) {
  if (!nodes) return 0;
  if (stale_) {
    free_.Build(candidates_, pools_);
    stale_ = false;
  }
  std::vector<NodeRef> all;
  std::unordered_map<std::string, std::vector<uint32_t>> servers;
  for (auto node = nodes->RefFirstNode(); node; node = nodes->RefNextNode(node)) {
    servers[node->name].push_back(node->num_id);
    all.push_back(node);
  }
  // Names are looked up once, before the node loop. An id the store does not hold still gets an
  // empty entry, which keeps this list in step with `ignore`.
  std::vector<std::optional<std::string>> ignored_names;
  for (uint32_t id : ignore) {
    NodeRef node = nodes->RefNode(id);
    ignored_names.push_back(node ? std::optional<std::string>(node->name) : std::nullopt);
  }

  size_t best = 0;
  uint16_t result = 0;
  // Every node of one server gives the same count: each server is counted once.
  std::unordered_map<std::string, std::pair<size_t, uint16_t>> counted;
  for (const NodeRef& node : all) {
    bool skip = false;
    for (size_t i = 0; i < ignore.size() && !skip; ++i) {
      if (trace) GROUP_LOG(*trace, Log_DBG, __func__, "ignore_id={}", ignore[i]);
      skip = ignored_names[i] && *ignored_names[i] == node->name;
    }
    if (skip) continue;
    auto [entry, fresh] = counted.try_emplace(node->name, 0, 0);
    if (fresh) {
      // Sums over all nodes of the server. If nodes 1 and 4 share a name and have 2 and 3 free
      // OSDs, the lowest being 12 and 7, the server counts 5 and offers OSD 7; it beats a single
      // node with 4.
      for (uint32_t id : servers[node->name]) {
        size_t count = free_.Count(id, pool_id);
        uint16_t lowest = free_.Lowest(id, pool_id);
        entry->second.first += count;
        // The count test matters because Lowest returns 0 for a node with nothing free, which
        // would otherwise pass for the smallest id.
        if (count > 0 && (entry->second.second == 0 || lowest < entry->second.second)) entry->second.second = lowest;
      }
    }
    if (entry->second.first > best) {
      best = entry->second.first;
      result = entry->second.second;
    }
  }
  if (result != 0) Take(result);
  return result;
}

uint32_t GroupCandidates::ServerAddress(NodeStoreServers* nodes, uint32_t node_id) {
  NodeRef node = nodes ? nodes->RefNode(node_id) : nullptr;
  if (!node || !node->conn_pool()) return 0;
  for (const NicAddress& nic : node->conn_pool()->nic_list()) {
    if (nic.ip.type == IPADDR_IPV4) return nic.ip.InAddr();
  }
  return 0;
}

bool GroupCandidates::CheckSizeOfOsds(NodeStoreServers* nodes, const GroupCreatorEnv& env, LogTopic topic,
                                      std::string_view differs_log) const {
  if (!nodes) return true;
  std::map<uint16_t, uint32_t> mapping;
  osd_map_.GetMapping(mapping);
  // OSDs whose node is not in the store are never asked, because the loop below goes by the
  // store's nodes.
  std::unordered_map<uint32_t, std::vector<uint16_t>> by_node;
  for (const auto& [osd, node] : mapping) by_node[node].push_back(osd);

  // Zeros are passed over only until a reference is set: sizes 0, 100, 100 agree, while 100, 0
  // counts as a difference.
  int64_t reference = 0;
  for (auto node = nodes->RefFirstNode(); node; node = nodes->RefNextNode(node)) {
    auto osds = by_node.find(node->num_id);
    if (osds == by_node.end()) continue;
    for (uint16_t osd : osds->second) {
      int64_t size = 0;
      LormErr err = env.OsdSize(*node, osd, &size);
      if (err != LormErr_OK) {
        env.Console().Err("An error occurred when connecting to server: " + node->ToStr() +
                          " Error: " + LormErrToStr(err));
        GROUP_LOG(topic, Log_FATAL, __func__, "An error occurred when connecting to server. node={}, err={}",
                  node->ToStr(), LormErrToStr(err));
        return false;
      }
      // Sizes of 0 say nothing; every later size must match the first other.
      if (reference == 0) {
        reference = size;
      } else if (size != reference) {
        env.Console().Out(kSizeDiffers);
        GROUP_LOG(topic, Log_WARN, __func__, "{}", differs_log);
        return false;
      }
    }
  }
  return true;
}
