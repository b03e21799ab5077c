/*
 * Performs a single exchange and keeps a failed exchange apart from a refusal by the node.
 */
#include "admin/MgrConfigExchange.h"

#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

MgrConfigAnswer SendMgrConfig(Node& master, ConfigMsg& msg) {
  MgrConfigAnswer answer;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(master, &msg, ConfigRespMsg::kType, RpcTimeoutCfg{0, true, false});
  const auto* resp = dynamic_cast<const ConfigRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp) {
    // A missing or differently typed answer becomes InternalError, so exchange never stays OK
    // without one.
    answer.exchange = ctx.err != LormErr_OK ? ctx.err : LormErr_InternalError;
    return answer;
  }
  answer.result = resp->result;
  answer.value = resp->KeyValue();
  return answer;
}
