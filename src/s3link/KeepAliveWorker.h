// s3link::KeepAliveWorker: the module thread "s3link_hb". Every 5 s it sends
// the master management server a heartbeat record (link id 0) naming this
// agent as working agent, so that the server keeps assigning bucket-link
// jobs to it. It sends through an ops object of its own.
//
// Ownership: as LinkWorkLoop (LinkThreadDeps).
//
// Threading: one thread; TerminateSelf from any thread.
#pragma once

#include <chrono>
#include <memory>

#include "common/threading/Thread.h"
#include "s3link/LinkWorkLoop.h"

namespace s3link {

class BucketLinkOps;

class KeepAliveWorker : public Thread {
 public:
  static constexpr std::chrono::milliseconds kPassWait{5000};

  explicit KeepAliveWorker(LinkThreadDeps deps);
  ~KeepAliveWorker() override;

 protected:
  void Run() override;

 private:
  bool Wait();
  void Pass();

  // Constant after construction.
  const LinkThreadDeps deps_;
  const std::shared_ptr<BucketLinkOps> ops_;
};

}  // namespace s3link
