/*
 * Pairs the link loop with the keep-alive thread, so that one object passes start, stop and join
 * on to both, and builds that pair from a work environment.
 */
#include "s3link/BucketLinkWorkers.h"

#include <utility>

#include "common/config/ConfigTk.h"

namespace s3link {

BucketLinkWorkers::BucketLinkWorkers(const LinkThreadDeps& deps)
    : loop_(std::make_shared<LinkWorkLoop>(deps)), keep_alive_(std::make_unique<KeepAliveWorker>(deps)) {}

BucketLinkWorkers::~BucketLinkWorkers() = default;

void BucketLinkWorkers::Start() {
  loop_->Start();
  keep_alive_->Start();
}

// Both threads are asked to stop before either is waited for, so their stops overlap when Join
// follows.
void BucketLinkWorkers::TerminateSelf() {
  loop_->TerminateSelf();
  keep_alive_->TerminateSelf();
}

std::vector<std::string> BucketLinkWorkers::Join(std::chrono::milliseconds limit) {
  std::vector<std::string> running;
  // The casts give both pointers one type, which the braced list needs. The limit counts per
  // thread: with 10 seconds, Join can take up to about 20.
  for (Thread* thread : {static_cast<Thread*>(loop_.get()), static_cast<Thread*>(keep_alive_.get())}) {
    if (!ConfigTk::WaitForModuleTermination(thread, limit, "Join")) running.push_back(thread->GetName());
  }
  return running;
}

std::unique_ptr<BucketLinkWorkers> CreateBucketLinkWorkers(const WorkEnv& env, S3Store* s3_store,
                                                           std::shared_ptr<Node> local_node) {
  const LinkThreadDeps deps{.map = env.Map(),
                            .s3_store = s3_store,
                            .s3_pool = env.s3_pool,
                            .local_node = std::move(local_node),
                            .clock = env.clock,
                            .app_stopping = env.stopping,
                            .inode_quota = env.inode_quota};
  return std::make_unique<BucketLinkWorkers>(deps);
}

}  // namespace s3link
