// ListBucketLinksWork: every bucket link of the cluster, or the one whose id
// the request names, in ascending link id, in the API's form. The master is
// always asked for all links; an id it does not list answers DontExist.
//
// Built by the API's BucketLink service; runs the link works' frame.
//
// Threading: as LinkWork.
#pragma once

#include <cstdint>

#include "proto/bucketlink.pb.h"
#include "s3link/LinkWork.h"

namespace s3link {

class ListBucketLinksWork : public LinkWork {
 public:
  ListBucketLinksWork(PaskAgent::ListBucketLinksResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                      uint32_t id)
      : LinkWork(response->mutable_result(), counter, env,
                 {"Failed to reference master mgr.", "Failed to list bucket links", "Failed to list bucket links"}),
        response_(response),
        id_(id) {}

  void PrintBucketLinks(BucketLinkOps& ops, PaskAgent::ResMes* result);

 private:
  void LogIncoming() const override;
  void Step(BucketLinkOps& ops) override { PrintBucketLinks(ops, result_); }
  void ClearPartialAnswer() override { response_->clear_bucket_link_info(); }

  PaskAgent::ListBucketLinksResponse* const response_;
  const uint32_t id_;
};

}  // namespace s3link
