/*
 * Turns a request's path into one delete message for the master management node and reports the
 * outcome as a code and a text. Run refreshes the environment, prepares the path, lets the check
 * choose the query type and ids, then references the master and sends once. The check leaves its
 * findings in cfg_ and id_, which the exchange copies into the message, so the check has to come
 * first. The first step that fails ends the run with its own text.
 */
#include "admin/qos/DeleteQosWork.h"

#include <fmt/format.h>

#include "admin/qos/QosDecisions.h"
#include "common/toolkit/Log.h"
#include "namespace/ManageHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/qos/QosMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

DeleteQosWork::DeleteQosWork(std::string* result, LormErr* err, SynchronizedCounter* counter, const WorkEnv& env,
                             QosInfoConfig cfg, std::string path, bool recursive, bool force)
    : QosLimitWork(result, err, counter, env),
      cfg_(std::move(cfg)),
      path_(std::move(path)),
      recursive_(recursive),
      force_(force) {}

void DeleteQosWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request delete qos. path={}", path_);
  // A failed refresh leaves the maps as they were; the walk below decides.
  env_.InitCommon();
  cfg_.path = PrepareQosPath(path_);

  // The check has already written its own text to *result_, so only the code is set here; going
  // through Answer would replace that text.
  if (!CheckDeleteQosConfig()) {
    *err_ = LormErr_InvalidArgument;
    return;
  }
  NodeRef mgr = env_.RefMasterMgr();
  if (!mgr) {
    LOG(QOS, WARN, "Failed to delete qos for path. Failed to reference master mgr");
    Answer(LormErr_RpcSendFailed, "Failed to reference master mgr");
    return;
  }
  if (!DeleteQosInfo(*mgr)) {
    LOG(QOS, WARN, "Failed to delete qos for path. path={}", cfg_.path);
    Answer(LormErr_InternalError, fmt::format("Failed to delete qos. path={}", cfg_.path));
    return;
  }
  LOG(QOS, INFO, "Delete qos for the path successfully. path={}", cfg_.path);
  Answer(LormErr_OK, fmt::format("Delete qos successfully. path={}", cfg_.path));
}

// The two flags give four cases: neither sends kQueryByEntryId with the ids, recursive alone
// kQueryAll with the ids, force alone kQueryByPath and both together kQueryAll, the last two with
// the ids left unset. Only the first two look the path up.
bool DeleteQosWork::CheckDeleteQosConfig() {
  cfg_.query_type = QosInfoConfig::kQueryByEntryId;
  if (cfg_.path.empty()) {
    LOG(QOS, WARN, "Failed to delete qos. No qos is set for the path");
    *result_ = "No path specified";
    return false;
  }
  if (recursive_) {
    cfg_.query_type = QosInfoConfig::kQueryAll;
    // A forced recursive delete goes by the path: the ids stay 0.
    if (force_) return true;
  } else if (force_) {
    cfg_.query_type = QosInfoConfig::kQueryByPath;
    return true;
  }
  if (!ManageHelper::GetEntryFromPath(env_, cfg_.path, cfg_.eid)) {
    LOG(QOS, WARN, "Failed to delete qos. Failed to convert path to eid. path={}", cfg_.path);
    *result_ = fmt::format("Failed to convert path to eid. path={}", cfg_.path);
    return false;
  }
  auto id = SplitQosEntryId(cfg_.eid);
  if (!id) {
    LOG(QOS, WARN, "Failed to delete qos. Invalid eid for path. eid={}, path={}", cfg_.eid, cfg_.path);
    *result_ = fmt::format("Invalid eid for path. path={}, eid={}", cfg_.path, cfg_.eid);
    return false;
  }
  id_ = *id;
  return true;
}

bool DeleteQosWork::DeleteQosInfo(Node& mgr) {
  DeleteQosInfoMsg request;
  request.mode = cfg_.query_type;
  request.cnt = id_.cnt;
  request.time = id_.time;
  request.nid = id_.nid;
  request.path = cfg_.path;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(mgr, &request, DeleteQosInfoRespMsg::kType, kDefaultRpcTimeout);
  // The cast gives null for a missing reply as well as for one of another type, so the value is
  // read only after that test.
  auto* answer = dynamic_cast<DeleteQosInfoRespMsg*>(ctx.resp_msg);
  return ctx.err == LormErr_OK && answer && answer->int_value == LormErr_OK;
}
