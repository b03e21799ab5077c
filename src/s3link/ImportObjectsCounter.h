// s3link::importing::ObjectsCounter ("s3link_cnt"): lists the bucket once
// to learn how many objects the import job will take, the job's progress
// total. A listing the store refuses, or one that keeps failing to
// communicate, sets the link's import error.
//
// Ownership: the operations object and the link belong to the job.
// Threading: the total and the import error are written under the link's
// lock.
#pragma once

#include <memory>

#include "common/threading/Thread.h"
#include "s3/S3IO.h"

namespace s3link {

class BucketLinkOps;
struct BucketLink;

namespace importing {

class ObjectsCounter : public Thread {
 public:
  ObjectsCounter(BucketLinkOps* ops, std::shared_ptr<tiering::S3IO> io, BucketLink* link);

 protected:
  void Run() override;

 private:
  BucketLinkOps* const ops_;
  const std::shared_ptr<tiering::S3IO> io_;
  BucketLink* const link_;
};

}  // namespace importing
}  // namespace s3link
