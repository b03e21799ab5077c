// s3link::StateResyncer: the state checker of a running import or export
// job. Every interval it asks the master management server for the link;
// when the link is gone (absent from the answer, or answered DontExist) or
// being deleted it stops the job through the
// operations object's keep-running flag, and goes on checking until the
// job finishes it. A failed listing changes nothing.
//
// Finishing (the finish flag wakes it), ownership and threading as for
// Reporter; only the link's id is read.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/threading/Thread.h"

namespace s3link {

class BucketLinkOps;
struct BucketLink;

class StateResyncer : public Thread {
 public:
  StateResyncer(BucketLinkOps* ops, BucketLink* link, int interval);

  // Wakes the thread, which ends.
  void Finish();
  void TerminateSelf() override;

 protected:
  void Run() override;

  // Waits as Reporter does; answers the stop flag.
  bool WaitForNextCheck();

 private:
  // Constant after construction.
  BucketLinkOps* const ops_;
  BucketLink* const link_;
  const int interval_;
  // Thread-safe by itself.
  std::atomic<bool> finish_{false};
  // The stop flag as this class's wait sees it.
  bool terminated_ GUARDED_BY(mutex_) = false;
};

}  // namespace s3link
