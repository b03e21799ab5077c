/*
 * Answers a listing of storage targets or metadata servers, one row per target with its role,
 * state, capacity class and space. Process runs CheckConfig, PrepareData and Transmit in that
 * order: the first fixes query_type_ and pool_, the second uses the query type to fill levels_
 * from the master, and the third looks each target up in them. Rows gather in a local vector and
 * reach the response only when every one succeeded, so one bad target fails the whole list.
 * Helpers write code and text as they go, and a later write replaces an earlier one.
 */
#include "admin/ListOsdsWork.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>

#include "clustermap/ECMapper.h"
#include "clustermap/MirrorMapper.h"
#include "clustermap/OsdMapper.h"
#include "clustermap/OsdStateStore.h"
#include "clustermap/Pool.h"
#include "clustermap/PoolStore.h"
#include "clustermap/StandbyMapper.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "namespace/ManageHelper.h"
#include "net/messages/stats/CapacityMsgs.h"
#include "net/osdinfo/OsdInfo.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

// Indexed by the position in levels_, so the order must match that of the lists JoinByClass
// returns.
constexpr const char* kLevelNames[ListOsdsWork::kLevelCount] = {"L0", "L1", "L2", "L3"};

}  // namespace

ListOsdsWork::ListOsdsWork(const WorkEnv& env, PaskAgent::ListOsdsResponse* response, LormErr* err,
                           SynchronizedCounter* counter, int osd_type, std::string pool_id, bool type_valid,
                           int node_type)
    : env_(env),
      response_(response),
      err_(err),
      counter_(counter),
      osd_type_(osd_type),
      pool_id_(std::move(pool_id)),
      type_valid_(type_valid),
      node_type_(node_type) {}

void ListOsdsWork::Process(char*, unsigned, char*, unsigned) {
  LOG(GENERAL, DBG, "Incoming rpc request list osds");
  result_ = response_->mutable_result();
  // On an exception the caller gets an answer of its own before the failure
  // travels on to the worker.
  try {
    // Goes first because the steps below already read shared cluster state: CheckConfig the pool
    // store, PrepareData the master.
    env_.InitCommon();
    if (!CheckConfig()) {
      LOG(GENERAL, WARN, "Failed to check the config. type={}, pool={}", osd_type_, pool_id_);
      SetCode(LormErr_InvalidArgument);
    } else if (!PrepareData()) {
      LOG(GENERAL, WARN, "Failed to  prepare the data. type={}, pool={}", osd_type_, pool_id_);
    } else if (!Transmit()) {
      LOG(GENERAL, WARN, "Failed to transmit the osd. type={}, pool={}", osd_type_, pool_id_);
    } else {
      // Also replaces the error code that GetOsdCapacityReport leaves when a down target has no
      // report, since such a row still counts as good.
      SetCode(LormErr_OK);
      SetText("List osds successfully.");
    }
  } catch (const std::exception& e) {
    LOG(GENERAL, ERR, "A work failed with an exception: {}", e.what());
    // The exception may come while rows are being moved into the response, so a partial list is
    // dropped.
    response_->clear_osd_info_list();
    SetCode(LormErr_InternalError);
    SetText("Internal error while processing the request");
    *err_ = LormErr_OK;
    counter_->IncCount();
    throw;
  }
  *err_ = LormErr_OK;
  // Must stay the last step: once counted, a caller waiting on the counter may go on and use or
  // release the response and the error word. The word is OK even for a failed list, whose failure
  // is told in the result instead.
  counter_->IncCount();
}

// Turns the request's parameters into query_type_ and pool_. An empty pool id leaves pool_ null,
// which TransmitStorage takes as no filter; a pool id given for metadata servers is refused, as is
// one the pool store does not know.
bool ListOsdsWork::CheckConfig() {
  if (!type_valid_ || (osd_type_ != PaskAgent::OsdInfo::OSS && osd_type_ != PaskAgent::OsdInfo::MDS)) {
    LOG(GENERAL, WARN, "Failed to check type. type={}", osd_type_);
    SetText("Invalid osd type.");
    return false;
  }
  if (osd_type_ == PaskAgent::OsdInfo::MDS) {
    query_type_ = CapacityPoolQuery_Meta;
    if (pool_id_.empty()) return true;
    LOG(GENERAL, WARN, "Failed to add pool param except oss type. type={}", osd_type_);
    return false;
  }
  query_type_ = CapacityPoolQuery_Storage;
  if (pool_id_.empty()) return true;
  const auto id = static_cast<uint16_t>(StringTk::StrToUInt(pool_id_));
  // A missing store leaves pool_ null and is thus refused like an unknown pool.
  if (env_.pool_store) pool_ = env_.pool_store->GetPool(id);
  if (!pool_) {
    LOG(GENERAL, WARN, "Invalid vol id. pool={}", pool_id_);
    return false;
  }
  return true;
}

bool ListOsdsWork::PrepareData() {
  mgr_nodes_ = env_.mgr_nodes;
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr. pool={}", pool_id_);
    SetCode(LormErr_InternalError);
    SetText("Failed to ref master mgr during prepare data.");
    return false;
  }
  // Only the number is kept; GetPoolsComm looks the node up again, so it has its own failure for a
  // node that is no longer found.
  master_id_ = master->num_id;
  if (!GetPoolsComm(mgr_nodes_, master_id_, query_type_)) {
    LOG(GENERAL, WARN, "Failed to download pools. pool={}", pool_id_);
    // Replaces the text GetPoolsComm has set, while the error code from there stays.
    SetText(fmt::format("Failed to download pools, pool={}", pool_id_));
    return false;
  }
  return true;
}

// Downloads the capacity classes of one node type and adds them to levels_, where
// GetCapacityPoolInfo later searches for each target.
bool ListOsdsWork::GetPoolsComm(NodeStoreServers* store, unsigned int node_id, CapacityPoolQueryType type) {
  NodeRef node = store ? store->RefNode(node_id) : nullptr;
  if (!node) {
    LOG(GENERAL, WARN, "Failed to check the node. node_id={}, err={}", node_id, LormErrToStr(LormErr_InternalError));
    SetCode(LormErr_InternalError);
    SetText(fmt::format("Failed to check node id={}", node_id));
    return false;
  }
  GetNodeCapacityPoolsMsg request;
  request.int_value = type;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*node, &request, GetNodeCapacityPoolsRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const GetNodeCapacityPoolsRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    LOG(GENERAL, WARN, "Failed to download the pools. node_id={}, pool={}", node_id, pool_id_);
    SetCode(LormErr_InternalError);
    SetText(fmt::format("Failed to download pools node id={}", node_id));
    return false;
  }
  auto joined = answer->JoinByClass();
  // Splicing moves the list elements without copying them and leaves the joined lists empty. It
  // appends, so a second download would add to the first, and joined must hold at least as many
  // lists as levels_.
  for (size_t level = 0; level < levels_.size(); ++level) levels_[level].splice(levels_[level].end(), joined[level]);
  return true;
}

bool ListOsdsWork::Transmit() {
  std::vector<PaskAgent::OsdInfo> rows;
  if (!(IsStorage() ? TransmitStorage(rows) : TransmitMeta(rows))) return false;
  TransmitOsdList(rows);
  return true;
}

// Builds the rows of the storage targets, optionally those of one pool. The two lists run in
// parallel: the target at index i lives on the node at index i, and the shorter list bounds the
// loop.
bool ListOsdsWork::TransmitStorage(std::vector<PaskAgent::OsdInfo>& rows) {
  std::vector<uint16_t> osd_ids;
  std::vector<uint32_t> node_ids;
  env_.osd_mapper->GetMappingAsLists(osd_ids, node_ids);
  for (size_t i = 0; i < osd_ids.size() && i < node_ids.size(); ++i) {
    const uint16_t osd = osd_ids[i];
    if (pool_ && !pool_->HasOsd(osd)) continue;
    NodeRef node = env_.storage_nodes->RefNode(node_ids[i]);
    if (!node) {
      const std::string text = fmt::format("Unknown osd id. osd_id={}", osd);
      LOG(GENERAL, WARN, "{}", text);
      SetCode(LormErr_InternalError);
      SetText(text);
      return false;
    }
    // A target belongs to at most one kind of group: mirror, standby or EC.
    bool is_master = false;
    // Group 0 means not a member, so each later mapper is asked only when the earlier ones gave 0
    // or are absent.
    uint16_t group = env_.osd_mirror ? env_.osd_mirror->group_id(osd, is_master) : 0;
    if (group == 0 && env_.standby_mapper) group = env_.standby_mapper->standby_id(osd, is_master);
    if (group == 0 && env_.ec_mapper) group = env_.ec_mapper->group_id(osd, &is_master);
    // Clears whatever the lookups left in the flag, so a target in no group gets the group N/A and
    // the role slave.
    if (group == 0) is_master = false;
    if (!GetOsdInfo(osd, is_master, *node, group, rows)) {
      LOG(GENERAL, WARN, "Failed to get osd info");
      return false;
    }
  }
  return true;
}

// Builds one row per metadata server, whose node number serves as its target id. The mirror maps
// lead from that id to the group: with masters {3: 1} and slaves {4: 1}, servers 3 and 4 both show
// group 1, as master and slave, while server 5 shows N/A and slave.
bool ListOsdsWork::TransmitMeta(std::vector<PaskAgent::OsdInfo>& rows) {
  std::map<uint16_t, uint16_t> masters;
  std::map<uint16_t, uint16_t> slaves;
  if (env_.meta_mirror) env_.meta_mirror->getMappingAsMap(masters, slaves);
  NodeRef node = env_.meta_nodes->RefFirstNode();
  if (!node) {
    LOG(GENERAL, WARN, "Failed to find mds");
    return false;
  }
  for (; node; node = env_.meta_nodes->RefNextNode(node)) {
    const auto id = static_cast<uint16_t>(node->num_id);
    bool is_master = false;
    uint16_t group = 0;
    if (auto m = masters.find(id); m != masters.end()) {
      is_master = true;
      group = m->second;
    } else if (auto s = slaves.find(id); s != slaves.end()) {
      group = s->second;
    }
    if (!GetOsdInfo(id, is_master, *node, group, rows)) {
      LOG(GENERAL, WARN, "Failed to get osd info");
      return false;
    }
  }
  return true;
}

// Builds one row from four lookups, the last for storage targets only. The row is appended even
// when a lookup failed, but the false return makes the callers stop, and the rows are then not
// sent.
bool ListOsdsWork::GetOsdInfo(uint16_t osd_id, bool is_master, Node& node, uint16_t group_id,
                              std::vector<PaskAgent::OsdInfo>& rows) {
  PaskAgent::OsdInfo row;
  row.set_osd_type(IsStorage() ? PaskAgent::OsdInfo::OSS : PaskAgent::OsdInfo::MDS);
  row.set_osd_id(osd_id);
  row.set_node_name(node.name);
  row.set_node_id(std::to_string(node.num_id));
  row.set_group_info(group_id == 0 ? "N/A" : std::to_string(group_id));
  row.set_role_info(is_master ? "master" : "slave");
  bool ok = true;
  // Every step runs; the text of the last one that failed stays.
  auto failed = [&](const char* text) {
    LOG(GENERAL, WARN, "{}", text);
    SetText(text);
    ok = false;
  };
  std::string text;
  if (!GetStateInfo(osd_id, text)) failed("Failed to get state info");
  row.set_state_str(text);
  text.clear();
  if (!GetCapacityPoolInfo(osd_id, text)) failed("Failed to get capacity pool info");
  row.set_pool_name(text);
  // Needed because GetSpaceInfo leaves its output untouched on failure; without this the row would
  // show the class name as its space.
  text.clear();
  if (!GetSpaceInfo(osd_id, node, text)) {
    LOG(GENERAL, WARN, "Failed to get space info. err={}", LormErrToStr(LormErr_InternalError));
    SetText("Failed to get space info.");
    ok = false;
  }
  row.set_space_info(text);
  if (IsStorage()) {
    text.clear();
    GetPoolInfo(osd_id, text);
    row.set_pool_info(text);
  }
  rows.push_back(std::move(row));
  // Comes after the lookups and so replaces the more specific code that GetSpaceInfo may have set.
  if (!ok) SetCode(LormErr_InternalError);
  return ok;
}

// Moves the rows out, so the vector's elements must not be read afterwards.
void ListOsdsWork::TransmitOsdList(std::vector<PaskAgent::OsdInfo>& rows) {
  for (PaskAgent::OsdInfo& row : rows) *response_->add_osd_info_list() = std::move(row);
}

// Gives the state as reachability, a slash, then consistency. For a dirty target the second part
// may become rebuild, which can cost a further request to the cluster.
bool ListOsdsWork::GetStateInfo(uint16_t osd_id, std::string& out) {
  OsdStateStore* states = States();
  std::optional<OsdStateInfo> info = states ? states->GetStateInfo(osd_id) : std::nullopt;
  if (!info) {
    out = "<invalid_value>";
    return false;
  }
  const OsdReachState reach = info->state.reach_state;
  const OsdConsistencyState consistency = info->state.consistency_state;
  std::string part = OsdStateStore::StateToStr(consistency);
  if (consistency == OsdConsistencyState_Dirty || consistency == OsdConsistencyState_Dirty2) {
    part = ConsistencyWithResync(osd_id, part);
  }
  out = std::string(OsdStateStore::StateToStr(reach)) + "/" + part;
  return true;
}

// Decides whether a dirty target is being resynchronised right now. The redundancy in use picks
// the job to ask about: the group's master for an EC member, the mirror peer for other storage
// targets and for metadata servers. The records start zeroed, so a question that fills nothing in
// leaves the job state 0.
std::string ListOsdsWork::ConsistencyWithResync(uint16_t osd_id, const std::string& dirty) {
  uint32_t job_state = 0;
  if (IsStorage() && env_.ec_mapper && env_.ec_mapper->IsECOsd(osd_id)) {
    uint16_t group = 0;
    // An EC target that is not in the member state is not asked about and keeps its dirty text.
    if (env_.ec_mapper->GetECState(osd_id, &group) == ECState_Member) {
      const uint16_t master = env_.ec_mapper->GetECGroupByID(group).master;
      OssECResyncJobStats stats{};
      // A failed question leaves the record idle: the target shows dirty.
      (void)ManageHelper::GetStorageECResyncStats(env_, master, osd_id, stats);
      job_state = stats.job_state;
    }
  } else if (IsStorage()) {
    const uint16_t peer = env_.osd_mirror ? env_.osd_mirror->peer_osd_id(osd_id) : 0;
    OssResyncJobStats stats{};
    if (ManageHelper::GetStorageMirrorResyncStats(env_, peer, stats) != LormErr_OK) {
      LOG(GENERAL, WARN, "Failed to get oss mirror resync stats. mirror_osd_id={}", peer);
    }
    job_state = stats.job_state;
  } else {
    const uint16_t peer = env_.meta_mirror ? env_.meta_mirror->peer_osd_id(osd_id) : 0;
    MdsResyncJobStats stats{};
    if (ManageHelper::GetMetaMirrorResyncStats(env_, peer, stats) != LormErr_OK) {
      LOG(GENERAL, WARN, "Failed to get mds mirror resync stats. mirror_osd_id={}", peer);
    }
    job_state = stats.job_state;
  }
  return job_state == kResyncJobRunning ? "rebuild" : dirty;
}

// Names the first class whose list holds the target: an id found in the second list gives L1. The
// search is linear and runs once per row.
bool ListOsdsWork::GetCapacityPoolInfo(uint16_t osd_id, std::string& out) {
  for (size_t level = 0; level < levels_.size(); ++level) {
    if (std::find(levels_[level].begin(), levels_[level].end(), osd_id) != levels_[level].end()) {
      out = kLevelNames[level];
      return true;
    }
  }
  // Set before the text is formatted, which therefore reads pool=null; GetOsdInfo then puts its
  // own text over this one.
  out = "null";
  const std::string text = fmt::format("The pool name is unknown. pool={}", out);
  LOG(GENERAL, WARN, "{}", text);
  SetCode(LormErr_InternalError);
  SetText(text);
  return false;
}

// Gets the figures by one of two routes: a down target's from the master's last report, those of
// others from the node itself. The first route does not fail, as missing figures become 0; the
// second passes its error on.
bool ListOsdsWork::GetSpaceInfo(uint16_t osd_id, Node& node, std::string& out) {
  OsdStateStore* states = States();
  std::optional<OsdStateInfo> info = states ? states->GetStateInfo(osd_id) : std::nullopt;
  // A target with no known state is treated as down, so its node is not contacted.
  const OsdReachState reach = info ? info->state.reach_state : OsdReachState_Down;
  int64_t free_space = 0;
  int64_t total_space = 0;
  int64_t free_inodes = 0;
  int64_t total_inodes = 0;
  if (reach == OsdReachState_Down) {
    // A down target cannot answer: the master's last report stands in, and
    // without one the figures stay 0.
    if (!GetOsdCapacityReport(static_cast<OsdCapacityReportType>(node_type_), osd_id, free_space, total_space,
                              free_inodes, total_inodes)) {
      free_space = total_space = free_inodes = total_inodes = 0;
    }
  } else {
    LormErr err = OsdInfo::StatOsdPath(node, osd_id, &free_space, &total_space, &free_inodes, &total_inodes, false,
                                       kDefaultRpcTimeout);
    if (err != LormErr_OK) {
      SetCode(err);
      return false;
    }
  }
  out = FormatSpace(free_space, total_space, free_inodes, total_inodes);
  return true;
}

// Formats free and total space in GiB and inodes in units of 1048576. For example 1610612736 of
// 3221225472 bytes and 524288 of 1048576 inodes give <1.5GiB/3.0GiB|0.5M/1.0M>.
std::string ListOsdsWork::FormatSpace(int64_t free_space, int64_t total_space, int64_t free_inodes,
                                      int64_t total_inodes) {
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  constexpr double kMi = 1024.0 * 1024.0;
  // Rounding through single precision can change the printed digit: 161061273 bytes are just under
  // 0.15 GiB and would print as 0.1, but the nearest float lies just above 0.15 and prints as 0.2.
  auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, "<%.1fGiB/%.1fGiB|%.1fM/%.1fM> ",
                              single(static_cast<double>(free_space) / kGiB),
                              single(static_cast<double>(total_space) / kGiB),
                              single(static_cast<double>(free_inodes) / kMi),
                              single(static_cast<double>(total_inodes) / kMi));
  // snprintf returns the length the full text would need, or a negative value on error, so the
  // count is held to what the buffer really contains.
  std::string text(buf, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0);
  // The format's trailing blank is not part of the text.
  if (!text.empty()) text.pop_back();
  return text;
}

// Finds the first pool that holds the target. No pool, or no pool store, is not an error and shows
// as null.
void ListOsdsWork::GetPoolInfo(uint16_t osd_id, std::string& out) {
  out = "null";
  if (!env_.pool_store) return;
  for (const auto& pool : env_.pool_store->GetPoolAsVec()) {
    if (pool && pool->HasOsd(osd_id)) {
      out = std::to_string(pool->GetId());
      return;
    }
  }
}

// Asks the master for the last capacity figures it holds for a target. The four outputs are
// written only on success; on failure GetSpaceInfo sets them to 0 itself.
bool ListOsdsWork::GetOsdCapacityReport(OsdCapacityReportType type, uint16_t osd_id, int64_t& free_space,
                                        int64_t& total_space, int64_t& free_inodes, int64_t& total_inodes) {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr");
    SetCode(LormErr_InternalError);
    return false;
  }
  GetOsdCapacityReportMsg request;
  request.report_type = static_cast<uint32_t>(type);
  request.osd_id = osd_id;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, GetOsdCapacityReportRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const GetOsdCapacityReportRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    LOG(GENERAL, WARN, "Failed to get osd capacity reports");
    SetCode(LormErr_InternalError);
    return false;
  }
  const OsdCapacityReport& report = answer->report.Get();
  free_space = static_cast<int64_t>(report.space_free);
  total_space = static_cast<int64_t>(report.space_total);
  free_inodes = static_cast<int64_t>(report.inodes_free);
  total_inodes = static_cast<int64_t>(report.inodes_total);
  return true;
}
