/*
 * Turns one pause request into one exchange with the master management node over a single
 * configuration key. Run picks the write or the read by op_, and each path builds a ConfigMsg,
 * sends it and tests the outcome in two layers: whether the exchange took place, then what the
 * master said. The helpers return the precise error and log it, while Run puts a fixed text for
 * the operation in the ResMes.
 */
#include "tiering/PauseTieringWork.h"

#include "admin/MgrConfigExchange.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"
#include "common/toolkit/StringTk.h"
#include "nodes/Node.h"

void PauseTieringWork::Run() {
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request pause tiering flush, op={} on={}", op_, on_);
  switch (op_) {
    case kOpUpdate:
      // The write sends on_ even when the key already holds that value, so repeating a request
      // only sets the same text again.
      if (UpdatePauseConfig(on_) != LormErr_OK) {
        SetResult(LormErr_InternalError, "Update tiering pause config failed.");
      } else {
        SetResult(LormErr_OK, "Update tiering pause config successfully.");
      }
      return;
    case kOpStatus: {
      bool paused = false;
      if (GetTieringPauseStatus(paused) != LormErr_OK) {
        SetResult(LormErr_InternalError, "Get tiering pause status failed.");
        return;
      }
      // Status is set only once the read has succeeded; the failure branch returns before it, so
      // the initial false is not reported as an answer.
      response_->set_status(paused);
      SetResult(LormErr_OK, "Get tiering pause status successfully.");
      return;
    }
    default:
      SetResult(LormErr_InvalidArgument, "Unknown tiering pause operation.");
  }
}

LormErr PauseTieringWork::UpdatePauseConfig(bool on) {
  ConfigMsg msg;
  msg.op = ConfigMsg::kOpWrite;
  msg.key = kFlushPauseKey;
  msg.value = on ? "true" : "false";
  msg.node_type = NODETYPE_Mgmt;
  msg.node_id = 0;
  NodeRef master = env_.RefMasterMgr();
  // A missing master is reported as the lost exchange it amounts to.
  MgrConfigAnswer answer;
  if (master) answer = SendMgrConfig(*master, msg);
  // The master test comes first, so the default-constructed answer is not taken for a reply when
  // nothing was sent.
  if (!master || answer.exchange != LormErr_OK) {
    LOG(S3, WARN, "Failed to communicate with mgr for updating pause of tiering flush");
    return LormErr_RpcSendFailed;
  }
  if (answer.result != LormErr_OK) {
    LOG(S3, WARN, "Failed to update config flush_work_pause, error = {}", LormErrToStr(answer.result));
    return static_cast<LormErr>(answer.result);
  }
  return LormErr_OK;
}

LormErr PauseTieringWork::GetTieringPauseStatus(bool& paused) {
  ConfigMsg msg;
  msg.op = ConfigMsg::kOpRead;
  msg.key = kFlushPauseKey;
  msg.value = "false";
  msg.node_type = NODETYPE_Mgmt;
  msg.node_id = 0;
  NodeRef master = env_.RefMasterMgr();
  MgrConfigAnswer answer;
  if (master) answer = SendMgrConfig(*master, msg);
  if (!master || answer.exchange != LormErr_OK) {
    LOG(S3, WARN, "Failed to communicate with mgr for getting status of tiering pause");
    return LormErr_RpcSendFailed;
  }
  if (answer.result != LormErr_OK) {
    LOG(S3, WARN, "Failed to get config flush_work_pause, error = {}", LormErrToStr(answer.result));
    return static_cast<LormErr>(answer.result);
  }
  // This reverses the text form UpdatePauseConfig writes, so the two must change together.
  paused = StringTk::StrToBool(answer.value);
  return LormErr_OK;
}
