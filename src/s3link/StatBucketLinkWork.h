// StatBucketLinkWork: one link's state, its import and export buckets and
// the progress of its current or last run, as the master holds them. Both
// progress totals come from the link's run record, whichever kind it was.
// A link id of 0 is refused before the master is asked; a link the master
// reports Deleted answers DontExist.
//
// Built by the API's BucketLink service; runs the link works' frame.
//
// Threading: as LinkWork.
#pragma once

#include <cstdint>

#include "proto/bucketlink.pb.h"
#include "s3link/LinkWork.h"

namespace s3link {

class StatBucketLinkWork : public LinkWork {
 public:
  StatBucketLinkWork(PaskAgent::StatBucketLinkResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                     uint32_t link_id)
      : LinkWork(response->mutable_result(), counter, env,
                 {"Failed to reference master mgr.", "Failed to stat bucket link", "Failed to stat bucket link"}),
        response_(response),
        link_id_(link_id) {}

  void StatBucketLink(BucketLinkOps& ops);

 private:
  void LogIncoming() const override;
  bool RefusedWithMaster() override;
  void Step(BucketLinkOps& ops) override { StatBucketLink(ops); }
  void ClearPartialAnswer() override;

  PaskAgent::StatBucketLinkResponse* const response_;
  const uint32_t link_id_;
};

}  // namespace s3link
