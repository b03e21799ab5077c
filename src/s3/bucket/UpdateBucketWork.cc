/*
 * Carries out a key change as a read, a live test and a write, with cfg_ as the state the steps
 * share. Their order is fixed: the record must be loaded before the new keys are laid over it, and
 * the test must see the merged record that is later sent. A step that fails has already set the
 * result, so Run simply returns.
 */
#include "s3/bucket/UpdateBucketWork.h"

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "s3/S3IO.h"
#include "s3/bucket/BucketExchange.h"

bool UpdateBucketWork::RequestBucket() {
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr");
    SetResult(LormErr_InternalError, "Failed to reference master mgr.");
    return false;
  }
  BucketAnswer answer = SendBucketOp(*master, S3BucketInfoMsg::kOpList, bucket_id_);
  if (answer.exchange != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to connect to mgr master");
    SetResult(LormErr_RpcSendFailed, "Failed to connect to mgr master.");
    return false;
  }
  // The list is asked for one id, so only a single record counts as found; an empty answer ends
  // here, before front() could be called on it.
  if (answer.cfgs.size() != 1) {
    LOG(S3, WARN, "Failed to update bucket, id={} not exist", bucket_id_);
    SetResult(LormErr_DontExist, "Failed to update bucket, bucket id not exist.");
    return false;
  }
  cfg_ = answer.cfgs.front();
  return true;
}

// Works on cfg_ as it stands, so it has to run after the new keys are merged; called earlier, it
// would test the old ones.
bool UpdateBucketWork::RunTestBucket() {
  std::shared_ptr<tiering::S3IO> io = tiering::CreateS3IO(static_cast<S3LibraryType>(cfg_.type), env_.s3_pool);
  if (!io) {
    LOG(GENERAL, WARN, "Failed to create s3 io for bucket test");
    SetResult(LormErr_InternalError, "Failed to create s3 io for bucket test.");
    return false;
  }
  tiering::TestBucketResult tested = io->TestBucket(cfg_, false);
  if (!tested.ok) {
    LOG(GENERAL, WARN, "Failed to test bucket status, err={}", tested.err);
    SetResult(LormErr_InternalError, fmt::format("Test status, err={}", tested.err));
    return false;
  }
  LOG(GENERAL, INFO, "Test bucket status successfully, bucket name={}", cfg_.bucket_name);
  return true;
}

void UpdateBucketWork::Run() {
  // The request body's lines name "Process", the name operators look for.
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request update bucket id={}", bucket_id_);
  // A list request with id 0 asks for every bucket. If just one existed, the size check in
  // RequestBucket would pass and that bucket would be changed.
  if (bucket_id_ == 0) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to update bucket, bucket id must be specified");
    return SetResult(LormErr_InvalidArgument, "Failed to update bucket, bucket id must be specified.");
  }
  if (!RequestBucket()) return;
  // An empty key means "keep the stored one": with only a secret given, the old access key and the
  // new secret are tested and saved as a pair.
  if (!access_key_.empty()) cfg_.access = access_key_;
  if (!secret_access_key_.empty()) cfg_.secret = secret_access_key_;
  if (!RunTestBucket()) return;
  // RequestBucket's reference ended with that method, so the master is looked up afresh and may be
  // gone by now.
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to reference master mgr");
    return SetResult(LormErr_InternalError, "Failed to reference master mgr.");
  }
  BucketAnswer answer = SendBucketOp(*master, S3BucketInfoMsg::kOpUpdate, bucket_id_, &cfg_);
  // The exchange code tells whether the request got through, the result what the node decided, so
  // the result is read only after this check.
  if (answer.exchange != LormErr_OK) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to connect to mgr master");
    return SetResult(LormErr_InternalError, "Failed to connect to mgr master");
  }
  if (answer.result == LormErr_AlreadyExist) {
    const std::string text = fmt::format("Bucket id do not exsit. bucket_id={}", bucket_id_);
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "{}", text);
    return SetResult(LormErr_AlreadyExist, text);
  }
  if (answer.result != LormErr_OK) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to update bucket. bucket_id={}", bucket_id_);
    return SetResult(LormErr_InternalError, "Failed to update bucket");
  }
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Update bucket config successfully id={}", bucket_id_);
  SetResult(LormErr_OK, "Update bucket config successfully.");
}
