/*
 * Keeps the same free OSDs in two views, node to OSD sets and OSD to node, so that Remove goes
 * straight to the one node entry it must shrink while Count and Lowest read ready-made sets.
 */
#include "clustermap/groups/FreeOsdIndex.h"

#include "clustermap/OsdMapper.h"
#include "clustermap/PoolStore.h"

void FreeOsdIndex::Build(const OsdMapper& candidates, const PoolStore* pools) {
  nodes_.clear();
  node_of_.clear();
  std::map<uint16_t, uint32_t> mapping;
  candidates.GetMapping(mapping);
  for (const auto& [osd, node] : mapping) {
    nodes_[node].all.insert(osd);
    node_of_[osd] = node;
  }
  if (!pools) return;
  for (const auto& pool : pools->GetPoolAsVec()) {
    for (uint16_t osd : pool->osds()) {
      auto it = node_of_.find(osd);
      // Pool members that are not candidates are passed over, so each by_pool set stays a subset
      // of its node's `all`.
      if (it != node_of_.end()) nodes_[it->second].by_pool[pool->GetId()].insert(osd);
    }
  }
}

void FreeOsdIndex::Remove(uint16_t osd_id) {
  auto it = node_of_.find(osd_id);
  if (it == node_of_.end()) return;
  NodeFree& node = nodes_[it->second];
  node.all.erase(osd_id);
  // Emptied sets stay in place, which is why Lowest tests for an empty set as well as for null.
  for (auto& [pool, osds] : node.by_pool) osds.erase(osd_id);
  node_of_.erase(it);
}

const std::set<uint16_t>* FreeOsdIndex::Free(uint32_t node_id, uint16_t pool_id) const {
  auto node = nodes_.find(node_id);
  if (node == nodes_.end()) return nullptr;
  if (pool_id == PoolStore::INVALID_POOL_ID) return &node->second.all;
  auto pool = node->second.by_pool.find(pool_id);
  return pool == node->second.by_pool.end() ? nullptr : &pool->second;
}

size_t FreeOsdIndex::Count(uint32_t node_id, uint16_t pool_id) const {
  const std::set<uint16_t>* osds = Free(node_id, pool_id);
  return osds ? osds->size() : 0;
}

uint16_t FreeOsdIndex::Lowest(uint32_t node_id, uint16_t pool_id) const {
  const std::set<uint16_t>* osds = Free(node_id, pool_id);
  return osds && !osds->empty() ? *osds->begin() : 0;
}
