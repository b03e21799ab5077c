/*
 * Sends the priority text as one configuration write and reports how it went. The steps run in a
 * fixed order, cluster map refresh, master lookup, exchange, and the first one of the last two to
 * fail ends the run with its own code.
 */
#include "admin/SetCidrPriorityWork.h"

#include <fmt/format.h>

#include "admin/SettingKeys.h"
#include "admin/MgrConfigExchange.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"

void SetCidrPriorityWork::Run() {
  LOG(GENERAL, INFO, "Rpc request set cidr priority value={}", value_);
  // Refreshes the cluster map the master lookup reads; what it finds is not
  // this request's concern.
  env_.InitCommon();
  NodeRef master = env_.RefMasterMgr();
  if (!master) return Fail(LormErr_InvalidArgument, "Failed to reference master mgr");
  ConfigMsg msg;
  msg.op = ConfigMsg::kOpWrite;
  msg.key = kCidrPriorityKey;
  msg.value = value_;
  msg.node_type = NODETYPE_Mgmt;
  MgrConfigAnswer answer = SendMgrConfig(*master, msg);
  if (answer.exchange != LormErr_OK) return Fail(LormErr_RpcSendFailed, "Failed to communicate with mgr");
  // Valid only after the exchange check above, since result keeps its default of 0 when nothing
  // was answered.
  if (answer.result != LormErr_OK)
    return Fail(LormErr_InternalError,
                fmt::format("Failed to set cidr priority, error = {}", LormErrToStr(answer.result)));
  SetResult(LormErr_OK, "Set cidr priority successfully");
}
