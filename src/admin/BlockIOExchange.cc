/*
 * Makes one block-IO request to the given node and folds a failed call and an unusable reply into
 * a single exchange code.
 */
#include "admin/BlockIOExchange.h"

#include "net/messages/access/AccessMsgs.h"
#include "net/messages/access/BlockIOOpMsg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

BlockIOAnswer SendBlockIOOp(Node& master, uint32_t op, uint32_t block_type, uint32_t link_id) {
  BlockIOOpMsg msg;
  msg.op = op;
  msg.block_type = block_type;
  msg.link_id = link_id;
  BlockIOAnswer answer;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(master, &msg, BlockIOOpRespMsg::kType, RpcTimeoutCfg{0, true, false});
  auto* resp = dynamic_cast<BlockIOOpRespMsg*>(ctx.resp_msg);
  // A reply of another type casts to null while err may still be OK; InternalError stops the
  // caller from reading default fields as success.
  if (ctx.err != LormErr_OK || !resp) {
    answer.exchange = ctx.err != LormErr_OK ? ctx.err : LormErr_InternalError;
    return answer;
  }
  answer.result = resp->result;
  answer.import_ids = std::move(resp->import_ids);
  answer.export_ids = std::move(resp->export_ids);
  return answer;
}
