/*
 * Reads one value from the master's configuration and puts it into the response. A failed master
 * lookup, a failed exchange and a refusal by the master end in three different error codes, and
 * the value is set only after all three are ruled out.
 */
#include "admin/GetCidrPriorityWork.h"

#include <fmt/format.h>

#include "admin/SettingKeys.h"
#include "admin/MgrConfigExchange.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"

void GetCidrPriorityWork::Run() {
  LOG(GENERAL, INFO, "Rpc request get cidr priority.");
  // Refreshes the cluster map the master lookup reads; what it finds is not
  // this request's concern.
  env_.InitCommon();
  NodeRef master = env_.RefMasterMgr();
  if (!master) return Fail(LormErr_InvalidArgument, "Failed to reference master mgr");
  ConfigMsg msg;
  msg.op = ConfigMsg::kOpRead;
  msg.key = kCidrPriorityKey;
  msg.node_type = NODETYPE_Mgmt;
  MgrConfigAnswer answer = SendMgrConfig(*master, msg);
  // The exchange code is tested first, because the master's own result means something only when
  // an answer came.
  if (answer.exchange != LormErr_OK) return Fail(LormErr_RpcSendFailed, "Failed to communicate with mgr");
  if (answer.result != LormErr_OK)
    return Fail(LormErr_InternalError,
                fmt::format("Failed to get cidr priority, error = {}", LormErrToStr(answer.result)));
  response_->set_value(answer.value);
  SetResult(LormErr_OK, "Get cidr priority successfully");
}
