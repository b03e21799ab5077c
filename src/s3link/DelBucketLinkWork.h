// DelBucketLinkWork: deletes a link by its id through
// BucketLinkOps::DeleteLink, which asks the master (passing the force flag
// on: the master decides whether the link may go) and then clears the
// marks of the link's directory. Link id 0 is refused before the master is
// asked anything; without a master the frame's answer comes first.
//
// Built by the API's BucketLink service; runs the link works' frame.
//
// Threading: as LinkWork.
#pragma once

#include <cstdint>

#include "proto/bucketlink.pb.h"
#include "s3link/LinkWork.h"

namespace s3link {

class DelBucketLinkWork : public LinkWork {
 public:
  DelBucketLinkWork(PaskAgent::DelBucketLinkResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
                    uint32_t link_id, bool force_delete)
      : LinkWork(response->mutable_result(), counter, env,
                 {"Failed to reference master mgr.", "Failed to delete bucket link.", "Failed to delete bucket link."}),
        link_id_(link_id),
        force_delete_(force_delete) {}

  void DelBucketLink(BucketLinkOps& ops);

 private:
  void LogIncoming() const override;
  bool RefusedWithMaster() override;
  void Step(BucketLinkOps& ops) override { DelBucketLink(ops); }

  const uint32_t link_id_;
  const bool force_delete_;
};

}  // namespace s3link
