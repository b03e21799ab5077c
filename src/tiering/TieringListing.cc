/*
 * Fetches tiering configurations from the master in one exchange and hands the list to the calling
 * work. On failure it fills the caller's ResMes but logs nothing, leaving that to the caller, and
 * out keeps its former content.
 */
#include "tiering/TieringListing.h"

#include "common/toolkit/LormErr.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

bool TieringListing::RequestTiering(const S3TieringCfg& cfg, std::list<S3TieringCfg>& out,
                                    PaskAgent::ResMes* result) const {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    result->set_error_code(LormErr_InternalError);
    result->set_result("Faield to ref master mgr for tiering request.");
    return false;
  }
  S3TieringInfoMsg msg;
  msg.op = S3TieringInfoMsg::kOpList;
  msg.tiering_id = cfg.tid;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, S3TieringInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  // The pointer is non-const so that the list can be moved out below instead of copied.
  auto* resp = dynamic_cast<S3TieringInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp) {
    result->set_error_code(LormErr_InternalError);
    result->set_result("Faield to request tiering.");
    return false;
  }
  out = std::move(resp->tiering_cfgs);
  return true;
}
