// PairGroupCreator: what mirror and standby group creation share. Both form
// groups of two -- a master and a second member, the slave or the standby --
// from the OSDs of one node type that are in no such group yet (the
// candidates), and store them one by one at the master management server.
//
// Automatic mode pairs the candidates so that the two members lie on
// different servers wherever possible (inside the master's pool for storage
// OSDs) and the masters spread over the servers, gives each group a new id,
// and stores the groups unless a warning forbids it (force flag) or the pass
// is a preview. Manual mode stores one pair the caller names (AddGroup).
// Metadata nodes stand for themselves: a node's numeric id is its OSD id.
//
// MirrorGroupCreator and StandbyGroupCreator build on it, each with its
// PairGroupKind: its texts, whether a pass asks the OSDs' sizes, and the
// request that stores a group. Console texts go to the environment's
// console; the pass logs to topic "mirroring", storing to "general".
//
// Ownership: owns its two OSD maps (GroupCandidates). Borrows the node
// stores and the pool registry, which outlive it, and the kind, which is
// static.
//
// Threading: one creator per request, used by one thread; it has no lock of
// its own. The borrowed stores are only read, each call taking their locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "clustermap/OsdGroup.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/groups/GroupCandidates.h"
#include "clustermap/groups/GroupCreatorEnv.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/NodeType.h"

class NetMessage;
class NodeStoreServers;
class PoolStore;

// One kind of pair group. Texts marked "fmt" take their values through "{}";
// levels are Log_* values.
struct PairGroupKind {
  // The function name of the pass's log lines.
  const char* generate_name;
  // No candidate at all: on the console with a final ".", and logged.
  const char* no_candidate;
  int no_candidate_level;
  // An odd count: on the console as a warning with a final ".", and logged.
  const char* odd_count;
  int odd_count_level;
  // No partner anywhere: on the console with a final ".", and logged.
  const char* no_partner;
  int no_partner_level;
  // fmt (master, second): a pair on one server, on the console and logged.
  const char* same_server_out;
  const char* same_server_log;
  int same_server_level;
  // fmt (OSD id): the one candidate left over, logged.
  const char* leftover_log;
  int leftover_level;
  // On standard error: a storage master in no pool.
  const char* no_pool;
  // fmt (groups formed): logged at ERR when no group id is free.
  const char* no_free_id;
  // Logged at WARN when sizes differ; null: a pass asks no sizes.
  const char* size_differs_log;
  // fmt (group id, master, second): a stored group, on the console and
  // logged at INFO.
  const char* stored_out;
  const char* stored_log;
  // The refusal reasons: a member in a group already; fmt (group id) the id
  // taken.
  const char* in_use;
  const char* exists;
  // fmt (master, second, reason): a refused group, on standard error and
  // logged at ERR.
  const char* failed_out;
  const char* failed_log;
  // The request that stores one group (flag set, no acknowledgement id), and
  // its answer's type.
  std::unique_ptr<NetMessage> (*make_request)(NodeType node_type, uint16_t master, uint16_t second, uint16_t group_id);
  uint16_t resp_type;
};

class PairGroupCreator {
 public:
  // Masters placed per server key during one pass.
  using MasterCounts = std::map<uint32_t, uint64_t>;

  PairGroupCreator(const PairGroupCreator&) = delete;
  PairGroupCreator& operator=(const PairGroupCreator&) = delete;

  // Fills both OSD maps from one downloaded mapping (parallel lists).
  void SyncOsdsFromLists(const std::vector<uint16_t>& osd_ids, const std::vector<uint32_t>& node_ids);
  // Adds one OSD to both maps; a metadata node maps its id to itself.
  void MapOsd(uint16_t osd_id, uint32_t node_id);
  const OsdMapper& osd_map() const { return maps_.osd_map(); }
  const OsdMapper& candidates() const { return maps_.candidates(); }
  NodeType node_type() const { return node_type_; }

  // A free group id next to `ids` (duplicates and 0 allowed): the group id
  // rule over the set of those ids; 0 when every id is taken.
  static uint16_t GenerateID(const std::vector<uint16_t>& ids);
  // The lowest id from 1 to 0xFFFE that is not in `ids` and that `osd_map`
  // (may be null) does not map to a node; 0 when there is none.
  static uint16_t GenerateUniqueID(const OsdMapper* osd_map, const std::vector<uint16_t>& ids);

  // The lowest free OSD of the server with the most free OSDs (in `pool_id`
  // unless PoolStore::INVALID_POOL_ID), skipping the server of node
  // `avoid_node` (0: none); taken out of the candidates. 0 when there is none.
  uint16_t FindNextOsd(uint32_t avoid_node, uint16_t pool_id);

  // Stores one group (`group_id` 0: the server chooses) and prints the
  // outcome; a mirror group of metadata nodes whose slave is the root node
  // goes with the root as master. OK, or InternalError whatever the server
  // answered.
  [[nodiscard]] LormErr AddGroup(uint16_t master, uint16_t second, uint16_t group_id);

  // One exchange storing a group at the first node of the management store:
  // the server's code, and in `used_id` the id the group went under.
  // InternalError without a management node (nothing sent), RpcSendFailed
  // when the exchange failed.
  [[nodiscard]] LormErr AddGroupComm(uint16_t master, uint16_t second, uint16_t group_id, uint16_t* used_id) const;

 protected:
  // `kind` is static. `meta_nodes` (may be null) names the root metadata
  // node; `nodes` (may be null until set) holds the nodes paired.
  PairGroupCreator(const PairGroupKind& kind, bool force, bool preview, bool unique_ids, NodeType node_type,
                   NodeStoreServers* mgr_nodes, NodeStoreServers* meta_nodes, PoolStore* pools, NodeStoreServers* nodes,
                   GroupCreatorEnv env);

  void SetNodes(NodeType node_type, NodeStoreServers* nodes);

  // Takes both members of every existing pair (parallel lists) out of the
  // candidates; false when one of them was not a candidate.
  bool RmPairsFromCandidates(const std::vector<uint16_t>& masters, const std::vector<uint16_t>& seconds);

  // The size check of every OSD of the nodes paired (GroupCandidates); true
  // for a kind that asks no sizes.
  bool CheckSizes() const;

  // Makes the member whose server has had fewer masters in `counts` the
  // master (a tie keeps `*master`) and counts it. The server key is the
  // balancing address with `by_address`, else the node id.
  void ChooseMaster(MasterCounts& counts, uint16_t* master, uint16_t* second, bool by_address) const;

  // One automatic pass: appends each new group and its id to the out lists,
  // in step. OK; InternalError when no candidate, no partner or (storage
  // OSDs) no pool for a master was found; InvalidArgument when warnings were
  // raised; NoSpaceLeft when no group id is free (no group formed from then
  // on). Groups formed before a failure stay in the lists.
  [[nodiscard]] LormErr GeneratePairs(std::vector<uint16_t>& new_ids, std::vector<OsdGroup>& new_groups,
                                      const std::vector<uint16_t>& existing_ids);

  // Stores the generated groups in list order unless `result` forbids it (a
  // failure, or warnings without the force flag) or this is a preview.
  // False only when storing a group failed; the groups after it are not sent.
  [[nodiscard]] bool CreatePairs(LormErr result, const std::vector<uint16_t>& ids, const std::vector<OsdGroup>& groups);

 private:
  // True for a mirror group of metadata nodes whose `osd_id` is the root.
  bool IsRoot(uint16_t osd_id) const;

  // Constant after construction.
  const PairGroupKind& kind_;
  const bool force_;
  const bool preview_;
  const bool unique_ids_;
  NodeStoreServers* const mgr_nodes_;
  NodeStoreServers* const meta_nodes_;
  PoolStore* const pools_;
  const GroupCreatorEnv env_;

  // Set before use.
  NodeType node_type_;
  NodeStoreServers* nodes_;

  GroupCandidates maps_;
};
