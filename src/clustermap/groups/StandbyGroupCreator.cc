/*
 * Supplies the standby side of the shared pair creation: a request builder and the kStandby table,
 * handed to PairGroupCreator by the constructor. Standby groups pair storage OSDs only, so node
 * type and node store are fixed at construction. The table has no text for differing sizes, which
 * makes CheckSizes return true at once, and a pass therefore asks no OSD for its size.
 */
#include "clustermap/groups/StandbyGroupCreator.h"

#include <memory>
#include <utility>

#include "common/toolkit/LogTopic.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/osd/SetStandbyGroupMsg.h"

namespace {

// The node type parameter is unnamed and unused; it is there only because PairGroupKind's pointer
// is shared with mirror groups, whose request does carry it.
std::unique_ptr<NetMessage> MakeStandbyRequest(NodeType, uint16_t master, uint16_t standby, uint16_t group_id) {
  auto msg = std::make_unique<SetStandbyGroupMsg>();
  msg->master_osd_id = master;
  // The standby member travels in the message's slave field.
  msg->slave_osd_id = standby;
  msg->group_id = group_id;
  msg->group_flag = true;
  return msg;
}

// The texts are the cluster tools' own, misspellings included: scripts
// read them.
const PairGroupKind kStandby = {
    .generate_name = "GenerateStandbys",
    .no_candidate = "No osds without a standby group found. standby groups have not been changed",
    .no_candidate_level = Log_FATAL,
    .odd_count = "Odd number of osds detected. One osd left without a standby group",
    .odd_count_level = Log_WARN,
    .no_partner = "No second osd for standby group found",
    .no_partner_level = Log_FATAL,
    .same_server_out =
        "[WARNING] Created new standby group using osds {} and {}, but both osds are located on the same server.",
    .same_server_log =
        "Created new standby group using osds, but both osds are located on the same server. "
        "master_osd={}, slave_osd={}",
    .same_server_level = Log_WARN,
    .leftover_log = "Oss osd unused, because no second osd available. osd_id={}",
    .leftover_level = Log_WARN,
    .no_pool = "Could not add standby group: Requested master osd is not a member of a pool.",
    .no_free_id = "No free standby group id left. group_count={}",
    .size_differs_log = nullptr,
    .stored_out = "Set standby group succeefully. group_id: {} -> osd ids {}, {}",
    .stored_log = "Set standby group succeefully. group_id={}, osd_ids={}, slave_osd_id={}",
    .in_use = "One of the osds is already mapped to a standby group.",
    .exists = "standby group with ID {} already exists.",
    .failed_out = "Failed to add standby group: master_osd_id {}; slave_osd_id {}; err: {}",
    .failed_log = "Failed to add standby group. master_osd_id={}, slave_osd_id={}, err={}",
    .make_request = &MakeStandbyRequest,
    .resp_type = SetStandbyGroupRespMsg::kType,
};

}  // namespace

// With `unique_ids` set, a new group id must also differ from every mapped OSD id: with groups 1
// and 2 and OSD 3 mapped, the next group gets 4. The null metadata store and the storage node type
// each make IsRoot false, so the root swaps in the base never apply to standby groups.
StandbyGroupCreator::StandbyGroupCreator(bool force, bool preview, bool unique_ids, NodeStoreServers* mgr_nodes,
                                         PoolStore* pools, NodeStoreServers* storage_nodes, GroupCreatorEnv env)
    : PairGroupCreator(kStandby, force, preview, unique_ids, NODETYPE_Storage, mgr_nodes, /*meta_nodes=*/nullptr, pools,
                       storage_nodes, std::move(env)) {}
