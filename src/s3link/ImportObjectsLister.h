// s3link::importing::ObjectsLister ("s3link_list"): lists the bucket and
// queues every object the import job takes, the only producer of the
// object queue (registered when built, leaves it when done). A listing
// that reaches its last page raises the link's filter time to the newest
// object taken; a listing that failed sets the link's import error.
//
// Ownership: the operations object, the link and the queue belong to the
// job.
// Threading: the link's counters, filter time and error are written under
// the link's lock.
#pragma once

#include <memory>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Thread.h"
#include "s3/S3IO.h"

namespace s3link {

class BucketLinkOps;
struct BucketLink;

namespace importing {

class ObjectsLister : public Thread {
 public:
  ObjectsLister(BucketLinkOps* ops, std::shared_ptr<tiering::S3IO> io, BucketLink* link,
                ManyWriteManyReadQueue<tiering::ObjectMeta>* objects);

 protected:
  void Run() override;

 private:
  void ListPattern();
  void ListAll();

  BucketLinkOps* const ops_;
  const std::shared_ptr<tiering::S3IO> io_;
  BucketLink* const link_;
  ManyWriteManyReadQueue<tiering::ObjectMeta>* const objects_;
};

}  // namespace importing
}  // namespace s3link
