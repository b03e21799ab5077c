// MirrorGroupCreator: forms mirror groups -- a master and a slave -- of
// storage OSDs (node type 2) or of metadata nodes (node type 1, each node
// standing for itself), and stores them, one SetMirrorGroupMsg each, at the
// master management server (PairGroupCreator holds what it shares with
// standby groups).
//
// Storage passes keep each pair inside its master's pool; passes and manual
// groups of metadata nodes make the root metadata node a master. A pass asks
// every OSD for its size first and warns when they differ.
//
// Use: build it, SetNodes, fill both OSD maps (SyncOsdsFromLists for
// storage OSDs, MapOsd(id, id) per metadata node), take out the existing
// groups (RmOsdsFromExistingGroups), then GenerateGroups and CreateGroups;
// or AddGroup for one named pair.
//
// Ownership and threading: as PairGroupCreator.
#pragma once

#include <cstdint>
#include <vector>

#include "clustermap/groups/PairGroupCreator.h"

class MirrorGroupCreator : public PairGroupCreator {
 public:
  // `mgr_nodes`: its first node is the master management server (null:
  // nothing can be stored). `meta_nodes`: names the root metadata node (may
  // be null). `pools`: null puts no OSD in a pool. Node type 0 and no node
  // store until SetNodes.
  MirrorGroupCreator(bool force, bool preview, NodeStoreServers* mgr_nodes, NodeStoreServers* meta_nodes,
                     PoolStore* pools, GroupCreatorEnv env = {});

  // The node type paired (1 or 2) and the store of its nodes, which
  // outlives the creator; for metadata nodes the metadata-node store.
  void SetNodes(NodeType node_type, NodeStoreServers* nodes) { PairGroupCreator::SetNodes(node_type, nodes); }

  // Takes both members of every existing group (parallel lists) out of the
  // candidates; false when one of them was not a candidate.
  bool RmOsdsFromExistingGroups(const std::vector<uint16_t>& masters, const std::vector<uint16_t>& slaves) {
    return RmPairsFromCandidates(masters, slaves);
  }

  // Asks each OSD of the full map for its size, node by node in ascending
  // id: false (and the console and log texts) at the first failed request
  // or the first size that differs from the nonzero sizes before it.
  bool CheckSizeOfOsds() const { return CheckSizes(); }

  // Of `*master` and `*slave`, the member whose server has had fewer
  // masters in `counts` becomes the master (a tie keeps the order), counted
  // there; servers are told apart by address with `by_address`, else by
  // node id.
  void ChooseMasterOsd(MasterCounts& counts, uint16_t* master, uint16_t* slave, bool by_address) const {
    ChooseMaster(counts, master, slave, by_address);
  }

  // One automatic pass (PairGroupCreator::GeneratePairs).
  [[nodiscard]] LormErr GenerateGroups(std::vector<uint16_t>& new_ids, std::vector<OsdGroup>& new_groups,
                                       const std::vector<uint16_t>& existing_ids) {
    return GeneratePairs(new_ids, new_groups, existing_ids);
  }

  // Stores a pass's groups (PairGroupCreator::CreatePairs).
  [[nodiscard]] bool CreateGroups(LormErr result, const std::vector<uint16_t>& ids,
                                  const std::vector<OsdGroup>& groups) {
    return CreatePairs(result, ids, groups);
  }
};
