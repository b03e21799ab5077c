#include "s3link/BucketLinkChunkOpWork.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/ReqRespArgs.h"
#include "net/rpc/TargetedReqs.h"

namespace s3link {

BucketLinkChunkOpWork::BucketLinkChunkOpWork(SynchronizedCounter& counter,
                                             std::unique_ptr<BucketLinkChunkOpMsg> request,
                                             std::unique_ptr<PathInfo> path_info, BucketLinkChunkOpRespMsg& slot,
                                             const ClusterMap& map)
    : counter_(counter),
      request_(std::move(request)),
      path_info_(std::move(path_info)),
      slot_(slot),
      map_(map) {
  request_->path_info.ref = path_info_.get();
}

void BucketLinkChunkOpWork::Process(char*, unsigned, char*, unsigned) {
  LOG(S3, DBG, "Run link chunk op work msg={}", request_->ToStr());
  // The target id is an EC group: the EC mapper resolves it to the target
  // serving it, the OSD mapper to its node.
  ReqRespOsd osd;
  osd.id = request_->osd_id;
  osd.osd_mapper = map_.osd_mapper;
  osd.node_store = map_.storage_nodes;
  osd.state_store = map_.osd_states;
  osd.ec_mapper = map_.storage_ec;
  ReqRespArgs args;
  args.msg = request_.get();
  args.resp_type = BucketLinkChunkOpRespMsg::kType;
  args.timeout = kDefaultRpcTimeout;
  LormErr err = MsgLib::SendReqToOsd(&osd, &args);
  auto* resp = dynamic_cast<BucketLinkChunkOpRespMsg*>(args.resp_msg);
  if (err == LormErr_OK && !resp) err = LormErr_RpcSendFailed;
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to rpc msg={} err={}", request_->ToStr(), LormErrToStr(err));
    slot_.result = err;
  } else {
    if (resp->result != LormErr_OK) {
      LOG(GENERAL, WARN, "Finished link chunk op work msg={} err={}", request_->ToStr(),
          LormErrToStr(static_cast<LormErr>(resp->result)));
    } else {
      LOG(GENERAL, DBG, "Finished link chunk op work msg={} err={}", request_->ToStr(),
          LormErrToStr(static_cast<LormErr>(resp->result)));
    }
    slot_.reply_value = resp->reply_value;
    slot_.result = resp->result;
    slot_.osd_id = resp->osd_id;
    slot_.message_text = resp->message_text;
    slot_.parts = resp->parts;
  }
  // The batch may return (and release the slot) as soon as it sees this
  // count: nothing of the batch is touched after it.
  counter_.IncCount();
}

void BucketLinkChunkOpWork::AnswerFailure() {
  // Process counts as its last step: it has not counted when it threw.
  slot_.result = LormErr_InternalError;
  counter_.IncCount();
}

}  // namespace s3link
