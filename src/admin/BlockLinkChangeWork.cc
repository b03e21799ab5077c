/*
 * Checks the entry, references the master management node, sends one operation and turns each
 * outcome into a code and a text, mostly from the work's kind.
 */
#include "admin/BlockLinkChangeWork.h"

#include "admin/BlockIOExchange.h"
#include "common/toolkit/Log.h"
#include "net/messages/access/BlockIOOpMsg.h"

void BlockLinkChangeWork::Run() {
  LOG(GENERAL, DBG, "Incoming rpc request {} block link={}", kind_.verb, link_id_);
  // The type is unsigned, so one upper bound is enough: 0 and 1 pass, 2 is refused.
  if (link_id_ == 0 || block_type_ > BlockIOOpMsg::kBlockExport) {
    if (kind_.check_log_s3) {
      LOG(S3, WARN, "{}", kind_.check_failed_log);
    } else {
      LOG(GENERAL, WARN, "{}", kind_.check_failed_log);
    }
    return SetResult(LormErr_InvalidArgument, kind_.check_failed);
  }
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference mgr node");
    return SetResult(LormErr_InternalError, kind_.no_master);
  }
  BlockIOAnswer answer = SendBlockIOOp(*master, kind_.op, block_type_, link_id_);
  // Tested before the result, which keeps its default of 0 after a failed exchange.
  if (answer.exchange != LormErr_OK)
    return Fail(LormErr_InternalError, "Failed to communicate with mgr while sending block message");
  // The management node's code is not passed on.
  if (answer.result != LormErr_OK) return SetResult(LormErr_InternalError, kind_.refused);
  SetResult(LormErr_OK, kind_.done);
}
