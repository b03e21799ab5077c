/*
 * Creates erasure-code groups, either one from the caller's member list or several formed from
 * free OSDs. A run downloads the nodes, the OSD mapping and the existing groups, checks the
 * arguments against them, and then takes the manual or the automatic branch. Both branches use the
 * same creator, whose OSD mapping the download fills, so the download must come before either. A
 * step that fails has set the code and text when it returns, and the run just stops. A snapshot of
 * the groups is requested last, after the chosen branch reports OK.
 */
#include "admin/AddECGroupWork.h"

#include <algorithm>
#include <exception>
#include <list>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "clustermap/Pool.h"
#include "clustermap/PoolStore.h"
#include "clustermap/groups/GroupMapperTk.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "namespace/ManageHelper.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/NodesTk.h"

namespace {

// Cuts a request's 32-bit number to the 16 bits used for ids and counts: 65537 becomes 1, and
// 65536 becomes 0, which the checks then treat as not given.
uint16_t EcLow16(uint32_t value) {
  return static_cast<uint16_t>(value & 0xFFFF);
}

}  // namespace

AddECGroupWork::AddECGroupWork(const WorkEnv& env, PaskAgent::AddECGroupResponse* response,
                               SynchronizedCounter* counter, bool auto_add_group, bool force_add, bool preview,
                               PaskAgent::ECGroupInfo group, GroupCreatorEnv creator_env)
    : AdminWork(response->mutable_result(), counter),
      env_(env),
      response_(response),
      auto_add_group_(auto_add_group),
      force_add_(force_add),
      preview_(preview),
      group_(std::move(group)),
      creator_(force_add, preview, env.mgr_nodes, env.storage_nodes, env.pool_store, std::move(creator_env)) {}

// The list of proposed groups is the part of the answer that this work fills besides the result
// record.
void AddECGroupWork::ClearPartialAnswer() {
  response_->clear_ec_group_info();
}

void AddECGroupWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request add EC osd group");
  env_.InitCommon();
  // The downloads come before the privilege check: the checks of the
  // arguments need the cluster's k:m.
  if (!DownloadMgrInfo() || !CheckAddGroupArgs()) return;

  LormErr res;
  if (!auto_add_group_) {
    if (!CheckManualMembers()) return;
    res = creator_.AddGroup(master_, members_, data_num_, parity_num_, group_id_);
    if (res != LormErr_OK) {
      LOG(GENERAL, WARN, "Failed to add group. err={}", LormErrToStr(res));
      // The creator's code is passed on, but the caller gets a general text.
      SetResult(res, "Failed to add group");
      return;
    }
  } else {
    res = DoAutomaticMode();
  }
  // Only the automatic branch can arrive here with a failure, and it has already set its code and
  // text; setting them again would hide the reason.
  if (res != LormErr_OK) return;

  // The groups are already created at this point. A failed snapshot does not undo them, and the
  // text says so, to keep the caller from simply repeating the request.
  const LormErr snap = GroupMapperTk::CreateGroupsSnapshot(env_.masters, SchemaType_EC, "");
  if (snap != LormErr_OK) {
    LOG(GENERAL, WARN, "Groups add ok, but create mirror groups snapshot fail, err={}", LormErrToStr(snap));
    SetResult(snap, "Groups add ok, but create mirror groups snapshot fail.");
    return;
  }
  LOG(GENERAL, INFO, "Add group successfully");
  SetResult(LormErr_OK, "Add group successfully.");
}


// Stops at the first download that fails. What was loaded before stays in the node store and in
// the creator.
bool AddECGroupWork::DownloadMgrInfo() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    Fail(LormErr_UknownNode, "Failed to ref master node.", "Failed to ref master node");
    return false;
  }
  std::vector<std::shared_ptr<Node>> nodes;
  const LormErr fetched = NodesTk::FetchNodes(*master, NODETYPE_Storage, nodes, false, nullptr, nullptr);
  // This download returns a code, which goes to the caller as it is; the two after it only tell
  // success from failure and are answered with RpcSendFailed.
  if (fetched != LormErr_OK) {
    Fail(fetched, "Node download failed.", "Faield to add group, node download error");
    return false;
  }
  NodesTk::MoveNodesFromListToStore(nodes, env_.storage_nodes);

  std::list<uint16_t> osd_ids;
  std::list<uint32_t> node_ids;
  if (!NodesTk::FetchOsdMappings(*master, &osd_ids, &node_ids, false)) {
    Fail(LormErr_RpcSendFailed, "Failed to download osd map.", "Failed to add group, osd map download error");
    return false;
  }
  creator_.SyncOsdsFromLists({osd_ids.begin(), osd_ids.end()}, {node_ids.begin(), node_ids.end()});

  std::list<uint16_t> group_ids;
  std::list<ECGroup> groups;
  if (!NodesTk::FetchECGroups(*master, &group_ids, &groups, false, false)) {
    Fail(LormErr_RpcSendFailed, "Failed to download of existing ec groups.",
         "Failed to add group, download of existing ec groups error");
    return false;
  }
  // Kept for two later uses: the first group gives the data and parity counts for the argument
  // check, and automatic mode keeps clear of the ids and members in use.
  existing_ids_.assign(group_ids.begin(), group_ids.end());
  existing_groups_.assign(groups.begin(), groups.end());
  return true;
}

// Needs the existing groups, so it must follow the download. Besides judging the request it fills
// the counts, the master, the group id and, in manual mode, the member list that the later steps
// read.
bool AddECGroupWork::CheckAddGroupArgs() {
  if (!ManageHelper::CheckRootPrivileges(env_.identity)) {
    Fail(LormErr_PermissionDenied, "Failed to add group, requires root privileges",
         "Failed to check root privileges, add group requires root privileges");
    return false;
  }
  data_num_ = EcLow16(group_.data_num());
  parity_num_ = EcLow16(group_.parity_num());
  // Without a group to copy from, the request itself must name both counts.
  if (existing_groups_.empty()) {
    if (data_num_ == 0) {
      Fail(LormErr_InvalidArgument, "Data count must be specified.",
           "Failed to add group, data count must be specified");
      return false;
    }
    if (parity_num_ == 0) {
      Fail(LormErr_InvalidArgument, "Parity count must be specified.",
           "Failed to add group, parity count must be specified");
      return false;
    }
  } else {
    const ECGroup& first = existing_groups_.front();
    // Only a request that leaves out both counts inherits them. With a first group of 4:2, a
    // request of 0:0 becomes 4:2, while 4:0 is refused because its parity count differs.
    if (data_num_ == 0 && parity_num_ == 0) {
      data_num_ = first.data_count;
      parity_num_ = first.parity_count;
    } else if (data_num_ != first.data_count || parity_num_ != first.parity_count) {
      const std::string text = fmt::format("Failed to add group, as the cluster has been initialized into {}:{}",
                                           first.data_count, first.parity_count);
      Fail(LormErr_InvalidArgument, text.c_str(), text.c_str());
      return false;
    }
  }
  master_ = EcLow16(group_.master_osd_id());
  group_id_ = EcLow16(group_.group_id());
  if (auto_add_group_ && force_add_ && preview_) {
    Fail(LormErr_InvalidArgument, "FORCE_ADD must not set with PREVIEW.",
         "Failed to add group, FORCE_ADD must not set with PREVIEW");
    return false;
  }
  // Automatic mode picks the master and the members itself, so the checks below concern a manual
  // group only.
  if (auto_add_group_) return true;
  if (preview_) {
    Fail(LormErr_InvalidArgument, "PREVIEW must not set without AUTO_ADD",
         "Failed to add group, PREVIEW must not set without AUTO_ADD");
    return false;
  }
  if (master_ == 0) {
    Fail(LormErr_InvalidArgument, "Master osd id node must be specified.",
         "Failed to add group, master osd id must be specified");
    return false;
  }
  StringTk::StrToUInt16Vec(group_.osd_ids(), &members_);
  if (members_.empty()) {
    Fail(LormErr_InvalidArgument, "Group osd ids node must be specified.",
         "Failed to add group, no group osd ids specified");
    return false;
  }
  // A 4:2 group needs exactly six ids, with the master counted among them.
  if (members_.size() != static_cast<size_t>(data_num_) + parity_num_) {
    Fail(LormErr_InvalidArgument, "Group osd ids size must be equal to data node number plus parity node number.",
         "Failed to add group, group osd ids size must be equal to data node number plus parity node number");
    return false;
  }
  if (std::find(members_.begin(), members_.end(), master_) == members_.end()) {
    Fail(LormErr_InvalidArgument, "Master osd id must in group.", "Failed to add group, master osd id must in group");
    return false;
  }
  // A repeated id would make a group of fewer OSDs than k + m, and a piece
  // that is no number reads as OSD 0: neither may reach the master.
  std::vector<uint16_t> sorted = members_;
  // Sorting a copy keeps the caller's member order for the creator. It puts a zero at the front
  // and equal ids side by side, so 3, 1, 3 becomes 1, 3, 3 and is refused. The emptiness check
  // above makes front() valid.
  std::sort(sorted.begin(), sorted.end());
  if (sorted.front() == 0 || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    Fail(LormErr_InvalidArgument, "Group osd ids must be distinct and non-zero.",
         "Failed to add group, group osd ids must be distinct and non-zero");
    return false;
  }
  return true;
}

// The master's pool is the reference: each member must belong to it. Only after that are the nodes
// behind the members compared.
bool AddECGroupWork::CheckManualMembers() {
  // A missing pool store ends in the same answer as a master that is in no pool.
  std::shared_ptr<Pool> pool = env_.pool_store ? env_.pool_store->GetPoolByOsdId(master_) : nullptr;
  if (!pool) {
    Fail(LormErr_InvalidArgument, "Requested osd id is not a member of pool.",
         "Failed to add group, requested osd id is not a member of pool");
    return false;
  }
  for (uint16_t member : members_) {
    if (!pool->HasOsd(member)) {
      Fail(LormErr_InvalidArgument, "Requested osds id are not in the same pool.",
           "Failed to add group, requested osds id are not in the same pool");
      return false;
    }
  }
  std::vector<uint32_t> node_ids;
  // Looks the nodes up in the mapping that the download gave the creator.
  for (uint16_t member : members_) node_ids.push_back(creator_.osd_map().GetNodeID(member));
  std::sort(node_ids.begin(), node_ids.end());
  // Equal neighbours in the sorted list mean two members on one node: nodes 7, 8, 7 sort to 7, 7,
  // 8. Losing that node would take two pieces of the group at once.
  if (std::adjacent_find(node_ids.begin(), node_ids.end()) != node_ids.end()) {
    LOG(GENERAL, WARN, "Group in the same node may cause unreachable data");
    // Force turns this refusal into a mere log warning; the pool checks above cannot be
    // overridden.
    if (!force_add_) {
      SetResult(LormErr_InvalidArgument, "Group in the same node may cause unreachable data");
      return false;
    }
  }
  return true;
}

// Takes used OSDs out, forms groups, lists them in the response and then has them created. The
// removal must come before the generation, or an OSD could end up in two groups. A result other
// than OK has its code and text set on the way.
LormErr AddECGroupWork::DoAutomaticMode() {
  // Members of groups the master already holds stay out of the new ones;
  // one that was no candidate (an OSD unknown to the mapping) changes nothing.
  (void)creator_.RmOsdsFromExistingECGroups(existing_groups_);
  std::vector<uint16_t> new_ids;
  std::vector<ECGroup> new_groups;
  const LormErr result = creator_.GenerateECGroups(new_ids, new_groups, existing_ids_, data_num_, parity_num_);
  PrintAutomaticResults(result, new_ids, new_groups);
  // Called whatever the generation returned; the creator gets that result together with the lists.
  // A failure here is reported in place of the generation's own outcome.
  if (!creator_.CreateECGroups(result, new_ids, new_groups)) {
    Fail(LormErr_RpcSendFailed, "An error occurred during group creation.",
         "Failed to add group, an error occurred during group creation");
    return LormErr_RpcSendFailed;
  }
  // With force, InvalidArgument counts as a warning, and OK lets the run go on to the snapshot and
  // the success text.
  return result == LormErr_InvalidArgument && force_add_ ? LormErr_OK : result;
}

// Lists the groups before judging the result, so the caller also sees what was formed when the
// generation had issues. It sets a failure text for the same cases in which the automatic mode
// returns the generation's failure.
void AddECGroupWork::PrintAutomaticResults(LormErr result, const std::vector<uint16_t>& ids,
                                           const std::vector<ECGroup>& groups) {
  PrintECGroups(ids, groups);
  if (result == LormErr_OK || (result == LormErr_InvalidArgument && force_add_)) return;
  if (result == LormErr_InvalidArgument) {
    Fail(result, "Some issues occurred during the group generation.",
         "Some issues occurred during the group generation.");
    return;
  }
  Fail(result, "An error occurred during group generation. No groups were created",
       "An error occurred during group generation. No groups were created");
}

void AddECGroupWork::PrintECGroups(const std::vector<uint16_t>& ids, const std::vector<ECGroup>& groups) {
  // The two lists belong together by index; the shorter one bounds the loop, so neither is read
  // past its end.
  const size_t count = std::min(ids.size(), groups.size());
  for (size_t i = 0; i < count; i++) {
    PaskAgent::ECGroupInfo* info = response_->add_ec_group_info();
    info->set_group_id(ids[i]);
    info->set_data_num(groups[i].data_count);
    info->set_parity_num(groups[i].parity_count);
    info->set_master_osd_id(groups[i].master);
    info->set_osd_ids(StringTk::UInt16VecToStr(&groups[i].osd_ids));
  }
}
