#include "s3link/ImportControl.h"

#include <utility>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "namespace/dfs/DFS.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/WorkerControl.h"

namespace s3link::importing {

Control::Control(BucketLinkOps* ops, BucketLink* link, std::shared_ptr<tiering::S3IO> io, int n,
                 unsigned queue_capacity)
    : ops_(ops), link_(link), objects_(queue_capacity), paths_(queue_capacity) {
  // The job must see the tree as it is now, not as an earlier job left it.
  ops_->dfs()->ClearCache();
  counter_ = std::make_unique<ObjectsCounter>(ops_, io, link_);
  lister_ = std::make_unique<ObjectsLister>(ops_, io, link_, &objects_);
  reporter_ = std::make_unique<Reporter>(ops_, link_, BucketLinkOp{BucketLinkOp::kUpdateLink,
                                                                   BucketLinkOp::kImportProgress},
                                         kReportInterval);
  resyncer_ = std::make_unique<StateResyncer>(ops_, link_, kReportInterval);
  {
    ScopedLock lock(link_->lock);
    link_->import_progress_2 = 0;
    link_->import_progress_3 = 0;
  }
  for (int i = 0; i < n; ++i) {
    creators_.push_back(std::make_unique<FileCreator>(i, ops_, io, ops_->dfs(), link_, &objects_, &paths_));
    preloaders_.push_back(std::make_unique<FilePreloader>(i, ops_, link_, ops_->dfs(), &paths_));
  }
}

Control::~Control() = default;

void Control::Start() {
  if (const auto& workers = ops_->worker_control()) workers->StartWorkers();
  counter_->Start();
  lister_->Start();
  reporter_->Start();
  resyncer_->Start();
  // Every creator counts as a producer before any of them runs: one that
  // ended at once (the job already stopping) would otherwise leave the
  // count at zero while the others were still to be counted, and the
  // preloaders would end before the paths came.
  for (size_t i = 0; i < creators_.size(); ++i) paths_.RegisterProducer();
  for (auto& creator : creators_) creator->Start();
  for (auto& preloader : preloaders_) preloader->Start();
}

void Control::Join() {
  counter_->Join();
  lister_->Join();
  for (auto& creator : creators_) creator->Join();
  for (auto& preloader : preloaders_) preloader->Join();
  reporter_->Finish();
  reporter_->Join();
  resyncer_->Finish();
  resyncer_->Join();
  LOG(S3, INFO, "Stop the dynamic work after import");
  if (const auto& workers = ops_->worker_control()) workers->StopWorkers();
}

}  // namespace s3link::importing
