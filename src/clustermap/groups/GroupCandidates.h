// GroupCandidates: the OSD maps of one group-creation request -- the full
// mapping (OSD id -> node id) and the candidates, the OSDs still free for new
// groups, which only shrink -- and what every group creator asks of them:
// the next free OSD from the server with the most free OSDs, a server's
// master-balancing address, and whether all OSDs have one size.
//
// A server is, for the search, the set of nodes of the node store that share
// one string id; for master balancing, the IPv4 address of a node's first
// IPv4 NIC (0 without one, or for a node the store does not hold).
//
// Ownership: owns both maps (built without an etcd client, nothing attached)
// and the candidates' index; borrows the pool registry, which outlives it.
//
// Threading: used by one thread, its creator's. The maps lock inside each of
// their own operations; the node stores and the pool registry are only read,
// each call taking their own locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "clustermap/OsdMapper.h"
#include "clustermap/groups/FreeOsdIndex.h"
#include "common/toolkit/LogTopic.h"

class NodeStoreServers;
class PoolStore;
struct GroupCreatorEnv;

class GroupCandidates {
 public:
  // `pools` may be null: no OSD is then in any pool.
  explicit GroupCandidates(PoolStore* pools) : pools_(pools) {}
  GroupCandidates(const GroupCandidates&) = delete;
  GroupCandidates& operator=(const GroupCandidates&) = delete;

  // Fills both maps from one downloaded mapping (parallel lists).
  void SyncOsdsFromLists(const std::vector<uint16_t>& osd_ids, const std::vector<uint32_t>& node_ids);
  // Adds one OSD to both maps (a metadata node stands for itself).
  void MapOsd(uint16_t osd_id, uint32_t node_id);
  const OsdMapper& osd_map() const { return osd_map_; }
  const OsdMapper& candidates() const { return candidates_; }

  // Takes `osd_id` out of the candidates; false when it was not one.
  bool Take(uint16_t osd_id);
  // The pools are read again at the next search: a pass starts from the
  // registry as it is then.
  void Refresh() { stale_ = true; }

  // The lowest free OSD (in `pool_id` unless PoolStore::INVALID_POOL_ID) of
  // the server of `nodes` with the most free OSDs -- a tie keeps the server
  // of the lower node id -- skipping the servers of the nodes in `ignore`
  // (ids the store does not hold skip nothing). The OSD is taken out of the
  // candidates; 0 when there is none. With `trace`, each ignored id looked
  // at is logged there at DBG.
  uint16_t FindNextOsd(NodeStoreServers* nodes, const std::vector<uint32_t>& ignore, uint16_t pool_id,
                       std::optional<LogTopic> trace = std::nullopt);

  // The master-balancing address of node `node_id` of `nodes`.
  static uint32_t ServerAddress(NodeStoreServers* nodes, uint32_t node_id);

  // Asks each OSD of the full map for its size, node by node of `nodes` in
  // ascending id: false at the first failed request (reported on the
  // console and logged at FATAL on `topic`) or the first size that differs
  // from the nonzero sizes before it (the console warning, and `differs_log`
  // at WARN on `topic`). True when all agree, or there is nothing to ask.
  bool CheckSizeOfOsds(NodeStoreServers* nodes, const GroupCreatorEnv& env, LogTopic topic,
                       std::string_view differs_log) const;

 private:
  PoolStore* const pools_;

  OsdMapper osd_map_;
  OsdMapper candidates_;
  // The candidates by node and pool; rebuilt when the candidates or the
  // pools may have changed behind it.
  FreeOsdIndex free_;
  bool stale_ = true;
};
