/*
 * Applies a partial change to a stored tiering configuration by reading the whole record, laying
 * the request over it and writing the whole record back. The check fills `cfg_` from the listing
 * and the request, and only then does the send pass it to the master. Either step returns false to
 * end the run, and Refuse is their shared way to log and answer a refusal.
 */
#include "tiering/UpdateTieringWork.h"

#include <fmt/format.h>

#include <list>

#include "common/toolkit/Log.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "tiering/TieringListing.h"
#include "tiering/TieringText.h"

void UpdateTieringWork::Run() {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request update tiering, id={}", fields_.tiering_id);
  // The short circuit keeps a half-filled `cfg_` from being sent: the send runs only after the
  // check has returned true.
  if (!CheckUpdateTieringConfig() || !UpdateTieringToMgr(cfg_)) return;
  LOG_AT(LogSite::Named("Process"), S3, INFO, "Update tiering successfully id={}", fields_.tiering_id);
  SetResult(LormErr_OK, "Update tiering successfully.");
}

bool UpdateTieringWork::Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site) {
  LOG_AT(site, S3, WARN, "{}", log);
  SetResult(code, text);
  return false;
}

bool UpdateTieringWork::CheckUpdateTieringConfig() {
  if (fields_.tiering_id == 0)
    return Refuse(LormErr_InvalidArgument, "Tiering id must be specifed.",
                  "Failed to update tiering, invalid tiering id");
  // `cfg_` serves first as the listing's query, with nothing but the id set, and is then filled up
  // as the record to send.
  cfg_.tid = fields_.tiering_id;
  std::list<S3TieringCfg> listed;
  // The listing is given `result_` itself, so this branch only logs and sets no answer.
  if (!TieringListing(env_).RequestTiering(cfg_, listed, result_)) {
    LOG(S3, WARN, "Failed to request tiering");
    return false;
  }
  // Both an empty listing and one with several entries stop here, so front() below has exactly one
  // record to read.
  if (listed.size() != 1)
    return Refuse(LormErr_InvalidArgument, "Tiering id does not exist.",
                  fmt::format("Failed to update tiering id={} not exist", fields_.tiering_id));
  const S3TieringCfg& old = listed.front();
  cfg_.path = old.path;
  cfg_.eid = old.eid;
  cfg_.policy = old.policy;
  cfg_.buckets = old.buckets;
  cfg_.nr_threads_s3_put = old.nr_threads_s3_put;
  cfg_.nr_threads_s3_scan = old.nr_threads_s3_scan;
  // The listed record's reserved word is the master's; an update sends 0.
  cfg_.spare = 0;

  // State 0 keeps the listed state, which came along when `buckets` was copied whole.
  switch (fields_.state_type) {
    case 0:
      break;
    case 1:
    case 2:
    case 3:
      // The listed record decides this, since the request carries no bucket ids: without a backup
      // bucket, states 1 to 3 are refused.
      if (cfg_.buckets.backup_bucket_id == 0)
        return Refuse(LormErr_InvalidArgument, "No need to set local bucket state as public bucket not configured.",
                      "No need to set local bucket state as public bucket not configured");
      // The request's numbers are the record's: ManuallyUp, ManuallyDown, up.
      cfg_.buckets.bucket_state = static_cast<uint8_t>(fields_.state_type);
      break;
    default:
      return Refuse(LormErr_InvalidArgument, "Failed to update tiering, invalid bucket state.",
                    "Failed to update tiering, invalid bucket state");
  }

  // The bound is tested on the unsigned value before the cast, so a huge number cannot turn
  // negative and slip through. 315360000 is accepted and 315360001 refused.
  if (fields_.cold_time == 0) {
    cfg_.cold = old.cold;
  } else if (fields_.cold_time > static_cast<uint64_t>(TieringText::kMaxColdTime)) {
    return Refuse(LormErr_InvalidArgument,
                  fmt::format("cold time must be smaller than max cold time={}", TieringText::kMaxColdTime),
                  "cold time must be smaller than max cold time");
  } else {
    cfg_.cold = static_cast<int64_t>(fields_.cold_time);
  }

  if (fields_.flush_timer.empty()) {
    cfg_.timer = old.timer;
  } else {
    // The new text is stored before it is checked; that is harmless because a refusal returns
    // false and `cfg_` is then not sent.
    cfg_.timer = fields_.flush_timer;
    switch (TieringText::StrToFlushTimers(fields_.flush_timer)) {
      case FlushTimerCheck::kPass:
        break;
      case FlushTimerCheck::kMalformed:
        return Refuse(LormErr_InvalidArgument, "Invalid flush timer configuration.",
                      "Invalid flush timer configuration");
      case FlushTimerCheck::kWrongCount:
        return Refuse(LormErr_InvalidArgument, "Invalid flush timer, must be [1, 24]",
                      "Invalid flush timer, must be [1, 24]");
    }
  }

  // No else branch is needed to keep the old policy: it was copied from the listing above.
  if (!fields_.policy.empty()) {
    cfg_.policy = fields_.policy;
    if (!TieringText::StrToPolicy(fields_.policy))
      return Refuse(LormErr_InvalidArgument, "Failed to set policy, please check again",
                    "Failed to set policy, please check again");
  }

  // Compared as 64-bit numbers: a count above 32 bits must not wrap into range.
  if (fields_.put_thread_num != 0) {
    if (fields_.put_thread_num > kMaxThreadNum)
      return Refuse(LormErr_InvalidArgument, "Failed to set put thread num, must be 1 to 4096",
                    "Failed to set put thread num, must be 1 to 4096");
    // The bound of 4096 was checked first, so narrowing to 32 bits loses nothing.
    cfg_.nr_threads_s3_put = static_cast<uint32_t>(fields_.put_thread_num);
  }
  if (fields_.scan_thread_num != 0) {
    if (fields_.scan_thread_num > kMaxThreadNum)
      return Refuse(LormErr_InvalidArgument, "Failed to set scan thread num, must be 1 to 4096",
                    "Failed to set scan thread num, must be 1 to 4096");
    cfg_.nr_threads_s3_scan = static_cast<uint32_t>(fields_.scan_thread_num);
  }
  return true;
}

bool UpdateTieringWork::UpdateTieringToMgr(const S3TieringCfg& cfg) {
  NodeRef master = env_.RefMasterMgr();
  if (!master)
    return Refuse(LormErr_InternalError, "Failed to ref master mgr.",
                  "Failed to update tiering to mgr, ref master mgr error");
  S3TieringInfoMsg msg;
  msg.op = S3TieringInfoMsg::kOpUpdate;
  // The message points at the caller's record instead of holding a copy, so `cfg` must stay alive
  // and unchanged until the exchange ends. Run passes the member `cfg_`, which does.
  msg.tcfg.ref = &cfg;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, S3TieringInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  // A missing reply and one of another type both come out as null, so the test below covers them
  // together with a transport error.
  const auto* resp = dynamic_cast<const S3TieringInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp)
    return Refuse(LormErr_RpcSendFailed, "Failed to connect with mgr node.",
                  "Failed to update tiering to mgr, connect mgr error");
  if (resp->result == LormErr_OK) return true;
  if (resp->result == LormErr_AlreadyExist)
    return Refuse(LormErr_AlreadyExist, "Failed to update tiering to mgr, tiering id not exist.",
                  "Failed to update tiering to mgr, tiering id not exist");
  // Other codes from the master reach the caller unchanged, under one general text.
  return Refuse(static_cast<LormErr>(resp->result), "Failed to update tiering to mgr, plz check log.",
                "Failed to update tiering to mgr");
}
