/*
 * Asks the master management node to rebuild the backup bucket of one configuration, after
 * checking against a fresh listing that the request makes sense. The checks run from the id
 * through existence to the bucket's mode and state, and the first one that fails ends the work.
 * The listing and the start are separate exchanges, so the state may change in between and the
 * master's own result still decides the outcome.
 */
#include "tiering/RecoverTieringWork.h"

#include <fmt/format.h>

#include <list>

#include "common/toolkit/Log.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "tiering/TieringListing.h"

void RecoverTieringWork::Run() {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request recover tiering, id={}", tiering_id_);
  // An id of 0 has to stop here because the listing reads it as every configuration, and the
  // rebuild would then start for whichever came first.
  if (tiering_id_ == 0) {
    Refuse(LormErr_InvalidArgument, "Tiering id must be specifed.", "Failed to recover tiering, invalid tiering id",
           LogSite::Named("Process"));
    return;
  }
  cfg_.tid = tiering_id_;
  std::list<S3TieringCfg> listed;
  if (!TieringListing(env_).RequestTiering(cfg_, listed, result_)) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to request tiering");
    return;
  }
  if (listed.empty()) {
    Refuse(LormErr_InvalidArgument, "Tiering id does not exist.",
           fmt::format("Failed to recover tiering id={} not exist", tiering_id_), LogSite::Named("Process"));
    return;
  }
  // This refers into listed, which must stay alive and unchanged while the checks below read it.
  const S3BucketInfo& buckets = listed.front().buckets;
  const char* refusal = nullptr;
  // The first match decides the text: a configuration with no backup bucket that is also down is
  // refused as not being in mirror mode. A running full rebuild blocks both kinds of request, as
  // full_recover_ is not looked at here.
  if (buckets.backup_bucket_id == 0) {
    refusal = "Failed to recover tiering, not s3 mirror mode";
  } else if (buckets.sync_state == S3BucketInfo::kRebuild) {
    refusal = "Failed to recover tiering, tiering is recovering as full";
  } else if (buckets.bucket_state == S3BucketInfo::kManuallyDown || buckets.bucket_state == S3BucketInfo::kDown) {
    refusal = "Failed to recover tiering, state is down";
  }
  if (refusal) {
    Refuse(LormErr_InvalidArgument, refusal, refusal, LogSite::Named("Process"));
    return;
  }
  cfg_ = listed.front();
  // The helper has already logged and answered its failure, so success is reported only past this
  // line.
  if (!RecoverTieringToMgr(cfg_.tid, full_recover_)) return;
  LOG_AT(LogSite::Named("Process"), S3, INFO, "Recover tiering successfully id={}", tiering_id_);
  SetResult(LormErr_OK, "Recover tiering successfully.");
}

bool RecoverTieringWork::Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site) {
  LOG_AT(site, S3, WARN, "{}", log);
  SetResult(code, text);
  return false;
}

bool RecoverTieringWork::RecoverTieringToMgr(uint32_t tiering_id, bool full_recover) {
  NodeRef master = env_.RefMasterMgr();
  if (!master)
    return Refuse(LormErr_InternalError, "Faield to recover tiering to mgr, ref mgr error.",
                  "Faield to recover tiering to mgr, ref mgr error");
  S3RecoverTieringMsg msg;
  msg.tiering_id = tiering_id;
  msg.full_recover = full_recover;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, S3RecoverTieringRespMsg::kType, kDefaultRpcTimeout);
  // A reply of an unexpected type becomes null here and is then treated like a lost connection.
  const auto* resp = dynamic_cast<const S3RecoverTieringRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp)
    return Refuse(LormErr_InternalError, "Faield to recover tiering to mgr, connect to mgr error.",
                  "Faield to recover tiering to mgr, connect to mgr error");
  // The reply carries its result as a plain integer, which is cast back so that the client sees
  // the master's own code.
  if (resp->int_value != LormErr_OK)
    return Refuse(static_cast<LormErr>(resp->int_value), "Faield to recover tiering to mgr.",
                  fmt::format("Faield to recover tiering to mgr, err={}", LormErrToStr(resp->int_value)));
  return true;
}
