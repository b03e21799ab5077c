/*
 * Runs one add request as a chain of steps that share cfg_. The check fills it from the request's
 * fields and ends by resolving the directory's entry id, the registration sends it to the master
 * and replaces its id with the one the master answers, and the mark then takes that id to the
 * metadata side. A check or registration that fails has set the answer before it returns false, so
 * Run just stops. The order matters, because each step reads what the one before it left in cfg_.
 */
#include "tiering/AddTieringWork.h"

#include <fmt/format.h>

#include <exception>

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "namespace/ManageHelper.h"
#include "namespace/MetaTools.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "tiering/TieringMapRefresh.h"
#include "tiering/TieringMdsMark.h"
#include "tiering/TieringText.h"

void AddTieringWork::Run() {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request add tiering, path={}", fields_.path);
  // The short circuit keeps the steps in order. Marking before registering would use the id from
  // the request, which may be 0, instead of the id the master stored.
  if (!CheckAddTieringConfig() || !AddTieringToMgr() || !TieringMdsMark::SetTieringToMds(env_, cfg_, false, result_))
    return;
  // By now cfg_.tid is the master's answer: a request with id 0 that the master stores as 7
  // reports 7.
  SetResult(LormErr_OK, fmt::format("Add tiering successfully, tiering id={}", cfg_.tid));
}

// Hands its own site on, so the log line names the check that refused. Without that, the default
// argument of the longer overload would name this function.
bool AddTieringWork::Refuse(LormErr code, const std::string& text, LogSite site) {
  return Refuse(code, text, text, site);
}

// The result is false in every case, which lets a check log, answer and fail in a single return
// statement.
bool AddTieringWork::Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site) {
  LOG_AT(site, S3, WARN, "{}", log);
  SetResult(code, text);
  return false;
}

bool AddTieringWork::CheckAddTieringConfig() {
  // Has to precede the joining with "/" below, which would turn an empty path into the root and
  // give it the wrong refusal.
  if (fields_.path.empty()) {
    SetResult(LormErr_InvalidArgument, "Path must be specified.");
    return false;
  }
  cfg_.path = fields_.path;
  // The path is always taken below the file system's root.
  const Path path("/" + fields_.path);
  const std::string& normal = path.pathStr();
  // Measured on the normalized path, not on the text as sent: 1023 characters pass and 1024 are
  // refused, 16 layers pass and 17 are refused.
  if (!normal.empty() && (normal.size() > kMaxPathLen || path.separators().size() > kMaxPathLayers))
    return Refuse(LormErr_InvalidArgument, "Limit(dir_len < 1024, dir_layer <= 16) to set tiering path",
                  "Failed: limit(dir_len < 1024, dir_layer <= 16) to set tiering path");
  if (normal.empty() || normal == "/") return Refuse(LormErr_InvalidArgument, "Not support tieirng with root");
  // Replaces the raw text stored above, so the entry lookup, the registration and the mark all use
  // the normalized path.
  cfg_.path = normal;

  if (fields_.bucket_id == 0) return Refuse(LormErr_InvalidArgument, "Bucket id must be specified.");
  // A backup id of 0 means that none was given. Bucket 5 with backup 5 is refused, while bucket 5
  // with backup 0 passes.
  if (fields_.backup_bucket_id != 0 && fields_.backup_bucket_id == fields_.bucket_id)
    return Refuse(LormErr_InvalidArgument, "Invalid bucket id, must be different bucket id");
  cfg_.buckets.bucket_id = fields_.bucket_id;
  cfg_.buckets.backup_bucket_id = fields_.backup_bucket_id;

  if (fields_.cold_time == 0) return Refuse(LormErr_InvalidArgument, "cold time must be specified and bigger than 0");
  // Compared as unsigned before the cast below. A value above the int64_t range is refused here
  // and cannot turn into a negative cold time.
  if (fields_.cold_time > static_cast<uint64_t>(TieringText::kMaxColdTime))
    return Refuse(LormErr_InvalidArgument,
                  fmt::format("cold time must be smaller than max cold time={}", TieringText::kMaxColdTime),
                  "cold time must be smaller than max cold time");
  cfg_.cold = static_cast<int64_t>(fields_.cold_time);

  if (fields_.flush_timer.empty()) return Refuse(LormErr_InvalidArgument, "Timer must be specified");
  cfg_.timer = fields_.flush_timer;
  // The timer is stored as the text the request gave; parsing it only decides whether it is
  // accepted.
  switch (TieringText::StrToFlushTimers(fields_.flush_timer)) {
    case FlushTimerCheck::kPass:
      break;
    case FlushTimerCheck::kMalformed:
      return Refuse(LormErr_InvalidArgument, "Invalid flush timer configuration");
    case FlushTimerCheck::kWrongCount:
      return Refuse(LormErr_InvalidArgument, "Invalid flush timer, must be [1, 24]");
  }
  cfg_.tid = fields_.tiering_id;

  if (fields_.use_absolute_path) return Refuse(LormErr_InvalidArgument, "Only support relative path");
  // An empty policy is accepted and leaves the default of cfg_ in place.
  if (!fields_.policy.empty()) {
    cfg_.policy = fields_.policy;
    if (!TieringText::StrToPolicy(fields_.policy))
      return Refuse(LormErr_InvalidArgument, "Failed to set policy, please check again");
  }
  if (fields_.put_thread_num > kMaxThreadNum)
    return Refuse(LormErr_InvalidArgument, "Failed to set put thread num, must be 1 to 4096");
  cfg_.nr_threads_s3_put = fields_.put_thread_num;
  if (fields_.scan_thread_num > kMaxThreadNum)
    return Refuse(LormErr_InvalidArgument, "Failed to set scan thread num, must be 1 to 4096");
  cfg_.nr_threads_s3_scan = fields_.scan_thread_num;

  // The refresh of the cluster map comes only once the request's own values
  // have passed; its failures are logged where they happen.
  env_.InitCommon();
  // GetEntryIDByPath has already set the answer, so this branch only adds a log line.
  if (!GetEntryIDByPath(cfg_.path, cfg_.eid)) {
    LOG(S3, WARN, "Failed to get entry id by path");
    return false;
  }
  return true;
}

// Looks the path up until it succeeds, fails for a reason that waiting cannot cure, or runs out of
// retries. The path, info and owner are built anew in each pass, so nothing from a failed attempt
// is carried over. A missing node store or mirror map gives UknownNode, which ends the loop at
// once.
bool AddTieringWork::GetEntryIDByPath(const std::string& path, std::string& entry_id) {
  LormErr err = LormErr_OK;
  for (int failures = 0;;) {
    Path target(path);
    EntryInfo info;
    NodeRef owner;
    err = (env_.meta_nodes && env_.meta_mirror)
              ? MetaTools::RefOwnerMDS(env_.meta_mirror, env_.meta_nodes, &target, false, owner, &info)
              : LormErr_UknownNode;
    if (err == LormErr_OK) {
      entry_id = info.entry_id;
      return true;
    }
    // Only an unreachable metadata node is waited out; a stopping agent
    // stops waiting.
    if (err != LormErr_RpcSendFailed || failures >= kMaxEntryRetries || env_.IsStopping()) break;
    // A refresh that throws is only logged, and the next attempt works with the map as it stands.
    // Letting the exception out would end the request while retries remain.
    try {
      TieringMapRefresh::InitCommon(env_);
    } catch (const std::exception& e) {
      LOG(GENERAL, WARN, "err={}", e.what());
    }
    env_.clock->SleepSeconds(1);
    ++failures;
  }
  LOG(GENERAL, WARN, "Failed to find the given path. tiering_id={}", cfg_.tid);
  SetResult(err, "Failed to find the given path.");
  return false;
}

// Resolves the path a second time, because the check kept only the entry id and the test for an
// existing setting needs the whole entry and its owner. That test comes before the send, so a
// directory it refuses is never registered.
bool AddTieringWork::AddTieringToMgr() {
  Path path(cfg_.path);
  EntryInfo info;
  NodeRef owner;
  if (!env_.meta_nodes || !env_.meta_mirror ||
      ManageHelper::GetEntryAndOwnerFromPath(path, false, false, *env_.meta_nodes, *env_.meta_mirror, info, owner) !=
          LormErr_OK ||
      !owner)
    return Refuse(LormErr_InternalError, "Failed to get entry and owner from path");
  if (!ManageHelper::IsNotSetTieringOrBucketlink(*owner, &info, false))
    return Refuse(LormErr_InternalError, "The path has already configured to tiering/bucketlink");
  NodeRef master = env_.RefMasterMgr();
  if (!master) return Refuse(LormErr_InternalError, "Failed to ref master mgr");
  S3TieringInfoMsg msg;
  msg.op = S3TieringInfoMsg::kOpAdd;
  // The message only points at cfg_, which therefore must stay unchanged until SendReq returns;
  // the new id is written after that.
  msg.tcfg.ref = &cfg_;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, S3TieringInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  const auto* resp = dynamic_cast<const S3TieringInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp) return Refuse(LormErr_InternalError, "Failed to send S3TieringinfoMsg");
  // A result without a case of its own becomes InternalError, and the master's code then shows
  // neither in the answer nor in the log.
  switch (resp->result) {
    case LormErr_OK:
      cfg_.tid = resp->tiering_id;
      return true;
    case LormErr_AlreadyExist:
      return Refuse(LormErr_AlreadyExist, "Tiering id already exist, or path already set, please check");
    case LormErr_NoDataAvailable:
      return Refuse(LormErr_AlreadyExist, "Bucket id does not exist");
    case LormErr_NoSpaceLeft:
      return Refuse(LormErr_NoSpaceLeft, fmt::format("Tiering id should be smaller than {}", kMaxTieringId));
    default:
      return Refuse(LormErr_InternalError, "Failed to set tiering.");
  }
}
