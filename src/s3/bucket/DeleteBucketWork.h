// DeleteBucketWork: deletes a bucket at the master management node, unless
// the node's record of it shows bucket links or tierings still using it.
// The bucket's record is listed first (op 3); the delete (op 1) is sent
// only once every check has passed, and the node's own refusal code is
// passed on.
//
// Built by the API's Bucket service, run once by a worker of the API request
// queue; it answers in the response's ResMes and counts the counter (the
// call answers OK).
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "proto/bucket.pb.h"

class DeleteBucketWork : public AdminWork {
 public:
  DeleteBucketWork(PaskAgent::DeleteBucketResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                   uint32_t bucket_id)
      : AdminWork(response->mutable_result(), counter), env_(env), bucket_id_(bucket_id) {}

 private:
  void Run() override;

  const WorkEnv& env_;
  const uint32_t bucket_id_;
};
