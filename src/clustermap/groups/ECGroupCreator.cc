/*
 * Forms erasure-code groups from free OSDs and stores them through the first management node.
 * SyncOsdsFromLists has to fill the maps first and RmOsdsFromExistingECGroups has to take the
 * grouped OSDs out next, because GenerateECGroups draws on whatever the candidates hold when it
 * runs. It sends nothing itself: it appends ids and groups to two parallel lists, which
 * CreateECGroups passes one by one to AddGroup and AddGroupComm. The result code links the two
 * halves, since CreateECGroups weighs it with the force and preview flags before it stores
 * anything.
 */
#include "clustermap/groups/ECGroupCreator.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "clustermap/OsdGroup.h"
#include "clustermap/PoolStore.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/osd/SetECGroupMsg.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

std::string Members(const std::vector<uint16_t>& members) { return StringTk::UInt16VecToStr(&members); }

std::string NodeIds(const std::vector<uint32_t>& ids) {
  std::string text;
  for (uint32_t id : ids) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

// Used for the log only; the console gets the wording that GroupCandidates keeps for the same
// warning.
const char* const kEcSizeDiffers =
    "Osd size differs. Automatic mode does not take this into account. It is recommended that all storage osds "
    "have the same size when using automatic mode.";
const char* const kTooFew = "No osds without an ec group found. ec groups have not been changed.";

}  // namespace

ECGroupCreator::ECGroupCreator(bool force, bool preview, NodeStoreServers* mgr_nodes, NodeStoreServers* storage_nodes,
                               PoolStore* pools, GroupCreatorEnv env)
    : force_(force),
      preview_(preview),
      mgr_nodes_(mgr_nodes),
      storage_nodes_(storage_nodes),
      pools_(pools),
      env_(std::move(env)),
      maps_(pools) {}

void ECGroupCreator::SyncOsdsFromLists(const std::vector<uint16_t>& osd_ids, const std::vector<uint32_t>& node_ids) {
  maps_.SyncOsdsFromLists(osd_ids, node_ids);
}

uint16_t ECGroupCreator::GenerateID(const std::vector<uint16_t>& ids) { return GenerateGroupId(ToGroupIdSet(ids)); }

bool ECGroupCreator::RmOsdsFromExistingECGroups(const std::vector<ECGroup>& groups) {
  // Every member goes, also after a missing one: a grouped OSD left among
  // the candidates would be offered to a second group.
  bool all = true;
  for (const ECGroup& group : groups) {
    for (uint16_t osd : group.osd_ids) {
      if (!maps_.Take(osd)) all = false;
    }
  }
  return all;
}

bool ECGroupCreator::CheckSizeOfOsds() const {
  return maps_.CheckSizeOfOsds(storage_nodes_, env_, LogTopic_EC, kEcSizeDiffers);
}

uint16_t ECGroupCreator::FindNextOsd(std::vector<uint32_t> ignore, uint16_t pool_id) {
  return maps_.FindNextOsd(storage_nodes_, ignore, pool_id, LogTopic_EC);
}

// A tie keeps the earlier member, as only a strictly smaller count replaces the choice. With
// counts A=1 and B=0 and members on A, B, B, the second member becomes master and B goes to 1.
// Nodes without an IPv4 NIC all share address 0 and are balanced as one server.
void ECGroupCreator::ChooseMasterOsd(MasterCounts& counts, const std::vector<uint16_t>& members,
                                     uint16_t* master) const {
  int32_t best = 0xFFFF;
  uint16_t chosen = 0;
  // Optional because 0 is a valid bucket here, so it cannot also mean that no member was chosen.
  std::optional<uint32_t> best_address;
  for (uint16_t member : members) {
    uint32_t address = GroupCandidates::ServerAddress(storage_nodes_, osd_map().GetNodeID(member));
    auto count = static_cast<int32_t>(static_cast<uint32_t>(counts[address]));
    if (count < best) {
      best = count;
      chosen = member;
      best_address = address;
    }
  }
  *master = chosen;
  if (best_address) ++counts[*best_address];
}

// Warnings set `result` to InvalidArgument and the pass goes on; the other exits return at once.
// Groups completed before such an exit stay in the out lists, so the caller has to look at the
// code before using them.
LormErr ECGroupCreator::GenerateECGroups(std::vector<uint16_t>& new_ids, std::vector<ECGroup>& new_groups,
                                         const std::vector<uint16_t>& existing_ids, int data_num, int parity_num) {
  // Must come before the casts below: a negative count would turn into a huge unsigned one. It
  // also keeps `size` at 2 or more, so the modulo and the loop are well defined.
  if (data_num < 1 || parity_num < 1) {
    LOG(EC, ERR, "Invalid ec group counts. data_num={} parity_num={}", data_num, parity_num);
    return LormErr_InvalidArgument;
  }
  // Wide enough for any two ints; a group larger than the OSD id space
  // simply finds too few candidates.
  const uint64_t size = static_cast<uint64_t>(data_num) + static_cast<uint64_t>(parity_num);
  const uint64_t candidates = maps_.candidates().GetSize();
  if (candidates < size) {
    env_.Console().Out(kTooFew);
    LOG(EC, ERR, "{}", kTooFew);
    return LormErr_InternalError;
  }
  LormErr result = LormErr_OK;
  // With 10 candidates and 4+2 groups, size is 6 and rest is 4: one group is formed and the pass
  // ends with a warning. The sum ignores pools, so two pools of 3 OSDs each give rest 0 here and
  // still fail to fill a group of 6 later.
  if (uint64_t rest = candidates % size; rest > 0) {
    env_.Console().Out(fmt::format("[WARNING] Odd number of osds detected. {} osds left without an ec group.", rest));
    LOG(EC, ERR, "Odd number of osds detected. {} osds left without an ec group", rest);
    result = LormErr_InvalidArgument;
  }
  // A size mismatch or a failed size request only marks the pass with a warning; groups are formed
  // all the same.
  if (!CheckSizeOfOsds()) result = LormErr_InvalidArgument;

  // Makes the first search rebuild the index from the current pools; after that each taken OSD is
  // removed from map and index together.
  maps_.Refresh();
  GroupIdSet ids = ToGroupIdSet(existing_ids);
  MasterCounts masters;
  size_t formed = 0;
  while (maps_.candidates().GetSize() >= size) {
    // Before any member is taken: a group that can get no id must not cost
    // candidates, and id 0 would name no group.
    const uint16_t id = GenerateGroupId(ids);
    if (id == 0) {
      LOG(EC, ERR, "No free ec group id left. ecgroup_count:{}", formed);
      return LormErr_NoSpaceLeft;
    }
    std::vector<uint16_t> members;
    std::vector<uint32_t> ignore;
    // The first member is searched across all pools, and its pool then binds the rest of the
    // group.
    const uint16_t first = FindNextOsd({}, PoolStore::INVALID_POOL_ID);
    std::shared_ptr<Pool> pool = first != 0 && pools_ ? pools_->GetPoolByOsdId(first) : nullptr;
    if (!pool) {
      env_.Console().Err("Could not add ec group: Requested master osd is not a member of a pool.");
      return LormErr_InternalError;
    }
    const uint16_t pool_id = pool->GetId();
    members.push_back(first);
    // Ignoring one node id rules out each node that shares its name, so the next member comes from
    // another server.
    ignore.push_back(osd_map().GetNodeID(first));
    bool retried = false;
    while (members.size() < size) {
      const uint16_t next = FindNextOsd(ignore, pool_id);
      if (next != 0) {
        LOG(EC, INFO, "Find slave_osd_id={} pool_id={}", next, pool_id);
        members.push_back(next);
        ignore.push_back(osd_map().GetNodeID(next));
        retried = false;
        continue;
      }
      // Let the group reuse a server it already has, once in a row.
      LOG(EC, INFO, "Clear ignore ids={}, and try again.", NodeIds(ignore));
      // For a 2+1 group on two servers with two free OSDs each, the third search finds nothing
      // while both are ignored. After the clear it finds a second OSD on one of them, so the group
      // is completed, but the pass keeps its warning code.
      ignore.clear();
      result = LormErr_InvalidArgument;
      // The search before this one already ran with an empty ignore list, so the pool has no free
      // OSD left and another try would find none either.
      if (retried) {
        LOG(EC, ERR, "No more retry, cur_retry={}", 2);
        break;
      }
      retried = true;
    }
    // The members found so far are already out of the candidates and are not put back.
    if (members.size() < size) {
      std::string text = fmt::format("No enough osd for ec group found, need={} find={}", size, members.size());
      env_.Console().Err(text);
      LOG(EC, ERR, "{}", text);
      return LormErr_InvalidArgument;
    }
    uint16_t master = 0;
    ChooseMasterOsd(masters, members, &master);
    new_ids.push_back(id);
    // The casts cannot cut the counts: the group holds data_num + parity_num distinct 16-bit OSD
    // ids, so each count fits in 16 bits too.
    new_groups.push_back(ECGroup{static_cast<uint16_t>(data_num), static_cast<uint16_t>(parity_num), master,
                                 std::move(members)});
    // Without this the next round would generate the same id again.
    ids.emplace(id, true);
    ++formed;
    LOG(EC, INFO, "EC group creation succeeded ecgroup_count:{}", formed);
  }
  if (size_t left = maps_.candidates().GetSize(); left > 0) {
    env_.Console().Out(fmt::format("[WARNING] Storage osd has {} unused, because no slave osd available.", left));
    LOG(EC, ERR, "Oss osd unused, because no second osd available. left={}", left);
    return LormErr_InvalidArgument;
  }
  LOG(EC, INFO, "EC group creation succeeded");
  return result;
}

bool ECGroupCreator::CreateECGroups(LormErr result, const std::vector<uint16_t>& ids,
                                    const std::vector<ECGroup>& groups) {
  if (!GroupCreatorEnv::MayStore(result, force_, preview_)) return true;
  // The lists run in step, so ids[i] belongs to groups[i]. Groups stored before a failure stay
  // stored; nothing is rolled back.
  for (size_t i = 0; i < ids.size() && i < groups.size(); ++i) {
    const ECGroup& group = groups[i];
    LOG(EC, DBG, "Create ec groups, ec_group_id={}, group={}", ids[i],
        fmt::format("(mode={}+{} master_osd={} group_osds={})", group.data_count, group.parity_count, group.master,
                    Members(group.osd_ids)));
    if (AddGroup(group.master, group.osd_ids, group.data_count, group.parity_count, ids[i]) != LormErr_OK) {
      return false;
    }
  }
  return true;
}

LormErr ECGroupCreator::AddGroup(uint16_t master, const std::vector<uint16_t>& members, uint16_t data_num,
                                 uint16_t parity_num, uint16_t group_id) {
  uint16_t used_id = 0;
  LormErr err = AddGroupComm(master, members, data_num, parity_num, group_id, &used_id);
  if (err == LormErr_OK) {
    // Prints used_id instead of group_id, because a request with group_id 0 leaves the choice to
    // the server.
    env_.Console().Out(fmt::format("Erasure code group successfully set: groupID {} -> OSD IDs {}; {}", used_id, master,
                                   Members(members)));
    return LormErr_OK;
  }
  // The specific cause reaches only the console text; the caller gets InternalError for each kind
  // of failure.
  const std::string reason = GroupCreatorEnv::RefusalReason(
      err, "One of the targets is already mapped to a erasure code group.",
      fmt::format("Erasure code group with ID {} already exists.", group_id), "Internal error.");
  env_.Console().Err(fmt::format("Failed to add erasure code group: masterOsdID {}; groupOsdIDs {}; Error: {}", master,
                                 Members(members), reason));
  return LormErr_InternalError;
}

LormErr ECGroupCreator::AddGroupComm(uint16_t master, const std::vector<uint16_t>& members, uint16_t data_num,
                                     uint16_t parity_num, uint16_t group_id, uint16_t* used_id) const {
  // A null store and an empty one end the same way, before any message is built.
  NodeRef mgr = mgr_nodes_ ? mgr_nodes_->RefFirstNode() : nullptr;
  if (!mgr) return LormErr_InternalError;
  SetECGroupMsg msg;
  msg.group_id = group_id;
  msg.data_num = data_num;
  msg.parity_num = parity_num;
  msg.master_osd_id = master;
  msg.group_osd_ids = members;
  return GroupCreatorEnv::StoreGroup(*mgr, msg, SetECGroupRespMsg::kType, group_id, used_id);
}
