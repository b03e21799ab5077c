/*
 * Supplies what sets mirror groups apart from the pair creation shared with standby groups: the
 * request builder and the kMirror table of texts, log levels and answer type. The constructor
 * passes that table to PairGroupCreator, which reads it during a pass and calls its builder for
 * each group it sends. The node type and node store start out unset, so SetNodes has to run before
 * a pass or AddGroup.
 */
#include "clustermap/groups/MirrorGroupCreator.h"

#include <memory>
#include <utility>

#include "common/toolkit/LogTopic.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/osd/SetMirrorGroupMsg.h"

namespace {

// Reached through kMirror.make_request from AddGroupComm, so its signature has to stay that of the
// PairGroupKind pointer. The node type travels along because a member id may name a storage OSD or
// a metadata node.
std::unique_ptr<NetMessage> MakeRequest(NodeType node_type, uint16_t master, uint16_t slave, uint16_t group_id) {
  auto msg = std::make_unique<SetMirrorGroupMsg>();
  msg->node_type = static_cast<uint32_t>(node_type);
  msg->master_osd_id = master;
  msg->slave_osd_id = slave;
  msg->group_id = group_id;
  msg->group_flag = true;
  return msg;
}

// The texts are the cluster tools' own, misspellings included: scripts
// read them.
const PairGroupKind kMirror = {
    .generate_name = "GenerateGroups",
    .no_candidate = "No osds without a mirror group found. Mirror groups have not been changed",
    .no_candidate_level = Log_ERR,
    .odd_count = "Odd number of osds detected. One osd left without a mirror group",
    .odd_count_level = Log_ERR,
    .no_partner = "No second osd for mirror group found",
    .no_partner_level = Log_ERR,
    .same_server_out = "[WARNING] {} and {}, but both osds are located on the same server.",
    .same_server_log =
        "Created new mirror group using osds, but both osds are located on the same server. "
        "master_osd={}, slave_osd={}",
    .same_server_level = Log_ERR,
    .leftover_log = "Oss osd unused, because no second osd available. osd_num_id={}",
    .leftover_level = Log_ERR,
    .no_pool = "Could not add mirror group: Requested master osd is not a member of a pool.",
    .no_free_id = "No free mirror group id left. group_count={}",
    .size_differs_log =
        "Osd size differs. Automatic mode does not take this into account. It is recommended that "
        "all osds have the same size when the same size when useing automatic mode",
    .stored_out = "Mirror mirror group successfully set: groupID {} -> osd IDs {}, {}",
    .stored_log = "Set mirror group successfully. new_group_id={}, new_osd_id={}, slave_osd_id={}",
    .in_use = "One of the osds is already mapped to a mirror group.",
    .exists = "Mirror mirror group with ID {} already exists.",
    .failed_out = "Failed to add mirror group: masterOsdID {}; slaveOsdID {}; Error: {}",
    .failed_log = "Failed to add mirror group. master_osd_id={}, slave_osd_id={}, err={}",
    .make_request = &MakeRequest,
    .resp_type = SetMirrorGroupRespMsg::kType,
};

}  // namespace

// The base keeps a reference to kMirror, not a copy, which holds because the table has static
// lifetime. With unique_ids false, a pass draws group ids from GenerateGroupId and does not
// compare them with mapped OSD ids. NODETYPE_Invalid and the null node store are placeholders
// until SetNodes.
MirrorGroupCreator::MirrorGroupCreator(bool force, bool preview, NodeStoreServers* mgr_nodes,
                                       NodeStoreServers* meta_nodes, PoolStore* pools, GroupCreatorEnv env)
    : PairGroupCreator(kMirror, force, preview, /*unique_ids=*/false, NODETYPE_Invalid, mgr_nodes, meta_nodes, pools,
                       /*nodes=*/nullptr, std::move(env)) {}
