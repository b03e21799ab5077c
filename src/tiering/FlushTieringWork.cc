/*
 * Sends one flush request for a tiering id to the master and turns the outcome into the answer.
 * Run checks the id and finds the master, while DoFlush does the exchange and needs no request
 * object, so it can be called with any node.
 */
#include "tiering/FlushTieringWork.h"

#include "common/toolkit/Log.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

void FlushTieringWork::Run() {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request flush tiering, id={}", tiering_id_);
  if (tiering_id_ == 0) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to flush tiering, invalid tiering id");
    SetResult(LormErr_InvalidArgument, "Tiering id must be specifed.");
    return;
  }
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to flush tiering, ref master mgr error");
    SetResult(LormErr_InternalError, "Failed to ref master mgr.");
    return;
  }
  // DoFlush reports only success or failure, so a lost exchange and a refusal by the master get
  // the same InternalError answer.
  if (!DoFlush(*master, tiering_id_)) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to do flush tiering. tiering_id={}", tiering_id_);
    SetResult(LormErr_InternalError, "Failed to do flush tiering.");
    return;
  }
  LOG_AT(LogSite::Named("Process"), S3, INFO, "Flush tiering successfully id={}", tiering_id_);
  SetResult(LormErr_OK, "Flush tiering successfully.");
}

bool FlushTieringWork::DoFlush(Node& node, uint32_t tiering_id) {
  S3FlushTieringCfgMsg msg;
  // The flag makes the payload carry flush_arg; the master expects it, as 0.
  msg.feature_flags = S3FlushTieringCfgMsg::kFlushArg;
  msg.tiering_id = tiering_id;
  msg.flush_arg = 0;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(node, &msg, S3FlushTieringCfgRespMsg::kType, kDefaultRpcTimeout);
  const auto* resp = dynamic_cast<const S3FlushTieringCfgRespMsg*>(ctx.resp_msg);
  // The order matters: resp is null when the reply is missing or of another type, and must be
  // tested before int_value is read.
  return ctx.err == LormErr_OK && resp && resp->int_value == LormErr_OK;
}
