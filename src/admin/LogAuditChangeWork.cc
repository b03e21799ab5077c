/*
 * Turns the event list into one configuration write at the master management node and maps the
 * outcome to a code and a text. Every way out of the run writes the result once, the empty list's
 * refusal being written by the text builder itself.
 */
#include "admin/LogAuditChangeWork.h"

#include <fmt/format.h>

#include "admin/LogAuditEvents.h"
#include "admin/MgrConfigExchange.h"
#include "admin/SettingKeys.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"

std::string LogAuditChangeWork::LogAuditEventToString() {
  if (events_.empty()) {
    const std::string text = fmt::format("Failed to {} log audit for event not specified", kind_.verb);
    LOG(GENERAL, WARN, "{}", text);
    SetResult(LormErr_InvalidArgument, text + ".");
    return "";
  }
  return LogAuditEventsText(events_);
}

// The master is looked up before the events are checked, so an empty list is answered with
// RpcSendFailed while there is no master.
void LogAuditChangeWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request {} log audit", kind_.verb);
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to {} log audit because cannot ref master mgr", kind_.verb);
    return SetResult(LormErr_RpcSendFailed, "Failed to reference master mgr");
  }
  const std::string events = LogAuditEventToString();
  // Only the empty list is refused (it wrote its refusal); values that name
  // no event still travel, as empty names.
  if (events_.empty()) return;
  ConfigMsg msg;
  msg.feature_flags = kind_.feature_flags;
  msg.op = ConfigMsg::kOpWrite;
  msg.key = kLogAuditKey;
  // Events 1 and 3 give "FLUSH,SETATTR", then ":" and the file; a single value without a name
  // leaves nothing before the colon.
  msg.value = events + ":" + kAuditFilePath;
  msg.node_type = NODETYPE_Meta;
  msg.node_id = 0;
  MgrConfigAnswer answer = SendMgrConfig(*master, msg);
  const std::string failed = fmt::format("Failed to {} log audit because communicate error", kind_.verb);
  if (answer.exchange != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to {} log audit because failed to  communicate with master mgr", kind_.verb);
    return SetResult(LormErr_RpcSendFailed, failed);
  }
  // The master's own code goes to the log only; the caller gets the same answer as for a failed
  // exchange.
  if (answer.result != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to set config, err={}", LormErrToStr(answer.result));
    return SetResult(LormErr_RpcSendFailed, failed);
  }
  SetResult(LormErr_OK, fmt::format("{} log audit successfully", kind_.verb));
}
