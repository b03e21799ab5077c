/*
 * Sets the limits of one directory at the master management node. The run first normalizes and
 * checks the path, resolves it to an entry id and splits that id into the parts the request
 * carries; only then does it start sending. Sending repeats once a second while the exchange
 * itself fails, up to a fixed number of retries, whereas an answer from the master is final. The
 * send step tells the loop through retry_ whether another pass makes sense.
 */
#include "admin/qos/AddQosWork.h"

#include <fmt/format.h>

#include "admin/qos/QosDecisions.h"
#include "common/toolkit/Log.h"
#include "namespace/ManageHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/qos/QosMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

AddQosWork::AddQosWork(std::string* result, LormErr* err, SynchronizedCounter* counter, const WorkEnv& env,
                       QosInfoConfig cfg, std::string path)
    : QosLimitWork(result, err, counter, env), cfg_(std::move(cfg)), path_(std::move(path)) {
  // The path alone selects the directory: an id or query type passed in by the caller is
  // overwritten.
  cfg_.query_type = QosInfoConfig::kQueryByEntryId;
  cfg_.eid.clear();
}

void AddQosWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request add qos. path={}", path_);
  // A failed refresh leaves the maps as they were; the walk below decides.
  env_.InitCommon();
  retry_ = false;
  retry_count_ = 0;
  cfg_.path = PrepareQosPath(path_);

  // The check has already written the refusal text, so only the code is set here.
  if (!CheckAddQosConfig()) {
    *err_ = LormErr_InvalidArgument;
    LOG(QOS, WARN, "Failed to add qos. err={}", LormErrToStr(*err_));
    return;
  }

  // The master is looked up anew on each pass, so a retry goes to whichever node is master by
  // then. Having none ends the run at once, without a retry.
  for (;;) {
    NodeRef mgr = env_.RefMasterMgr();
    if (!mgr) {
      LOG(QOS, WARN, "Failed to add qos limits for the path. Failed to reference master mgr");
      Answer(LormErr_RpcSendFailed, "Failed to reference master mgr");
      return;
    }
    if (AddQosInfo(*mgr)) {
      LOG(QOS, INFO,
          "Set qos for the path successfully. path={}, rbps={}, wbps={}, tbps={}, riops={}, wiops={}, tiops={}, "
          "mops={}",
          cfg_.path, cfg_.rbps, cfg_.wbps, cfg_.tbps, cfg_.riops, cfg_.wiops, cfg_.tiops, cfg_.mops);
      Answer(LormErr_OK, fmt::format("Add qos successfully. path={}, rbps={}, wbps={}, tbps={}, riops={}, wiops={}, "
                                     "tiops={}, mops={}",
                                     cfg_.path, cfg_.rbps, cfg_.wbps, cfg_.tbps, cfg_.riops, cfg_.wiops, cfg_.tiops,
                                     cfg_.mops));
      return;
    }
    // A stopping application does not wait out the retries of a request
    // nobody will see answered.
    if (!retry_ || env_.IsStopping()) break;
    // Must be cleared before the next pass; otherwise a refusal answered there would be taken for
    // another failed exchange and be retried.
    retry_ = false;
    env_.clock->SleepSeconds(1);
  }
  LOG(QOS, WARN, "Failed to add qos limits for the path. path={}", cfg_.path);
  Answer(LormErr_InternalError, fmt::format("Failed to add qos for path. path={}", cfg_.path));
}

// Checks what the request alone can show before it looks up the entry. On success cfg_.path,
// cfg_.entry, cfg_.eid and id_ are filled for AddQosInfo(); on refusal the text is in the result.
bool AddQosWork::CheckAddQosConfig() {
  auto refuse = [this](const std::string& text) {
    LOG(QOS, WARN, "{}", text);
    *result_ = text;
    return false;
  };
  if (cfg_.path.empty()) return refuse("Failed to add qos for path not specified");
  const std::string collapsed = CollapseQosPath(cfg_.path);
  if (!QosPathWithinBounds(collapsed))
    return refuse(fmt::format("Limit(dir_len < 1024, dir_layer <= 16) to add qos path. path={}", cfg_.path));
  // The bounds were tested without this closing slash; the lookup, the request and the later texts
  // use the path with it.
  cfg_.path = collapsed + "/";
  cfg_.query_type = QosInfoConfig::kQueryByEntryId;
  if (auto refusal = QosLimitsRefusal(cfg_)) return refuse(*refusal);
  if (!ManageHelper::GetEntryInfo(env_, cfg_.path, cfg_.entry))
    return refuse(fmt::format("Failed to convert path to eid. path={}", cfg_.path));
  if (cfg_.entry.entry_type != EntryInfo::kTypeDirectory)
    return refuse(fmt::format("The path is not a directory. path={}", cfg_.path));
  cfg_.eid = cfg_.entry.entry_id;
  auto id = SplitQosEntryId(cfg_.eid);
  if (!id) return refuse(fmt::format("Invalid eid for the path. eid={}, path={}", cfg_.eid, cfg_.path));
  id_ = *id;
  return true;
}

bool AddQosWork::AddQosInfo(Node& mgr) {
  AddQosInfoMsg request;
  request.qos.cnt = id_.cnt;
  request.qos.time = id_.time;
  request.qos.nid = id_.nid;
  request.qos.rbps = cfg_.rbps;
  request.qos.wbps = cfg_.wbps;
  request.qos.tbps = cfg_.tbps;
  request.qos.riops = cfg_.riops;
  request.qos.wiops = cfg_.wiops;
  request.qos.tiops = cfg_.tiops;
  request.qos.mops = cfg_.mops;
  request.qos.path = cfg_.path;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(mgr, &request, AddQosInfoRespMsg::kType, kDefaultRpcTimeout);
  auto* answer = dynamic_cast<AddQosInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    // Counts failed exchanges over the whole run. With a maximum of 3, failures one to three ask
    // for another pass and the fourth does not, which makes four sends at most.
    if (++retry_count_ <= kMaxRetries) retry_ = true;
    return false;
  }
  // Not retried, as retry_ stays false; the log names the limit, while the caller gets the general
  // failure text of Run().
  if (answer->int_value == LormErr_QuantityExceeded) {
    LOG(QOS, WARN, "Failed to add qos. Exceed the max num for qos. max_num={}", kMaxQosNum);
    return false;
  }
  return answer->int_value == LormErr_OK;
}
