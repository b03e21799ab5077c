// ListBucketStateWork: lists, per bucket, the endpoints the master
// management node reports as down (op 4, the request's bucket id passed on
// unchanged). A failed exchange answers InternalError and sets the
// service's error-code word, so that the call ends CANCELLED.
//
// Built by the API's Bucket service, run once by a worker of the API request
// queue; it fills the whole response and counts the counter.
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "proto/bucket.pb.h"

class ListBucketStateWork : public AdminWork {
 public:
  ListBucketStateWork(PaskAgent::ListBucketStateResponse* response, LormErr* status, SynchronizedCounter* counter,
                      const WorkEnv& env, uint32_t bucket_id)
      : AdminWork(response->mutable_result(), counter),
        response_(response),
        status_(status),
        env_(env),
        bucket_id_(bucket_id) {}

 private:
  void Run() override;

  PaskAgent::ListBucketStateResponse* const response_;
  LormErr* const status_;
  const WorkEnv& env_;
  const uint32_t bucket_id_;
};
