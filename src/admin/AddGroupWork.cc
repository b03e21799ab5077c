/*
 * Creates master and slave groups of meta nodes, either one pair named by the caller or pairs
 * formed from free nodes. A run checks the arguments first, since they need nothing from the
 * cluster, then downloads the nodes and maps them for the creator, and then takes the manual or
 * the automatic branch. A step that fails sets code and text itself, except the manual creation,
 * whose code is reported by the run. The success text is set only when the chosen branch has
 * returned OK.
 */
#include "admin/AddGroupWork.h"

#include <algorithm>
#include <exception>
#include <list>
#include <memory>
#include <string>

#include "common/toolkit/Log.h"
#include "namespace/ManageHelper.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/NodesTk.h"

namespace {

// Keeps the lower 16 bits, so 65537 becomes 1.
uint16_t Low16(uint32_t value) {
  return static_cast<uint16_t>(value & 0xFFFF);
}

}  // namespace

AddGroupWork::AddGroupWork(const WorkEnv& env, PaskAgent::AddGroupResponse* response, SynchronizedCounter* counter,
                           const AddGroupArgs& args, GroupCreatorEnv creator_env)
    : AdminWork(response->mutable_result(), counter),
      env_(env),
      response_(response),
      args_(args),
      creator_(args.force_add, args.preview, env.mgr_nodes, env.meta_nodes, env.pool_store, std::move(creator_env)) {}

// Removes the groups already listed, which the automatic mode writes before it has them created.
void AddGroupWork::ClearPartialAnswer() {
  response_->clear_osd_group_info();
}

void AddGroupWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request add osd group");
  env_.InitCommon();
  if (!CheckArgs()) return;
  // The creator gets the node store before the download below fills it.
  creator_.SetNodes(NODETYPE_Meta, env_.meta_nodes);
  if (DownloadMgmtInfo() != LormErr_OK) return;

  if (args_.auto_add_group) {
    if (DoAutomaticCmd() != LormErr_OK) return;
  } else {
    const LormErr res = creator_.AddGroup(Low16(args_.master_node), Low16(args_.slave_node), Low16(args_.group_id));
    if (res != LormErr_OK) {
      // The creator has logged why.
      SetResult(res, "Failed to add group");
      return;
    }
  }
  LOG(GENERAL, INFO, "Add group successfully");
  SetResult(LormErr_OK, "Add group successfully.");
}


// The privilege check comes first; the member checks apply to manual mode only, as automatic mode
// chooses its members itself.
bool AddGroupWork::CheckArgs() {
  if (!ManageHelper::CheckRootPrivileges(env_.identity)) {
    Fail(LormErr_PermissionDenied, "Failed to add group, requires root privileges",
         "Failed to check root privileges, add group requires root privileges");
    return false;
  }
  // Force would store groups despite warnings while preview stores nothing, so the two together
  // are refused.
  if (args_.auto_add_group && args_.force_add && args_.preview) {
    Fail(LormErr_InvalidArgument, "FORCE_ADD must not set with PREVIEW.",
         "Failed to add group, FORCE_ADD must not set with PREVIEW");
    return false;
  }
  if (!args_.auto_add_group) {
    if (args_.preview) {
      Fail(LormErr_InvalidArgument, "PREVIEW must not set without AUTO_ADD",
           "Failed to add group, PREVIEW must not set without AUTO_ADD");
      return false;
    }
    // The members travel as 16-bit ids: the checks look at what is sent, so
    // that 65536 is not stored as node 0.
    if (Low16(args_.master_node) == 0) {
      Fail(LormErr_InvalidArgument, "Master node must be specified.",
           "Failed to add group, master node must be specified");
      return false;
    }
    if (Low16(args_.slave_node) == 0) {
      Fail(LormErr_InvalidArgument, "Slave node must be specified.",
           "Failed to add group, slave node must be specified");
      return false;
    }
    // Compares the cut values: 65537 and 1 both mean node 1 and are refused as a pair.
    if (Low16(args_.master_node) == Low16(args_.slave_node)) {
      Fail(LormErr_InvalidArgument, "Master and slave node must be different.",
           "Failed to add group, master and slave node must be different");
      return false;
    }
  }
  // Applies to both modes: only groups of the MDS type are created here.
  if (args_.osd_type != PaskAgent::AddGroupRequest::MDS) {
    Fail(LormErr_InvalidArgument, "Invalid osd type.", "Failed to add group, invalid osd type");
    return false;
  }
  return true;
}

// Fills two places, the node store and the creator's mapping. The later steps depend on both, so
// the run stops on any result but OK.
LormErr AddGroupWork::DownloadMgmtInfo() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    Fail(LormErr_UknownNode, "Failed to ref master node.", "Failed to ref master node");
    return LormErr_UknownNode;
  }
  std::vector<std::shared_ptr<Node>> nodes;
  if (NodesTk::FetchNodes(*master, NODETYPE_Meta, nodes, false, nullptr, nullptr) != LormErr_OK) {
    Fail(LormErr_RpcSendFailed, "Node download failed.", "Faield to add group, node download error");
    return LormErr_RpcSendFailed;
  }
  NodesTk::MoveNodesFromListToStore(nodes, env_.meta_nodes);
  // Fetched once more for the mapping, because the first list was handed over to the store.
  if (NodesTk::FetchNodes(*master, NODETYPE_Meta, nodes, false, nullptr, nullptr) != LormErr_OK) {
    Fail(LormErr_RpcSendFailed, "Node IDs download failed.", "Failed to add group, node IDs download error");
    return LormErr_RpcSendFailed;
  }
  // A meta node serves as its own OSD here: node 5 is entered as OSD 5 on node 5.
  for (const auto& node : nodes) creator_.MapOsd(Low16(node->num_id), node->num_id);
  return LormErr_OK;
}

// Loads the existing groups, takes their members out of the candidates, and then generates, lists
// and creates new ones. Each failure has its code and text set before the return, so the run only
// has to stop.
LormErr AddGroupWork::DoAutomaticCmd() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    Fail(LormErr_InternalError, "Failed to reference master mgr node.", "Failed to reference master mgr node");
    return LormErr_InternalError;
  }
  // Masters and slaves are both needed, because a node in either role is already taken; the ids go
  // to the generation as those in use.
  std::list<uint16_t> ids, masters, slaves;
  if (!NodesTk::FetchGroups(*master, NODETYPE_Meta, &ids, &masters, &slaves, false)) {
    Fail(LormErr_RpcSendFailed, "Download of existing groups failed.",
         "Failed to add group, download of existing groups error");
    return LormErr_RpcSendFailed;
  }
  // A member the mapping does not know was no candidate; nothing to take out.
  (void)creator_.RmOsdsFromExistingGroups({masters.begin(), masters.end()}, {slaves.begin(), slaves.end()});
  std::vector<uint16_t> new_ids;
  std::vector<OsdGroup> new_groups;
  const LormErr result = creator_.GenerateGroups(new_ids, new_groups, {ids.begin(), ids.end()});
  PrintAutomaticResults(result, new_ids, new_groups);
  // Runs after the listing and whatever the generation returned, with that result passed along. If
  // it fails, the caller gets RpcSendFailed instead of the generation's code.
  if (!creator_.CreateGroups(result, new_ids, new_groups)) {
    Fail(LormErr_RpcSendFailed, "An error occurred during group creation.",
         "Failed to add group, an error occurred during group creation");
    return LormErr_RpcSendFailed;
  }
  // With force, the issues of a generation are accepted, and the run ends with the success text.
  return result == LormErr_InvalidArgument && args_.force_add ? LormErr_OK : result;
}

void AddGroupWork::PrintAutomaticResults(LormErr result, const std::vector<uint16_t>& ids,
                                         const std::vector<OsdGroup>& groups) {
  PrintMirrorGroups(ids, groups);
  // Must accept the same results as the return value of the automatic mode, or a run could stop
  // without a failure text or set one and then go on to success.
  if (result == LormErr_OK || (result == LormErr_InvalidArgument && args_.force_add)) return;
  if (result == LormErr_InvalidArgument) {
    Fail(result, "Some issues occurred during the group generation.",
         "Some issues occurred during the group generation.");
    return;
  }
  Fail(result, "An error occurred during group generation. No groups were created",
       "An error occurred during group generation. No groups were created");
}

// Gives the id, "@" and the node's text; for a node 5 that is not found, or without a node store,
// it is just "5@".
std::string AddGroupWork::MemberText(uint16_t id) const {
  NodeRef node = env_.meta_nodes ? env_.meta_nodes->RefNode(id) : nullptr;
  // A node that left the store meanwhile is listed by its id alone.
  return std::to_string(id) + "@" + (node ? node->ToStr() : std::string());
}

void AddGroupWork::PrintMirrorGroups(const std::vector<uint16_t>& ids, const std::vector<OsdGroup>& groups) {
  // Ids and groups are paired by index, and the shorter list sets the limit.
  const size_t count = std::min(ids.size(), groups.size());
  for (size_t i = 0; i < count; i++) {
    PaskAgent::OsdGroupInfo* info = response_->add_osd_group_info();
    info->set_group_id(ids[i]);
    info->mutable_first_osd_info()->set_role("master");
    info->mutable_first_osd_info()->set_osd_id(MemberText(groups[i].master));
    info->mutable_second_osd_info()->set_role("slave");
    info->mutable_second_osd_info()->set_osd_id(MemberText(groups[i].slave));
  }
}
