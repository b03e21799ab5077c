/*
 * Deletes a bucket in two exchanges with the master management node: the first lists its record to
 * see whether links or tierings use it, the second deletes it. Each failed check answers and
 * returns, so the delete is not sent after a refusal. The counts come from the earlier exchange,
 * so the node's result for the delete has the last word.
 */
#include "s3/bucket/DeleteBucketWork.h"

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "s3/bucket/BucketExchange.h"

void DeleteBucketWork::Run() {
  // The request body's lines name "Process", the name operators look for.
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request delete bucket id={}", bucket_id_);
  if (bucket_id_ == 0)
    return Fail(LormErr_InvalidArgument, "Failed to delete bucket, bucket id must be specified",
                LogSite::Named("Process"));
  NodeRef master = env_.RefMasterMgr();
  if (!master) return Fail(LormErr_InternalError, "Failed to reference master mgr", LogSite::Named("Process"));
  BucketAnswer listed = SendBucketOp(*master, S3BucketInfoMsg::kOpList, bucket_id_);
  if (listed.exchange != LormErr_OK)
    return Fail(LormErr_InternalError, "Failed to connect to mgr master", LogSite::Named("Process"));
  for (const S3BucketCfg& cfg : listed.cfgs) {
    // Only the record with this id counts; the use of another bucket in the list must not block
    // the delete.
    if (cfg.bucket_id != bucket_id_) continue;
    // A bucket still in use stays; a list without it is the node's to judge.
    if (cfg.link_num != 0 || cfg.tiering_num != 0)
      return Fail(LormErr_InvalidArgument,
                  fmt::format("Failed to delete bucket, link_nums={} tiering_nums={}", cfg.link_num, cfg.tiering_num),
                  LogSite::Named("Process"));
    break;
  }
  BucketAnswer deleted = SendBucketOp(*master, S3BucketInfoMsg::kOpDelete, bucket_id_);
  if (deleted.exchange != LormErr_OK)
    return Fail(LormErr_InternalError, "Failed to connect to mgr master", LogSite::Named("Process"));
  if (deleted.result != LormErr_OK) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "{}, bucket_id={}", "Failed to delete bucket", bucket_id_);
    // The node's own code is passed on unchanged, whereas a failed exchange is answered with
    // LormErr_InternalError.
    return SetResult(static_cast<LormErr>(deleted.result), "Failed to delete bucket");
  }
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "{}, id={}", "Delete bucket config successfully", bucket_id_);
  SetResult(LormErr_OK, "Delete bucket config successfully");
}
