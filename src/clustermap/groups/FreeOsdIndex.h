// FreeOsdIndex: the OSDs still free for new groups during one group-creation
// pass, by the storage node that serves them and by pool, so that how many
// OSDs a node has free (in a pool, or in any) and which is the lowest is
// found without walking every candidate. It mirrors a creator's candidate
// map: the creator builds it from that map and removes from it what it
// removes from the map.
//
// Threading: not synchronised; it belongs to the creator's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

class OsdMapper;
class PoolStore;

class FreeOsdIndex {
 public:
  // Takes every OSD of `candidates` under its node, and under each pool of
  // `pools` (may be null) whose OSD set holds it.
  void Build(const OsdMapper& candidates, const PoolStore* pools);
  void Remove(uint16_t osd_id);

  // The free OSDs of `node_id` that belong to `pool_id`, or to any pool or
  // none for PoolStore::INVALID_POOL_ID; a pool the registry did not hold
  // has none.
  size_t Count(uint32_t node_id, uint16_t pool_id) const;
  // The lowest of them; 0 when there is none.
  uint16_t Lowest(uint32_t node_id, uint16_t pool_id) const;

 private:
  struct NodeFree {
    std::set<uint16_t> all;
    std::map<uint16_t, std::set<uint16_t>> by_pool;
  };
  const std::set<uint16_t>* Free(uint32_t node_id, uint16_t pool_id) const;

  std::unordered_map<uint32_t, NodeFree> nodes_;
  std::unordered_map<uint16_t, uint32_t> node_of_;
};
