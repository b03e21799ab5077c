// ECGroupCreator: forms erasure-code groups of storage OSDs and stores them,
// one SetECGroupMsg each, at the master management server.
//
// Automatic mode takes every storage OSD not yet in an EC group (the
// candidates), forms as many groups of data + parity OSDs as it can -- each
// inside one pool, its members on different storage servers as far as
// possible, the masters spread over the servers' addresses -- and stores
// them unless a warning forbids it (force flag) or the pass is a preview.
// Manual mode stores one group the caller names (AddGroup).
//
// A storage server is, for the member search, the set of storage nodes that
// share one string id; for master balancing, the IPv4 address of a node's
// first IPv4 NIC (0 without one).
//
// Console texts go to the environment's console, log lines to topic "ec".
//
// Ownership: owns its two OSD maps -- the full mapping and the candidates,
// which only shrink -- and the candidates' index. Borrows the node stores
// and the pool registry, which outlive it.
//
// Threading: one creator per request, used by one thread; it has no lock of
// its own. The borrowed stores are only read, each call taking their locks.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "clustermap/ECGroup.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/groups/FreeOsdIndex.h"
#include "clustermap/groups/GroupCreatorEnv.h"
#include "common/toolkit/LormErr.h"

class NodeStoreServers;
class PoolStore;

class ECGroupCreator {
 public:
  // Masters placed per server address during one pass.
  using MasterCounts = std::map<uint32_t, uint64_t>;

  ECGroupCreator(bool force, bool preview, NodeStoreServers* mgr_nodes, NodeStoreServers* storage_nodes,
                 PoolStore* pools, GroupCreatorEnv env = {});
  ECGroupCreator(const ECGroupCreator&) = delete;
  ECGroupCreator& operator=(const ECGroupCreator&) = delete;

  // `storage_nodes` must not be null; without `mgr_nodes` nothing can be
  // stored, without `pools` no group can be formed.

  // Fills both OSD maps from one downloaded mapping (parallel lists).
  void SyncOsdsFromLists(const std::vector<uint16_t>& osd_ids, const std::vector<uint32_t>& node_ids);
  const OsdMapper& osd_map() const { return osd_map_; }
  const OsdMapper& candidates() const { return candidates_; }

  // A free group id next to `ids` (duplicates and 0 allowed): the group id
  // rule over the set of those ids; 0 when every id is taken.
  static uint16_t GenerateID(const std::vector<uint16_t>& ids);

  // Takes every member of every group out of the candidates; false when one
  // of them was not a candidate (the others are still taken out).
  bool RmOsdsFromExistingECGroups(const std::vector<ECGroup>& groups);

  // Asks each OSD of the full map for its size, node by node in ascending
  // id: false (and the console and log texts) at the first failed request
  // or the first size that differs from the first nonzero one.
  bool CheckSizeOfOsds() const;

  // The lowest free OSD of the server with the most free OSDs (in `pool_id`
  // unless PoolStore::INVALID_POOL_ID), skipping servers of the nodes in
  // `ignore`; taken out of the candidates. 0 when there is none.
  uint16_t FindNextOsd(std::vector<uint32_t> ignore, uint16_t pool_id);

  // The first member whose server address holds the fewest masters in
  // `counts`, counted there. `members` must not be empty.
  void ChooseMasterOsd(MasterCounts& counts, const std::vector<uint16_t>& members, uint16_t* master) const;

  // One automatic pass: appends each new group and its id to the out lists,
  // in step. OK; InternalError when no group could be started (too few
  // candidates, a first member in no pool); InvalidArgument when warnings
  // were raised, or a count is below 1 (nothing done); NoSpaceLeft when no
  // group id is free (no group formed from then on).
  [[nodiscard]] LormErr GenerateECGroups(std::vector<uint16_t>& new_ids, std::vector<ECGroup>& new_groups,
                                         const std::vector<uint16_t>& existing_ids, int data_num, int parity_num);

  // Stores the generated groups in list order unless `result` forbids it (a
  // failure, or warnings without the force flag) or this is a preview.
  // False only when storing a group failed; the groups after it are not sent.
  [[nodiscard]] bool CreateECGroups(LormErr result, const std::vector<uint16_t>& ids,
                                    const std::vector<ECGroup>& groups);

  // Stores one group (`group_id` 0: the server chooses) and prints the
  // outcome. OK, or InternalError whatever the server answered.
  [[nodiscard]] LormErr AddGroup(uint16_t master, const std::vector<uint16_t>& members, uint16_t data_num,
                                 uint16_t parity_num, uint16_t group_id);

  // One SetECGroupMsg exchange with the first node of the management store:
  // the server's code, and in `used_id` the id the group went under.
  // InternalError without a management node, RpcSendFailed when the
  // exchange failed.
  [[nodiscard]] LormErr AddGroupComm(uint16_t master, const std::vector<uint16_t>& members, uint16_t data_num,
                                     uint16_t parity_num, uint16_t group_id, uint16_t* used_id) const;

 private:
  uint32_t ServerAddress(uint32_t node_id) const;

  // Constant after construction.
  const bool force_;
  const bool preview_;
  NodeStoreServers* const mgr_nodes_;
  NodeStoreServers* const storage_nodes_;
  PoolStore* const pools_;
  const GroupCreatorEnv env_;

  OsdMapper osd_map_;
  OsdMapper candidates_;
  // The candidates by node and pool; rebuilt when the candidates or the
  // pools may have changed behind it.
  FreeOsdIndex free_;
  bool free_stale_ = true;
};
