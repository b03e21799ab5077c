/*
 * Answers how far the rebuild of one tiering configuration has come. Run narrows the request step
 * by step: the id must be set, the listing must hold it and the configuration must have a backup
 * bucket, and only then is the master asked for the progress. A step that fails has already put
 * its error in the ResMes, so Run simply returns, and the stat info is filled only after the last
 * step succeeds.
 */
#include "tiering/RecoverTieringStatWork.h"

#include <fmt/format.h>

#include <ctime>
#include <list>

#include "common/toolkit/Log.h"
#include "net/messages/s3/TieringStatMsgs.h"
#include "net/msg/RpcTimeoutCfg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "tiering/TieringListing.h"

void RecoverTieringStatWork::Run() {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request recover tiering stat, id={}", tiering_id_);
  // This must precede the listing: 0 would ask for every configuration, and the front() taken
  // below would then be an arbitrary one instead of the one requested.
  if (tiering_id_ == 0) {
    Refuse(LormErr_InvalidArgument, "Tiering id must be specifed.",
           "Failed to get recover tiering stat, invalid tiering id", LogSite::Named("Process"));
    return;
  }
  cfg_.tid = tiering_id_;
  std::list<S3TieringCfg> listed;
  // RequestTiering has written its failure into result_ by now, so only the log line is added
  // here.
  if (!TieringListing(env_).RequestTiering(cfg_, listed, result_)) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to request tiering");
    return;
  }
  // An unknown id arrives here as a successful but empty listing; the test also has to stand
  // before front(), which is undefined on an empty list.
  if (listed.empty()) {
    Refuse(LormErr_InvalidArgument, "Tiering id does not exist.",
           fmt::format("Failed to stat recover tiering id={} not exist", tiering_id_), LogSite::Named("Process"));
    return;
  }
  if (listed.front().buckets.backup_bucket_id == 0) {
    Refuse(LormErr_InvalidArgument, "Failed to get recover tiering stat, not s3 mirror mode",
           "Failed to get recover tiering stat, not s3 mirror mode", LogSite::Named("Process"));
    return;
  }
  cfg_ = listed.front();
  S3TieringResyncInfo info;
  if (!GetS3TieringRecoverStatFromMgr(cfg_.tid, info)) return;
  LOG_AT(LogSite::Named("Process"), S3, INFO, "Get recover tiering stat successfully id={}", tiering_id_);
  SetResult(LormErr_OK, "Get recover tiering stat successfully.");
  SetRecoverTieringStatResponse(info, response_->mutable_stat_info());
}

// The constant false lets a bool helper log, answer and fail in a single return statement; Run,
// being void, ignores it.
bool RecoverTieringStatWork::Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site) {
  LOG_AT(site, S3, WARN, "{}", log);
  SetResult(code, text);
  return false;
}

bool RecoverTieringStatWork::GetS3TieringRecoverStatFromMgr(uint32_t tiering_id, S3TieringResyncInfo& info) {
  NodeRef master = env_.RefMasterMgr();
  if (!master)
    return Refuse(LormErr_InternalError, "Failed to get recover tiering stat, ref master mgr error",
                  "Failed to get recover tiering stat, ref master mgr error");
  ListS3TieringRecoverStatMsg msg;
  msg.tiering_id = tiering_id;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, ListS3TieringRecoverStatRespMsg::kType, kDefaultRpcTimeout);
  // The cast gives null for a missing reply as well as for one of another type, so the test below
  // covers both even when ctx.err is OK.
  const auto* resp = dynamic_cast<const ListS3TieringRecoverStatRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp)
    return Refuse(LormErr_InternalError, "Failed to get recover tiering stat, connect with mgr error",
                  "Failed to get recover tiering stat, connect with mgr error");
  // The master's own code is passed on to the client, unlike the lost exchange above, which
  // becomes InternalError.
  if (resp->result != LormErr_OK)
    return Refuse(static_cast<LormErr>(resp->result), "Failed to get recover tiering stat.",
                  fmt::format("Failed to get recover tiering stat, err={}", LormErrToStr(resp->result)));
  info = resp->stat_info;
  return true;
}

std::string RecoverTieringStatWork::CtimeText(int64_t seconds) {
  // A time of 0 is converted like any other: in UTC it gives Thu Jan 1 1970 at 00:00:00, not an
  // empty text.
  const std::time_t at = static_cast<std::time_t>(seconds);
  // ctime_r needs 26 bytes; the rest is headroom.
  char text[64];
  if (!ctime_r(&at, text)) return {};
  return text;
}

void RecoverTieringStatWork::SetRecoverTieringStatResponse(const S3TieringResyncInfo& info,
                                                           PaskAgent::RecoverTieringStatInfo* answer) {
  // These two words are part of the answer clients receive; full_recover true gives Full, false
  // gives Increase.
  answer->set_resync_type(info.full_recover ? "Full" : "Increase");
  answer->set_resync_state(TieringResyncStatus::ToStr(info.status));
  answer->set_start_time(CtimeText(info.start_time));
  answer->set_end_time(CtimeText(info.end_time));
  answer->set_total_work(info.total_work);
  answer->set_error_work(info.error_work);
  answer->set_success_work(info.success_work);
}
