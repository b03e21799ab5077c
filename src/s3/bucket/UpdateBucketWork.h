// UpdateBucketWork: changes a bucket's keys at the master management node.
// The bucket's whole record is listed (op 3, RequestBucket), the new access
// and secret keys (where given) replace the record's, the record is tested
// against its endpoints -- one answering endpoint suffices (RunTestBucket)
// -- and only then sent back whole (op 2). Nothing else of the record can
// change.
//
// Built by the API's Bucket service, run once by a worker of the API request
// queue; it answers in the response's ResMes and counts the counter (the
// call answers OK).
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "proto/bucket.pb.h"

class UpdateBucketWork : public AdminWork {
 public:
  UpdateBucketWork(PaskAgent::UpdateBucketResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                   uint32_t bucket_id, std::string access_key, std::string secret_access_key)
      : AdminWork(response->mutable_result(), counter),
        env_(env),
        bucket_id_(bucket_id),
        access_key_(std::move(access_key)),
        secret_access_key_(std::move(secret_access_key)) {}

 private:
  void Run() override;

  // Lists the bucket into cfg_; false with the failure answered.
  bool RequestBucket();
  bool RunTestBucket();

  const WorkEnv& env_;
  // The record as the node holds it, then with the new keys.
  S3BucketCfg cfg_;
  const uint32_t bucket_id_;
  const std::string access_key_;
  const std::string secret_access_key_;
};
