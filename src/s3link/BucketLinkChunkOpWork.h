// s3link::BucketLinkChunkOpWork: carries one chunk request of a file
// operation (BucketLinkOps::OperateFileChunks) to the storage target that
// holds the chunk, on a dynamic worker of the job, and writes the answer
// into its result slot.
//
// Ownership: owns the request; the completion counter and the result slot
// belong to the waiting batch, which does not return before every work of
// the batch has counted itself. The worker that ran the work deletes it.
//
// Threading: Process runs on one dynamic worker; it writes only its own
// slot and then increments the counter, whose lock orders the slot write
// before the batch reads it.
#pragma once

#include <memory>

#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Work.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"
#include "net/rpc/ClusterMap.h"

namespace s3link {

class BucketLinkChunkOpWork : public Work {
 public:
  // `request` refers to `path_info` through its borrowed record; both are
  // owned by the work from here on.
  BucketLinkChunkOpWork(SynchronizedCounter& counter, std::unique_ptr<BucketLinkChunkOpMsg> request,
                        std::unique_ptr<PathInfo> path_info, BucketLinkChunkOpRespMsg& slot, const ClusterMap& map);

  void Process(char* buf, unsigned buf_len, char* buf2, unsigned buf2_len) override;
  // After an exception out of Process: the slot holds InternalError and the
  // work counts itself, so that its batch does not wait for it forever.
  void AnswerFailure() override;

 private:
  SynchronizedCounter& counter_;
  const std::unique_ptr<BucketLinkChunkOpMsg> request_;
  const std::unique_ptr<PathInfo> path_info_;
  BucketLinkChunkOpRespMsg& slot_;
  const ClusterMap map_;
};

}  // namespace s3link
