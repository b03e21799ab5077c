/*
 * Sends one bucket request to the master management node and moves the reply into a BucketAnswer.
 */
#include "s3/bucket/BucketExchange.h"

#include "net/messages/s3/S3InfoMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

BucketAnswer SendBucketOp(Node& master, uint32_t op, uint32_t bucket_id, const S3BucketCfg* cfg) {
  S3BucketInfoMsg msg(op, bucket_id, cfg);
  BucketAnswer answer;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(master, &msg, S3BucketInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  auto* resp = dynamic_cast<S3BucketInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp) {
    // A reply of another type can come with ctx.err OK; InternalError keeps callers from taking
    // the empty answer for a success.
    answer.exchange = ctx.err != LormErr_OK ? ctx.err : LormErr_InternalError;
    return answer;
  }
  answer.result = resp->result;
  answer.cfgs = std::move(resp->bucket_cfgs);
  answer.down = std::move(resp->down_nodes);
  return answer;
}
