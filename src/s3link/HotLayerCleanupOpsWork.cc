/*
 * Answers a request that either changes a link's hot layer cleanup rules or starts a cleanup at
 * once. The constructor copies the request's fields, RefusedWithMaster rejects bad input from
 * those fields alone, and Step runs the chosen operation against BucketLinkOps. Both operations
 * look the link up by id, work on a copy of its record and report through Fail, FailS3 or
 * SetResult. The checks on the fields are repeated inside the operations, so these do not depend
 * on an earlier refusal test.
 */
#include "s3link/HotLayerCleanupOpsWork.h"

#include <map>
#include <vector>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "s3link/S3TimerCfg.h"

namespace s3link {

// The operation is kept as a plain integer, so a value outside the two handled ones can still be
// held and then refused with a message.
HotLayerCleanupOpsWork::HotLayerCleanupOpsWork(PaskAgent::HotLayerCleanupOpsResponse* response,
                                               SynchronizedCounter* counter, const WorkEnv& env,
                                               const PaskAgent::HotLayerCleanupOpsRequest& request)
    : LinkWork(response->mutable_result(), counter, env,
               {"Failed to reference master mgr.", "Failed to operate hot layer cleanup.",
                "Failed to operate hot layer cleanup."}),
      cleanup_op_(static_cast<int32_t>(request.cleanup_op())),
      link_id_(request.link_id()),
      cold_time_(request.cold_time()),
      cleanup_timer_(request.cleanup_timer()) {}

void HotLayerCleanupOpsWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request link hot layer ops, link={}", link_id_);
}

// Returning true means that the failure has already been set as the result. For a trigger only the
// id can be judged here; whether the link exists and has a rule needs the listing done in
// TriggerCleanup.
bool HotLayerCleanupOpsWork::RefusedWithMaster() {
  if (cleanup_op_ == kUpdateCleanupRules) return RulesRefused();
  if (cleanup_op_ == kTriggerCleanup) {
    if (link_id_ != 0) return false;
    FailS3(LormErr_InvalidArgument, "Failed to trigger cleanup, id must be specified",
           LogSite::Named("TriggerCleanup"));
    return true;
  }
  FailS3(LormErr_InvalidArgument, "Failed to operate hot layer cleanup for unknown op",
         fmt::format("Failed to operate hot layer cleanup for unknown op, link={}", link_id_),
         LogSite::Named("Process"));
  return true;
}

// An unknown operation does nothing here and sets no result; RefusedWithMaster is the place that
// answers it.
void HotLayerCleanupOpsWork::Step(BucketLinkOps& ops) {
  if (cleanup_op_ == kUpdateCleanupRules) {
    UpdateCleanupRules(ops);
  } else if (cleanup_op_ == kTriggerCleanup) {
    TriggerCleanup(ops);
  }
}

// The checks run in a fixed order and the first failure decides the message: id, cold time, format
// of the timer entries, number of entries, then the pairing of both values. Cold time and timer
// must be given together or left out together: 7 with an empty timer is refused, as is 0 with a
// timer, while 0 with an empty timer passes.
bool HotLayerCleanupOpsWork::RulesRefused() {
  if (link_id_ == 0) {
    FailS3(LormErr_InvalidArgument, "Failed to update cleanup rules, id must be specified",
           LogSite::Named("UpdateCleanupRules"));
    return true;
  }
  // The limit itself is allowed, and 0 is too as long as the timer is empty.
  if (cold_time_ > kMaxColdTime) {
    Fail(LormErr_InvalidArgument,
         fmt::format("Failed to update cleanup rules, cold time must be 0 to {}", kMaxColdTime),
         LogSite::Named("UpdateCleanupRules"));
    return true;
  }
  std::vector<std::string> entries;
  StringTk::explode(cleanup_timer_, ',', &entries);
  for (const std::string& entry : entries) {
    if (!StringTk::IsTimeOfDay(entry)) {
      Fail(LormErr_InvalidArgument, "Failed to update cleanup rules, timer configuration error.",
           "Failed to update cleanup rules, timer configuration error", LogSite::Named("UpdateCleanupRules"));
      return true;
    }
  }
  // The format is checked before the number, so a list that is both too long and malformed gets
  // the message about its configuration.
  if (entries.size() > kMaxTimerEntries) {
    Fail(LormErr_InvalidArgument, "Failed to update cleanup rules, timer must be [0, 24].",
         "Failed to update cleanup rules, timer must be [0, 24]", LogSite::Named("UpdateCleanupRules"));
    return true;
  }
  // The text decides, not its entries: "," with a cold time passes and is
  // stored empty.
  if ((cold_time_ != 0 && cleanup_timer_.empty()) || (cold_time_ == 0 && !cleanup_timer_.empty())) {
    Fail(LormErr_InvalidArgument, "Both coldtime and timer are needed.", LogSite::Named("UpdateCleanupRules"));
    return true;
  }
  return false;
}

void HotLayerCleanupOpsWork::UpdateCleanupRules(BucketLinkOps& ops) {
  if (RulesRefused()) return;
  std::map<unsigned int, BucketLink> links;
  const LormErr listed_err = ops.ListLinks(links, link_id_);
  if (listed_err != LormErr_OK) {
    Fail(listed_err, "Failed to list bucketlinks before update cleanup rules",
         fmt::format("Failed to list bucketlinks before update cleanup rules err={}", LormErrToStr(listed_err)));
    return;
  }
  // A listing can succeed without containing the id, so a missing link needs its own answer.
  auto listed = links.find(link_id_);
  if (listed == links.end()) {
    Fail(LormErr_InvalidArgument, fmt::format("Failed to update cleanup rules, link={} not exist", link_id_));
    return;
  }
  // The whole record is copied and only the two rule fields are replaced, so the update carries
  // the link's other settings unchanged.
  BucketLink record = listed->second;
  record.cold_time = static_cast<int64_t>(cold_time_);
  // The stored text is the sorted form, which can differ from what the request held.
  record.cleanup_timer = S3TimerCfg::GetSortedTimer(cleanup_timer_);
  const LormErr err = ops.UpdateLink(record, {BucketLinkOp::kUpdateLink, BucketLinkOp::kConfig}, false);
  if (err != LormErr_OK) {
    Fail(err, "Failed to update cleanup rules.",
         fmt::format("Failed to update cleanup rules, err={}", LormErrToStr(err)));
    return;
  }
  LOG(GENERAL, INFO, "Updated hot layer rules");
  SetResult(LormErr_OK, "Updated hot layer rules.");
}

// Acts on the stored rules, not on the cold time or timer of the request, which are ignored for
// this operation.
void HotLayerCleanupOpsWork::TriggerCleanup(BucketLinkOps& ops) {
  if (link_id_ == 0) {
    FailS3(LormErr_InvalidArgument, "Failed to trigger cleanup, id must be specified");
    return;
  }
  std::map<unsigned int, BucketLink> links;
  LormErr err = ops.ListLinks(links, link_id_);
  if (err != LormErr_OK) {
    Fail(err, "Failed to list bucketlinks for cleanup",
         fmt::format("Failed to list bucketlinks for cleanup, err={}", LormErrToStr(err)));
    return;
  }
  auto listed = links.find(link_id_);
  if (listed == links.end()) {
    Fail(LormErr_InvalidArgument, fmt::format("Failed to cleanup link, link={} not exist", link_id_));
    return;
  }
  BucketLink record = listed->second;
  // Refused only when both parts are unset. One part is enough, because a rule saved with the
  // timer "," has a cold time but an empty stored timer.
  if (record.cold_time <= 0 && record.cleanup_timer.empty()) {
    Fail(LormErr_InvalidArgument, fmt::format("Failed to cleanup link, link={} cleanup rule is not set", link_id_),
         fmt::format("Failed to cleanup link, link={} cleanup rule is not set.", link_id_));
    return;
  }
  // Success here means that CleanLink returned LormErr_OK; the result sent back speaks of a
  // triggered cleanup and gives no count of what was cleaned.
  err = ops.CleanLink(record);
  if (err != LormErr_OK) {
    FailS3(err, "Failed to trigger cleanup.", fmt::format("Failed to trigger cleanup err={}", LormErrToStr(err)));
    return;
  }
  LOG(GENERAL, INFO, "Trigger hot layer cleanup successfully");
  SetResult(LormErr_OK, "Trigger hot layer cleanup successfully.");
}

}  // namespace s3link
