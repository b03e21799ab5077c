#include "s3/client/CancelFlag.h"

namespace aws {

void CancelFlag::Cancel() {
  {
    // Set under the mutex, so a WaitFor between its test and its wait
    // cannot miss the wake-up.
    ScopedLock lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

void CancelFlag::Reset() {
  ScopedLock lock(mutex_);
  cancelled_.store(false, std::memory_order_release);
}

bool CancelFlag::WaitFor(std::chrono::milliseconds delay) const {
  UniqueLock lock(mutex_);
  return !wake_.wait_for(lock.Native(), delay, [this] { return IsCancelled(); });
}

}  // namespace aws
