// s3link::BucketLinkWorkers: the two bucket-link threads of the agent, the
// link loop and the keep-alive thread, created, started, stopped and joined
// together by the application. CreateBucketLinkWorkers builds them over the
// application's objects.
//
// Ownership: owns the keep-alive thread and shares the loop (the S3 event
// receiver holds it through ILinkWorkLoop).
//
// Threading: Start and Join on the owner's thread; TerminateSelf from any
// thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/config/ConfigTk.h"
#include "namespace/WorkEnv.h"
#include "s3link/KeepAliveWorker.h"
#include "s3link/LinkWorkLoop.h"

namespace s3link {

class BucketLinkWorkers {
 public:
  explicit BucketLinkWorkers(const LinkThreadDeps& deps);
  ~BucketLinkWorkers();

  // The loop first, then the keep-alive thread.
  void Start();
  // Wakes both waits; returns at once.
  void TerminateSelf();
  // The loop first, then the keep-alive thread, each with the stop's
  // bounded wait of `limit` (ConfigTk::WaitForModuleTermination, its lines
  // naming "Join", as operators know this join); the names of those still
  // running after it, in that order.
  std::vector<std::string> Join(std::chrono::milliseconds limit = ConfigTk::kModuleStopLimit);

  const std::shared_ptr<LinkWorkLoop>& loop() const { return loop_; }
  KeepAliveWorker& keep_alive() const { return *keep_alive_; }

 private:
  // Constant after construction.
  const std::shared_ptr<LinkWorkLoop> loop_;
  const std::unique_ptr<KeepAliveWorker> keep_alive_;
};

// The application's link threads over the works' environment: its map and
// master source, client pool, clock, stop and inode-quota check; and over
// the S3 store and the local node, which the environment does not share. A
// job stops once the environment's stop answers true.
std::unique_ptr<BucketLinkWorkers> CreateBucketLinkWorkers(const WorkEnv& env, S3Store* s3_store,
                                                           std::shared_ptr<Node> local_node);

}  // namespace s3link
