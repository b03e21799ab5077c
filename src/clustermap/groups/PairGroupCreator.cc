/*
 * Forms groups of two from the OSDs still free and stores them at the management server. The maps
 * are filled first and members of existing groups taken out; GeneratePairs then uses up candidates
 * through FindNextOsd and fills two parallel lists. CreatePairs sends these one by one through
 * AddGroup, which prints the outcome, and AddGroupComm, which does the exchange. The LormErr of
 * the pass links the two halves: it decides whether CreatePairs stores anything.
 */
#include "clustermap/groups/PairGroupCreator.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "clustermap/PoolStore.h"
#include "clustermap/groups/GroupLog.h"
#include "net/msg/NetMessage.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

// Scans upwards and returns the first id that is neither a group id nor a mapped OSD id: with
// groups 1, 2 and 4 and OSD 3 mapped, the result is 5. Without a map only the group ids count.
uint16_t UniqueId(const OsdMapper* osd_map, const GroupIdSet& ids) {
  // 0xFFFF stays out: it is the highest id, which the group id rule treats
  // as the end of the id space.
  for (uint32_t id = 1; id < kMaxGroupId; ++id) {
    const auto candidate = static_cast<uint16_t>(id);
    if (ids.count(candidate)) continue;
    if (osd_map && osd_map->GetNodeID(candidate) != 0) continue;
    return candidate;
  }
  return 0;
}

}  // namespace

PairGroupCreator::PairGroupCreator(const PairGroupKind& kind, bool force, bool preview, bool unique_ids,
                                   NodeType node_type, NodeStoreServers* mgr_nodes, NodeStoreServers* meta_nodes,
                                   PoolStore* pools, NodeStoreServers* nodes, GroupCreatorEnv env)
    : kind_(kind),
      force_(force),
      preview_(preview),
      unique_ids_(unique_ids),
      mgr_nodes_(mgr_nodes),
      meta_nodes_(meta_nodes),
      pools_(pools),
      env_(std::move(env)),
      node_type_(node_type),
      nodes_(nodes),
      maps_(pools) {}

void PairGroupCreator::SetNodes(NodeType node_type, NodeStoreServers* nodes) {
  node_type_ = node_type;
  nodes_ = nodes;
}

void PairGroupCreator::SyncOsdsFromLists(const std::vector<uint16_t>& osd_ids, const std::vector<uint32_t>& node_ids) {
  maps_.SyncOsdsFromLists(osd_ids, node_ids);
}

void PairGroupCreator::MapOsd(uint16_t osd_id, uint32_t node_id) {
  maps_.MapOsd(osd_id, node_id);
}

uint16_t PairGroupCreator::GenerateID(const std::vector<uint16_t>& ids) {
  return GenerateGroupId(ToGroupIdSet(ids));
}

uint16_t PairGroupCreator::GenerateUniqueID(const OsdMapper* osd_map, const std::vector<uint16_t>& ids) {
  return UniqueId(osd_map, ToGroupIdSet(ids));
}

bool PairGroupCreator::RmPairsFromCandidates(const std::vector<uint16_t>& masters,
                                             const std::vector<uint16_t>& seconds) {
  // Both members of every pair go, also after a missing one: a grouped OSD
  // left among the candidates would be offered to a second group.
  bool all = true;
  // The lists are read in step, and entries beyond the shorter one are ignored.
  for (size_t i = 0; i < masters.size() && i < seconds.size(); ++i) {
    if (!maps_.Take(masters[i])) all = false;
    if (!maps_.Take(seconds[i])) all = false;
  }
  return all;
}

bool PairGroupCreator::CheckSizes() const {
  if (!kind_.size_differs_log) return true;
  return maps_.CheckSizeOfOsds(nodes_, env_, LogTopic_MIRRORING, kind_.size_differs_log);
}

uint16_t PairGroupCreator::FindNextOsd(uint32_t avoid_node, uint16_t pool_id) {
  std::vector<uint32_t> ignore;
  // Node id 0 stands for "avoid none", so it must not enter the ignore list.
  if (avoid_node != 0) ignore.push_back(avoid_node);
  return maps_.FindNextOsd(nodes_, ignore, pool_id);
}

// Balances masters greedily. With one master counted on server A and none on B, a pair (A, B) is
// swapped and B rises to 1; the next such pair is a tie, keeps its order and raises A to 2.
void PairGroupCreator::ChooseMaster(MasterCounts& counts, uint16_t* master, uint16_t* second, bool by_address) const {
  uint32_t master_key = osd_map().GetNodeID(*master);
  uint32_t second_key = osd_map().GetNodeID(*second);
  if (by_address) {
    master_key = GroupCandidates::ServerAddress(nodes_, master_key);
    second_key = GroupCandidates::ServerAddress(nodes_, second_key);
  }
  // A server seen for the first time is inserted with count 0. Both counts are read before either
  // is raised, so the comparison sees the state before this pair.
  const uint64_t master_count = counts[master_key];
  const uint64_t second_count = counts[second_key];
  if (second_count < master_count) {
    std::swap(*master, *second);
    // The swap exchanged the OSD ids but not the keys, so `second_key` is now the new master's
    // server.
    ++counts[second_key];
  } else {
    ++counts[master_key];
  }
}

// The node type is tested first because a storage OSD may carry the same number as the root
// metadata node.
bool PairGroupCreator::IsRoot(uint16_t osd_id) const {
  return node_type_ == NODETYPE_Meta && meta_nodes_ && osd_id == meta_nodes_->root_node_id();
}

LormErr PairGroupCreator::GeneratePairs(std::vector<uint16_t>& new_ids, std::vector<OsdGroup>& new_groups,
                                        const std::vector<uint16_t>& existing_ids) {
  const char* const fn = kind_.generate_name;
  const size_t count = candidates().GetSize();
  if (count == 0) {
    env_.Console().Out(std::string(kind_.no_candidate) + ".");
    GROUP_LOG(LogTopic_MIRRORING, kind_.no_candidate_level, fn, "{}", kind_.no_candidate);
    return LormErr_InternalError;
  }
  LormErr result = LormErr_OK;
  if (count % 2 != 0) {
    env_.Console().Out("[WARNING] " + std::string(kind_.odd_count) + ".");
    GROUP_LOG(LogTopic_MIRRORING, kind_.odd_count_level, fn, "{}", kind_.odd_count);
    result = LormErr_InvalidArgument;
  }
  // A size warning does not stop the pass: groups are still formed, and the result only makes
  // storing them depend on the force flag.
  if (!CheckSizes()) result = LormErr_InvalidArgument;

  maps_.Refresh();
  const bool storage = node_type_ == NODETYPE_Storage;
  const bool by_address = storage || node_type_ == NODETYPE_Meta;
  GroupIdSet ids = ToGroupIdSet(existing_ids);
  MasterCounts masters;
  bool root_is_second = false;
  while (candidates().GetSize() > 1) {
    // Before any member is taken: a pair that can get no id must not cost
    // candidates, and id 0 would ask the server to pick one.
    const uint16_t id = unique_ids_ ? UniqueId(&osd_map(), ids) : GenerateGroupId(ids);
    if (id == 0) {
      GROUP_LOG(LogTopic_MIRRORING, Log_ERR, fn, fmt::runtime(kind_.no_free_id), new_groups.size());
      return LormErr_NoSpaceLeft;
    }
    // FindNextOsd removes what it returns, so the searches for a second member below cannot find
    // this master again.
    uint16_t master = FindNextOsd(0, PoolStore::INVALID_POOL_ID);
    uint16_t pool_id = PoolStore::INVALID_POOL_ID;
    if (storage) {
      // A master id of 0, a missing pool registry and an OSD in no pool all leave `pool` null and
      // end the pass.
      std::shared_ptr<Pool> pool = master != 0 && pools_ ? pools_->GetPoolByOsdId(master) : nullptr;
      if (!pool) {
        env_.Console().Err(kind_.no_pool);
        return LormErr_InternalError;
      }
      pool_id = pool->GetId();
    }
    // The first search skips the master's server, so that one server's failure does not take both
    // members.
    uint16_t second = FindNextOsd(osd_map().GetNodeID(master), pool_id);
    if (second != 0) {
      ChooseMaster(masters, &master, &second, by_address);
    } else {
      // Nothing was free on another server, so the search is repeated with the master's own server
      // allowed, still within the pool. Such a pair skips ChooseMaster and does not count in the
      // balance.
      second = FindNextOsd(0, pool_id);
      if (second == 0) {
        env_.Console().Out(std::string(kind_.no_partner) + ".");
        GROUP_LOG(LogTopic_MIRRORING, kind_.no_partner_level, fn, "{}", kind_.no_partner);
        return LormErr_InternalError;
      }
      env_.Console().Out(fmt::format(fmt::runtime(kind_.same_server_out), master, second));
      GROUP_LOG(LogTopic_MIRRORING, kind_.same_server_level, fn, fmt::runtime(kind_.same_server_log), master, second);
      result = LormErr_InvalidArgument;
    }
    if (IsRoot(second)) root_is_second = true;
    new_ids.push_back(id);
    new_groups.push_back(OsdGroup{master, second});
    // Reserves the id for this pass, as the group is not stored yet and the next round would
    // otherwise draw the same id.
    ids.emplace(id, true);
  }
  // The root metadata node is to be a master; the whole list turns so that
  // it does.
  if (root_is_second) {
    for (OsdGroup& group : new_groups) std::swap(group.master, group.slave);
  }
  // At most one candidate remains after the loop. Five candidates, for example, give two groups
  // and one leftover, and the pass ends with InvalidArgument.
  if (candidates().GetSize() == 0) return result;

  const uint16_t left = FindNextOsd(0, PoolStore::INVALID_POOL_ID);
  env_.Console().Out(
      fmt::format("[WARNING] Storage osd with osdNumID {} unused, because no second osd available.", left));
  GROUP_LOG(LogTopic_MIRRORING, kind_.leftover_level, fn, fmt::runtime(kind_.leftover_log), left);
  return LormErr_InvalidArgument;
}

bool PairGroupCreator::CreatePairs(LormErr result, const std::vector<uint16_t>& ids,
                                   const std::vector<OsdGroup>& groups) {
  // Storing nothing on purpose, as in a preview, counts as success.
  if (!GroupCreatorEnv::MayStore(result, force_, preview_)) return true;
  for (size_t i = 0; i < ids.size() && i < groups.size(); ++i) {
    // Stops at the first refusal; groups stored before it stay stored, as nothing here takes them
    // back.
    if (AddGroup(groups[i].master, groups[i].slave, ids[i]) != LormErr_OK) return false;
  }
  return true;
}

LormErr PairGroupCreator::AddGroup(uint16_t master, uint16_t second, uint16_t group_id) {
  // Matters for manually named pairs, since a generated list has already been turned. The request
  // and the printed texts both use the swapped order.
  if (IsRoot(second)) std::swap(master, second);
  uint16_t used_id = 0;
  const LormErr err = AddGroupComm(master, second, group_id, &used_id);
  if (err == LormErr_OK) {
    // Prints `used_id` rather than `group_id`, because a request with id 0 leaves the choice to
    // the server.
    env_.Console().Out(fmt::format(fmt::runtime(kind_.stored_out), used_id, master, second));
    GROUP_LOG(LogTopic_GENERAL, Log_INFO, __func__, fmt::runtime(kind_.stored_log), used_id, master, second);
    return LormErr_OK;
  }
  const std::string reason =
      GroupCreatorEnv::RefusalReason(err, kind_.in_use, fmt::format(fmt::runtime(kind_.exists), group_id),
                                     "Internal error (Please check metadata server log).");
  env_.Console().Err(fmt::format(fmt::runtime(kind_.failed_out), master, second, reason));
  GROUP_LOG(LogTopic_GENERAL, Log_ERR, __func__, fmt::runtime(kind_.failed_log), master, second, reason);
  // The specific code survives only in the printed and logged reason.
  return LormErr_InternalError;
}

LormErr PairGroupCreator::AddGroupComm(uint16_t master, uint16_t second, uint16_t group_id, uint16_t* used_id) const {
  NodeRef mgr = mgr_nodes_ ? mgr_nodes_->RefFirstNode() : nullptr;
  if (!mgr) {
    GROUP_LOG(LogTopic_GENERAL, Log_WARN, __func__, "Failed to reference master mgr");
    return LormErr_InternalError;
  }
  std::unique_ptr<NetMessage> request = kind_.make_request(node_type_, master, second, group_id);
  return GroupCreatorEnv::StoreGroup(*mgr, *request, kind_.resp_type, group_id, used_id);
}
