/*
 * Fetches QoS limits from the master management node and appends them to the response as protobuf
 * entries. Run prepares the path, has the check choose between one entry and all of them, sends a
 * single request and hands the records to ParseQosData. The prefix filter is applied here, after
 * the reply: the request carries no path, so a prefix listing fetches every entry first. An empty
 * list still counts as success.
 */
#include "admin/qos/ListQosWork.h"

#include <fmt/format.h>

#include "admin/qos/QosDecisions.h"
#include "common/toolkit/Log.h"
#include "namespace/ManageHelper.h"
#include "net/messages/qos/QosMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

ListQosWork::ListQosWork(std::string* result, LormErr* err, SynchronizedCounter* counter, const WorkEnv& env,
                         QosInfoConfig cfg, PaskAgent::ListQosResponse* response, std::string path, bool prefix)
    : QosLimitWork(result, err, counter, env),
      cfg_(std::move(cfg)),
      response_(response),
      path_(std::move(path)),
      prefix_(prefix) {}

void ListQosWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request list qos. path={}", path_);
  // A failed refresh leaves the maps as they were; the walk below decides.
  env_.InitCommon();
  cfg_.path = PrepareQosPath(path_);

  // Only the code is missing here, as the check has put the reason in *result_ itself.
  if (!CheckListQosConfig()) {
    *err_ = LormErr_InvalidArgument;
    return;
  }
  NodeRef mgr = env_.RefMasterMgr();
  if (!mgr) {
    LOG(QOS, WARN, "Failed to list qos. Failed to reference master mgr");
    Answer(LormErr_RpcSendFailed, "Failed to reference master mgr");
    return;
  }
  if (!ListQosInfo(*mgr)) {
    Answer(LormErr_InternalError, fmt::format("Failed to list qos. path={}", cfg_.path));
    return;
  }
  LOG(QOS, DBG, "List qos successfully");
  Answer(LormErr_OK, fmt::format("List qos successfully. path={}", cfg_.path));
}

bool ListQosWork::CheckListQosConfig() {
  // An empty path means every directory, with or without prefix. No lookup takes place in this
  // case, so a prefix need not name an existing directory, and id_ keeps its initial value.
  if (cfg_.path.empty() || prefix_) {
    cfg_.query_type = QosInfoConfig::kQueryAll;
    return true;
  }
  cfg_.query_type = QosInfoConfig::kQueryByEntryId;
  if (!ManageHelper::GetEntryFromPath(env_, cfg_.path, cfg_.eid)) {
    LOG(QOS, WARN, "Failed to list qos. Failed to convert the path to eid. path={}", cfg_.path);
    *result_ = fmt::format("Failed to convert path to eid. path={}", cfg_.path);
    return false;
  }
  auto id = SplitQosEntryId(cfg_.eid);
  if (!id) {
    LOG(QOS, WARN, "Failed to list qos. Invalid eid for path. eid={}, path={}", cfg_.eid, cfg_.path);
    *result_ = fmt::format("Invalid eid for path. eid={}, path={}", cfg_.eid, cfg_.path);
    return false;
  }
  id_ = *id;
  return true;
}

bool ListQosWork::ListQosInfo(Node& mgr) {
  ListQosInfoMsg request;
  request.query_type = static_cast<uint32_t>(cfg_.query_type);
  request.cnt = id_.cnt;
  request.time = id_.time;
  request.nid = id_.nid;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(mgr, &request, ListQosInfoRespMsg::kType, kDefaultRpcTimeout);
  // A missing reply and one of another type both come out as null and are handled like a failed
  // send.
  auto* answer = dynamic_cast<ListQosInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    *err_ = LormErr_RpcSendFailed;
    LOG(QOS, WARN, "Failed to list qos info. err={}", LormErrToStr(*err_));
    return false;
  }
  std::list<QosData> records;
  if (answer->query_type == ListQosInfoRespMsg::kInlineRecord) {
    // The single form stands for "nothing" unless it names a directory.
    if (!answer->qos.path.empty() && !cfg_.path.empty()) records.push_back(std::move(answer->qos));
  } else {
    // Swapping takes the list over without copying its records; the answer is not used again.
    records.swap(answer->qos_list);
  }
  ParseQosData(records);
  return true;
}

void ListQosWork::ParseQosData(const std::list<QosData>& records) {
  for (const QosData& record : records) {
    // The comparison uses the prepared path: a request for "a" tests for "/a/", so "/a/b" is kept
    // and "/ab" is skipped. A record shorter than the prefix compares unequal, and an empty prefix
    // keeps every record.
    if (prefix_ && record.path.compare(0, cfg_.path.size(), cfg_.path) != 0) continue;
    PaskAgent::QosInfo* info = response_->add_qos_info_list();
    // The three numbers of the record are joined back into the text form of an entry id, the
    // reverse of the split done for the request.
    info->set_eid(JoinQosEntryId(EntryIdInfo{record.cnt, record.time, record.nid}));
    info->set_path(record.path);
    info->set_rbps(record.rbps);
    info->set_wbps(record.wbps);
    info->set_tbps(record.tbps);
    info->set_riops(record.riops);
    info->set_wiops(record.wiops);
    info->set_tiops(record.tiops);
    info->set_mops(record.mops);
  }
}
