/*
 * Downloads lists from another node, one request kind per method, and hands them to the caller. A
 * call fills the request header, runs the exchange through MsgLib, casts the answer to its
 * expected type, checks parallel lists for equal length in the group and state downloads, and then
 * moves the contents out. The cluster-map download shares the request and answer steps with the
 * single downloads but sends its four requests together. Client lists come in pages, which a
 * collector outside these methods strings together. The last two methods work on lists already
 * downloaded.
 */
#include "nodes/sync/NodesTk.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <string>

#include "common/toolkit/Log.h"
#include "net/messages/nodes/NodeListMsgs.h"
#include "net/messages/osd/OsdMapMsgs.h"
#include "net/messages/pool/PoolMsgs.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeConnPool.h"
#include "nodes/sync/ClientPaging.h"
#include "nodes/sync/HandOver.h"

namespace {

// Without a connection to the node the exchange stays silent.
constexpr uint8_t kQuietBits = 0x18;
// The application reports itself as an agent, whose node lists carry NIC
// states but no NIC trailer.
constexpr uint16_t kFetchNodesFlags = GetNodesMsg::kRecordBase | GetNodesMsg::kNicState;

// Sets the common header fields alike for each request made here; only the feature flags differ,
// and they tell the other side which optional parts to send or expect. Callers fill the body
// fields themselves.
void SetRequestHeader(NetMessage& msg, uint16_t feature_flags) {
  msg.compat_flags = 1;
  msg.msg_flags = 0;
  msg.target_id = 0;
  msg.user_id = 0xFFFFFFFF;
  msg.sequence = 0;
  msg.sequence_done = 0;
  msg.feature_flags = feature_flags;
}

// The record of one exchange of `req` with `node`.
void PrepareExchange(Node& node, NetMessage& req, uint32_t resp_type, bool quiet, ReqRespArgs& args) {
  // The record only points to the node and the request, so both must stay alive until the exchange
  // is over.
  args.node = &node;
  args.msg = &req;
  args.resp_type = resp_type;
  args.timeout = kDefaultRpcTimeout;
  args.log_flags = quiet ? kQuietBits : 0;
}

// One exchange; on success the answer stays in `args`.
LormErr Exchange(Node& node, NetMessage& req, uint32_t resp_type, bool quiet, ReqRespArgs& args) {
  // The answer remains with args, so a pointer got from AnswerAs may be used only while args
  // lives.
  PrepareExchange(node, req, resp_type, quiet, args);
  return MsgLib::SendReqRaw(&args);
}

// Null when there is no answer or it is of another type. A caller has to test it before use, even
// after an exchange that succeeded.
template <typename Resp>
Resp* AnswerAs(ReqRespArgs& args) {
  return dynamic_cast<Resp*>(args.resp_msg);
}

// Parallel lists pair up by position only when they are equally long; an
// answer from another process is not taken on trust.
template <typename First, typename... Rest>
bool SameSizes(const First& first, const Rest&... rest) {
  // Compares every further list with the first: sizes 3, 3, 3 pass and 3, 3, 2 do not. Lists that
  // are all empty pass too, so an empty answer is a valid one.
  return ((first.size() == rest.size()) && ...);
}

// A downloaded node syncs over its record's sync NICs when the record lists
// any, else over its NIC list.
std::shared_ptr<Node> DownloadedNode(NodeEnv& env, const NodeRecord& record) {
  return Node::FromRecord(env, record, !record.sync_nics.empty());
}

}  // namespace

// Writes the outputs only once a usable answer is there; on an error the caller's nodes, root id
// and mirror mark are as before. On success the downloaded nodes replace the list instead of being
// added to it.
LormErr NodesTk::FetchNodes(Node& node, NodeType type, std::vector<std::shared_ptr<Node>>& nodes, bool quiet,
                            uint32_t* root_id, bool* root_mirrored) {
  GetNodesMsg req;
  SetRequestHeader(req, kFetchNodesFlags);
  req.node_type = static_cast<uint32_t>(type);
  ReqRespArgs args;
  LormErr err = Exchange(node, req, GetNodesRespMsg::kType, quiet, args);
  if (err != LormErr_OK) return err;
  auto* resp = AnswerAs<GetNodesRespMsg>(args);
  // The exchange itself went well but brought another message type, so there is no exchange error
  // to pass on.
  if (!resp) return LormErr_InternalError;
  std::vector<std::shared_ptr<Node>> downloaded;
  downloaded.reserve(resp->nodes.size());
  // The new nodes are built in the environment of the node that was asked, which therefore needs a
  // connection pool.
  NodeEnv& env = node.conn_pool()->env();
  for (const NodeRecord& record : resp->nodes) downloaded.push_back(DownloadedNode(env, record));
  // The server stores merge a list in ascending id order; the list comes from
  // another process, so its order is not taken on trust.
  std::stable_sort(downloaded.begin(), downloaded.end(),
                   [](const auto& a, const auto& b) { return a->num_id < b->num_id; });
  nodes.swap(downloaded);
  // Optional outputs: a caller that has no use for a root, such as the storage refresh, passes
  // null.
  if (root_id) *root_id = resp->root_node_id;
  if (root_mirrored) *root_mirrored = resp->root_is_mirrored;
  return LormErr_OK;
}

namespace {

// Each download below is a request, made here, and the step that takes its
// answer out of the exchange's record: single downloads and the cluster-map
// refresh's four at once share both.

constexpr uint32_t kOsdMappingsRespType = 1026;
// Named once so that the single download and the combined one expect the same answer type.
constexpr uint32_t kECGroupsRespType = 1215;

void MakeOsdMappingsReq(GetOsdMappingsMsg& req) { SetRequestHeader(req, 0); }

// Takes both lists out of the answer in one hand-over; entry i of each belongs to the same OSD.
// False without a fitting answer, with the caller's lists untouched.
bool TakeOsdMappings(ReqRespArgs& args, std::list<uint16_t>* osd_ids, std::list<uint32_t>* node_ids) {
  auto* resp = AnswerAs<GetOsdMappingsRespMsg>(args);
  if (!resp) return false;
  return synctk::SwapAllOrNone(true, synctk::Part(resp->osd_ids.own, osd_ids),
                               synctk::Part(resp->node_ids.own, node_ids));
}

// One of the requests answered by three parallel group lists.
template <typename Req>
void MakeGroupListsReq(Req& req, std::optional<NodeType> type) {
  SetRequestHeader(req, 0);
  // Only requests built on SimpleIntMsg have an int_value, and the compile-time test lets the
  // others through without one. A request that has the field but gets no type sends the value 0.
  if constexpr (std::is_base_of_v<SimpleIntMsg, Req>) req.int_value = static_cast<int32_t>(type.value_or(NodeType{}));
}

bool TakeGroupLists(ReqRespArgs& args, std::list<uint16_t>* groups, std::list<uint16_t>* masters,
                    std::list<uint16_t>* seconds) {
  auto* resp = AnswerAs<GroupListsRespMsg>(args);
  if (!resp) return false;
  // Has to come before the hand-over: with 4 groups, 4 masters and 3 seconds the last group would
  // have no partner, so the answer is refused whole and the caller keeps its old lists.
  if (!SameSizes(resp->group_ids.own, resp->master_ids.own, resp->second_ids.own)) {
    LOG(GENERAL, ERR, "Group lists of unequal lengths from node={}", args.node->ToStr());
    return false;
  }
  return synctk::SwapAllOrNone(true, synctk::Part(resp->group_ids.own, groups),
                               synctk::Part(resp->master_ids.own, masters),
                               synctk::Part(resp->second_ids.own, seconds));
}

// Expects the answer type to be the request's type plus one and the answer to be a
// GroupListsRespMsg. A new request kind may use this template only if it keeps to both.
template <typename Req>
bool FetchGroupLists(const Node& node, std::optional<NodeType> type, std::list<uint16_t>* groups,
                     std::list<uint16_t>* masters, std::list<uint16_t>* seconds, bool quiet) {
  Req req;
  MakeGroupListsReq(req, type);
  ReqRespArgs args;
  // The exchange does not change the node; it only needs its pools.
  if (Exchange(const_cast<Node&>(node), req, Req::kType + 1, quiet, args) != LormErr_OK) return false;
  return TakeGroupLists(args, groups, masters, seconds);
}

// The flag travels in the header's feature bits; the body is the same with or without it.
void MakeECGroupsReq(GetECGroupsMsg& req, bool with_flag) {
  SetRequestHeader(req, with_flag ? 0x01 : 0);
  req.int_value = 0;
}

bool TakeECGroups(ReqRespArgs& args, std::list<uint16_t>* group_ids, std::list<ECGroup>* groups) {
  auto* resp = AnswerAs<GetECGroupsRespMsg>(args);
  if (!resp) return false;
  // The groups are first copied into a std::list, the type the caller's pointer refers to, so that
  // both parts can be handed over together.
  std::list<ECGroup> decoded(resp->groups.own.begin(), resp->groups.own.end());
  return synctk::SwapAllOrNone(true, synctk::Part(resp->group_ids.own, group_ids), synctk::Part(decoded, groups));
}

void MakePoolReq(GetPoolMsg& req) { SetRequestHeader(req, GetPoolMsg::kAlignedRecords); }

// Swaps instead of appending: the caller ends up with just the downloaded pools, and its former
// ones go to the answer.
bool TakePools(ReqRespArgs& args, std::vector<std::shared_ptr<Pool>>& pools) {
  auto* resp = AnswerAs<GetPoolRespMsg>(args);
  if (!resp) return false;
  pools.swap(resp->pools);
  return true;
}

}  // namespace

// Fails without touching the lists when the exchange fails. Since the two steps are shared with
// FetchCommonMap, a change to the request or to the decoding acts on both downloads.
bool NodesTk::FetchOsdMappings(const Node& node, std::list<uint16_t>* osd_ids, std::list<uint32_t>* node_ids,
                               bool quiet) {
  GetOsdMappingsMsg req;
  MakeOsdMappingsReq(req);
  ReqRespArgs args;
  if (Exchange(const_cast<Node&>(node), req, kOsdMappingsRespType, quiet, args) != LormErr_OK) return false;
  return TakeOsdMappings(args, osd_ids, node_ids);
}

bool NodesTk::FetchGroups(const Node& node, NodeType type, std::list<uint16_t>* groups, std::list<uint16_t>* masters,
                          std::list<uint16_t>* slaves, bool quiet) {
  return FetchGroupLists<GetMirrorGroupsMsg>(node, type, groups, masters, slaves, quiet);
}

// Differs from FetchGroups only in the request sent; decoding and length check are the same.
bool NodesTk::FetchGroupsSnapshot(const Node& node, NodeType type, std::list<uint16_t>* groups,
                                  std::list<uint16_t>* masters, std::list<uint16_t>* slaves, bool quiet) {
  return FetchGroupLists<GetGroupsSnapshotMsg>(node, type, groups, masters, slaves, quiet);
}

bool NodesTk::FetchStandby(const Node& node, std::list<uint16_t>* groups, std::list<uint16_t>* masters,
                           std::list<uint16_t>* standbys, bool quiet) {
  // Standby groups are not asked for by node type, hence the empty optional.
  return FetchGroupLists<GetStandbyGroupsMsg>(node, std::nullopt, groups, masters, standbys, quiet);
}

bool NodesTk::FetchOsdStates(Node& node, NodeType type, std::list<uint16_t>* ids, std::list<uint8_t>* reach,
                             std::list<uint8_t>* consistency, bool quiet) {
  GetOsdStatesMsg req;
  SetRequestHeader(req, 0);
  req.int_value = static_cast<int32_t>(type);
  ReqRespArgs args;
  if (Exchange(node, req, GetOsdStatesMsg::kType + 1, quiet, args) != LormErr_OK) return false;
  auto* resp = AnswerAs<GetOsdStatesRespMsg>(args);
  if (!resp) return false;
  // The three lists describe one OSD per position, so one missing state would give every later id
  // the wrong one.
  if (!SameSizes(resp->osd_ids.own, resp->reach_states.own, resp->consistency_states.own)) {
    LOG(STATES, ERR, "OSD states of unequal lengths from node={}", node.ToStr());
    return false;
  }
  return synctk::SwapAllOrNone(true, synctk::Part(resp->osd_ids.own, ids), synctk::Part(resp->reach_states.own, reach),
                               synctk::Part(resp->consistency_states.own, consistency));
}

// with_flag changes only the request; the answer is decoded the same way. FetchCommonMap uses the
// same steps with the flag off.
bool NodesTk::FetchECGroups(const Node& node, std::list<uint16_t>* group_ids, std::list<ECGroup>* groups, bool quiet,
                            bool with_flag) {
  GetECGroupsMsg req;
  MakeECGroupsReq(req, with_flag);
  ReqRespArgs args;
  if (Exchange(const_cast<Node&>(node), req, kECGroupsRespType, quiet, args) != LormErr_OK) return false;
  return TakeECGroups(args, group_ids, groups);
}

// Gets groups and states in a single answer, so both show the master at one exchange, which
// separate calls of FetchGroups and FetchOsdStates would not give.
bool NodesTk::FetchSvrStatesAndGroupInfos(Node& node, NodeType type, std::list<uint16_t>* groups,
                                          std::list<uint16_t>* masters, std::list<uint16_t>* slaves,
                                          std::list<uint16_t>* ids, std::list<uint8_t>* reach,
                                          std::list<uint8_t>* consistency, bool quiet, std::string* text) {
  GetStatesAndMirrorGroupsMsg req;
  // The text is requested only when the caller has somewhere to put it.
  SetRequestHeader(req, text ? GetStatesAndMirrorGroupsMsg::kWithText : 0);
  req.int_value = static_cast<int32_t>(type);
  ReqRespArgs args;
  if (Exchange(node, req, 1054, quiet, args) != LormErr_OK) return false;
  auto* resp = AnswerAs<GetStatesAndMirrorGroupsRespMsg>(args);
  if (!resp) return false;
  // The two sets are checked apart because their lengths are unrelated: 2 groups with 12 OSDs is
  // fine, 12 ids with 11 reach states is not. Both checks stand before the hand-over, so a bad
  // state list also keeps the groups from being replaced.
  if (!SameSizes(resp->group_ids.own, resp->master_ids.own, resp->slave_ids.own) ||
      !SameSizes(resp->osd_ids.own, resp->reach_states.own, resp->consistency_states.own)) {
    LOG(STATES, ERR, "States and mirror groups of unequal lengths from node={}", node.ToStr());
    return false;
  }
  synctk::SwapAllOrNone(true, synctk::Part(resp->group_ids.own, groups), synctk::Part(resp->master_ids.own, masters),
                        synctk::Part(resp->slave_ids.own, slaves), synctk::Part(resp->osd_ids.own, ids),
                        synctk::Part(resp->reach_states.own, reach),
                        synctk::Part(resp->consistency_states.own, consistency));
  // Copied into a string of the caller's, since the answer does not outlive this call.
  if (text) *text = std::string(resp->extra_text);
  return true;
}

bool NodesTk::FetchPool(Node& node, std::vector<std::shared_ptr<Pool>>& pools, bool quiet) {
  GetPoolMsg req;
  MakePoolReq(req);
  ReqRespArgs args;
  if (Exchange(node, req, GetPoolRespMsg::kType, quiet, args) != LormErr_OK) return false;
  return TakePools(args, pools);
}

// Returns how many of the four downloads were taken, counted in the fixed order mappings, standby
// groups, EC groups, pools. Anything below 4 means that the lists from that point on still hold
// what the caller passed in, so a caller can tell which parts are new.
size_t NodesTk::FetchCommonMap(Node& node, CommonMapLists& lists, bool quiet) {
  GetOsdMappingsMsg mappings;
  MakeOsdMappingsReq(mappings);
  GetStandbyGroupsMsg standby;
  MakeGroupListsReq(standby, std::nullopt);
  GetECGroupsMsg ec_groups;
  MakeECGroupsReq(ec_groups, false);
  GetPoolMsg pools;
  MakePoolReq(pools);
  // The four requests and their records are locals of this call and must all outlive
  // SendReqsAtOnce. The index of a record is also its place in the order in which answers are
  // taken below.
  ReqRespArgs args[4];
  PrepareExchange(node, mappings, kOsdMappingsRespType, quiet, args[0]);
  PrepareExchange(node, standby, GetStandbyGroupsMsg::kType + 1, quiet, args[1]);
  PrepareExchange(node, ec_groups, kECGroupsRespType, quiet, args[2]);
  PrepareExchange(node, pools, GetPoolRespMsg::kType, quiet, args[3]);
  ReqRespArgs* const records[] = {&args[0], &args[1], &args[2], &args[3]};
  const size_t answered = MsgLib::SendReqsAtOnce(records);

  // An answer that does not decode into its lists ends the downloads there
  // like a failed exchange.
  size_t taken = 0;
  // Each step runs only if all earlier ones were taken and its own exchange was answered. With 3
  // answered and standby lists of unequal length, taken stays 1, both later conditions fail and
  // the result is 1, although the EC groups had arrived. With 2 answered and both decoded, the
  // result is 2.
  if (taken < answered && TakeOsdMappings(args[0], &lists.osd_ids, &lists.node_ids)) taken++;
  if (taken == 1 && taken < answered &&
      TakeGroupLists(args[1], &lists.standby_groups, &lists.standby_masters, &lists.standby_ids))
    taken++;
  if (taken == 2 && taken < answered && TakeECGroups(args[2], &lists.ec_group_ids, &lists.ec_groups)) taken++;
  if (taken == 3 && taken < answered && TakePools(args[3], lists.pools)) taken++;
  return taken;
}

bool NodesTk::FetchS3Info(Node& node, std::list<uint32_t>& bucket_ids, std::list<S3BucketCfg>& bucket_cfgs,
                          std::list<uint32_t>& tiering_ids, std::list<S3TieringCfg>& tiering_cfgs,
                          std::list<S3LinkCfg>& link_cfgs, bool quiet, S3InfoForm* form) {
  GetS3InfoMsg req;
  SetRequestHeader(req, GetS3InfoMsg::kRequestFlags);
  ReqRespArgs args;
  // A failed exchange and an answer of the wrong type both end up as null, so one warning covers
  // them. That warning is written even for a quiet call.
  auto* resp = Exchange(node, req, GetS3InfoMsg::kType + 1, quiet, args) == LormErr_OK
                   ? AnswerAs<GetS3InfoRespMsg>(args)
                   : nullptr;
  if (!resp) {
    LOG(GENERAL, WARN, "Failed to fetchS3Info node = {}", node.ToStr());
    return false;
  }
  // Set as soon as there is a usable answer, before the hand-over and whatever its result.
  if (form) *form = resp->Form();
  // The return value is that of the hand-over, so having got an answer does not by itself make the
  // call succeed.
  return synctk::SwapNonEmptyOrNone(true, synctk::Part(resp->bucket_ids, &bucket_ids),
                                    synctk::Part(resp->bucket_cfgs, &bucket_cfgs),
                                    synctk::Part(resp->tiering_ids, &tiering_ids),
                                    synctk::Part(resp->tiering_cfgs, &tiering_cfgs),
                                    synctk::Part(resp->link_cfgs, &link_cfgs));
}

bool NodesTk::FetchRecycleInfo(Node& node, std::map<uint32_t, recycle::Recycle>& recycles) {
  recycle::RecycleMsg req;
  SetRequestHeader(req, 0);
  // The request type covers several operations; kList asks for the bins, and the id is set to 0
  // because no single bin is meant.
  req.op = recycle::RecycleOp::kList;
  req.recycle.id = 0;
  ReqRespArgs args;
  auto* resp = Exchange(node, req, recycle::RecycleMsg::kType + 1, false, args) == LormErr_OK
                   ? AnswerAs<recycle::RecycleRespMsg>(args)
                   : nullptr;
  // A refusal carries no bins; taking its empty map would drop the caller's.
  if (!resp || resp->result != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to fetchRecycleInfo node = {}", node.ToStr());
    return false;
  }
  // The whole map is replaced, so a bin the node no longer lists is gone from the caller's map as
  // well.
  recycles.swap(resp->recycles);
  return true;
}

// Builds the flags once and lends the collector a function that fetches a single page. The
// collector decides on the next offset and on when to stop; the function only sends the request
// and reports what came back.
LormErr NodesTk::FetchClientNodesOffset(Node& node, bool quiet, std::vector<std::shared_ptr<Node>>& nodes,
                                        bool no_nics, bool extra_info, bool ext_info) {
  uint16_t flags = GetNodesMsg::kRecordBase | GetNodesMsg::kPaging;
  if (no_nics) flags |= GetNodesMsg::kNoNics;
  if (extra_info) flags |= GetNodesMsg::kExtraInfo;
  if (ext_info) flags |= GetNodesMsg::kExtInfo;
  // Captures by reference, which is fine because the collector uses it only within this call. An
  // error returned here is for the collector to act on, and nodes from the page are added only
  // after a good answer.
  synctk::PageFetcher<std::shared_ptr<Node>> fetch = [&](uint32_t offset, std::vector<std::shared_ptr<Node>>& into,
                                                         synctk::ClientPage& page) {
    GetNodesMsg req;
    SetRequestHeader(req, flags);
    req.node_type = NODETYPE_Client;
    req.offset = offset;
    req.max_count = synctk::kClientPageSize;
    ReqRespArgs args;
    LormErr err = Exchange(node, req, GetNodesRespMsg::kType, quiet, args);
    if (err != LormErr_OK) return err;
    auto* resp = AnswerAs<GetNodesRespMsg>(args);
    if (!resp) return LormErr_InternalError;
    for (const NodeRecord& record : resp->nodes) into.push_back(DownloadedNode(node.conn_pool()->env(), record));
    page.node_count = static_cast<uint32_t>(resp->nodes.size());
    // The id of the last record tells the collector how far the list has come: a page ending with
    // clients 41 and 57 reports 57. An empty page has no last record and reports 0.
    page.last_id = resp->nodes.empty() ? 0 : resp->nodes.back().num_id;
    // Tells whether the answer carries an end mark at all. last_page is copied either way, so it
    // means something only together with paged.
    page.paged = (resp->feature_flags & GetNodesRespMsg::kWithEndReached) != 0;
    page.last_page = resp->end_reached;
    return LormErr_OK;
  };
  std::string why;
  LormErr err = synctk::CollectClientPages(fetch, nodes, &why);
  // The collector's own reason is logged here, regardless of quiet; an error without a reason is
  // just returned.
  if (err != LormErr_OK && !why.empty()) {
    LOG(GENERAL, ERR, "Client list download from node={} stopped: {}", node.ToStr(), why);
  }
  return err;
}

void NodesTk::ApplyLocalNicCapsToList(Node& local_node, const std::vector<std::shared_ptr<Node>>& nodes) {
  for (const std::shared_ptr<Node>& node : nodes) {
    // Read for every node: the local list may change between two of them.
    const bool rdma = local_node.conn_pool() && NicListSupportsRdma(local_node.conn_pool()->nic_list());
    // A local node without a pool counts as having no RDMA, which turns it off for every node in
    // the list. Listed nodes that have no pool are passed over.
    if (node->conn_pool()) node->conn_pool()->set_rdma_allowed(rdma);
  }
}

// The store decides about each node, and AddNode's result is not looked at: a node it refuses
// leaves the list like the others. Nodes known to the store may only refresh their stored entry,
// as in NodeStoreClients, so the store need not grow by the length of the list.
void NodesTk::MoveNodesFromListToStore(std::vector<std::shared_ptr<Node>>& nodes, AbstractNodeMap* store) {
  for (const std::shared_ptr<Node>& node : nodes) store->AddNode(node);
  nodes.clear();
}
