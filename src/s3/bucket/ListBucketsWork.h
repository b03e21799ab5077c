// ListBucketsWork: lists every bucket the master management node holds
// (op 3, bucket id 0), in the node's order, in the API's form: the secret
// key always shows as "********" and the token as "***". A failed exchange
// answers InternalError and sets the service's error-code word, so that the
// call ends CANCELLED.
//
// Built by the API's Bucket service, run once by a worker of the API request
// queue; it fills the whole response and counts the counter.
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "proto/bucket.pb.h"

class ListBucketsWork : public AdminWork {
 public:
  ListBucketsWork(PaskAgent::ListBucketsResponse* response, LormErr* status, SynchronizedCounter* counter,
                  const WorkEnv& env)
      : AdminWork(response->mutable_result(), counter), response_(response), status_(status), env_(env) {}

  // The API form of a listed record, credentials masked.
  static void ToApi(const S3BucketCfg& cfg, PaskAgent::BucketConfig* out);

 private:
  void Run() override;

  PaskAgent::ListBucketsResponse* const response_;
  LormErr* const status_;
  const WorkEnv& env_;
};
