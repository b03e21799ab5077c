// StandbyGroupCreator: forms standby groups of storage OSDs -- a master and
// its standby -- and stores them, one SetStandbyGroupMsg each, at the master
// management server (PairGroupCreator holds what it shares with mirror
// groups). Every pair stays inside its master's pool; a pass asks no OSD
// sizes. With the unique-id flag, new group ids also differ from every
// mapped OSD id.
//
// Use: build it, fill both OSD maps (SyncOsdsFromLists), take out the
// existing standby groups (RmOsdsFromExistingStandby), then
// GenerateStandbys and CreateStandbys; or AddGroup for one named pair.
//
// Ownership and threading: as PairGroupCreator.
#pragma once

#include <cstdint>
#include <vector>

#include "clustermap/groups/PairGroupCreator.h"

class StandbyGroupCreator : public PairGroupCreator {
 public:
  // `mgr_nodes`: its first node is the master management server (null:
  // nothing can be stored). `pools`: null puts no OSD in a pool.
  // `storage_nodes`: the storage nodes whose OSDs are paired.
  StandbyGroupCreator(bool force, bool preview, bool unique_ids, NodeStoreServers* mgr_nodes, PoolStore* pools,
                      NodeStoreServers* storage_nodes, GroupCreatorEnv env = {});

  // Takes both members of every existing group (parallel lists) out of the
  // candidates; false when one of them was not a candidate.
  bool RmOsdsFromExistingStandby(const std::vector<uint16_t>& masters, const std::vector<uint16_t>& standbys) {
    return RmPairsFromCandidates(masters, standbys);
  }

  // Of `*master` and `*standby`, the member whose server address has had
  // fewer masters in `counts` becomes the master (a tie keeps the order),
  // counted there.
  void ChooseMasterOsd(MasterCounts& counts, uint16_t* master, uint16_t* standby) const {
    ChooseMaster(counts, master, standby, /*by_address=*/true);
  }

  // One automatic pass (PairGroupCreator::GeneratePairs).
  [[nodiscard]] LormErr GenerateStandbys(std::vector<uint16_t>& new_ids, std::vector<OsdGroup>& new_groups,
                                         const std::vector<uint16_t>& existing_ids) {
    return GeneratePairs(new_ids, new_groups, existing_ids);
  }

  // Stores a pass's groups (PairGroupCreator::CreatePairs).
  [[nodiscard]] bool CreateStandbys(LormErr result, const std::vector<uint16_t>& ids,
                                    const std::vector<OsdGroup>& groups) {
    return CreatePairs(result, ids, groups);
  }
};
