// s3link::importing::Control: the threads of one import job and the queues
// between them: a counter and a lister of the bucket, n file creators
// (objects -> stub files) and n file preloaders (stub files -> data), with
// the job's progress reporter and state checker.
//
// Ownership: built by BucketLinkOps::ImportLink for the job's duration;
// owns its threads and queues. The operations object and the link outlive
// it.
//
// Threading: built, started and joined on the job's thread; every thread
// has ended when Join returns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "s3/S3IO.h"
#include "s3link/ImportFileCreator.h"
#include "s3link/ImportFilePreloader.h"
#include "s3link/ImportListing.h"
#include "s3link/ImportObjectsCounter.h"
#include "s3link/ImportObjectsLister.h"
#include "s3link/Reporter.h"
#include "s3link/StateResyncer.h"

namespace s3link {

class BucketLinkOps;
struct BucketLink;

namespace importing {

class Control {
 public:
  // The hand-over queues hold at most this many items.
  static constexpr unsigned kQueueCapacity = 100000;
  // Seconds between progress reports and state checks.
  static constexpr int kReportInterval = 5;

  // `queue_capacity` bounds both queues (the job's own size by default).
  Control(BucketLinkOps* ops, BucketLink* link, std::shared_ptr<tiering::S3IO> io, int n,
          unsigned queue_capacity = kQueueCapacity);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  void Start();
  void Join();

 private:
  BucketLinkOps* const ops_;
  BucketLink* const link_;
  ManyWriteManyReadQueue<tiering::ObjectMeta> objects_;
  ManyWriteManyReadQueue<std::string> paths_;
  std::unique_ptr<ObjectsCounter> counter_;
  std::unique_ptr<ObjectsLister> lister_;
  std::unique_ptr<Reporter> reporter_;
  std::unique_ptr<StateResyncer> resyncer_;
  std::vector<std::unique_ptr<FileCreator>> creators_;
  std::vector<std::unique_ptr<FilePreloader>> preloaders_;
};

}  // namespace importing
}  // namespace s3link
