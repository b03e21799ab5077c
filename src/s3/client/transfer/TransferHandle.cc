/*
 * Answers a caller's questions about one transfer and lets it wait or cancel. The getters return
 * copies made under the handle's mutex, so a result may be out of date by the time it is used. The
 * waits sleep on finished_, which the manager notifies once a final status is set and no step is
 * outstanding.
 */
#include "s3/client/transfer/TransferHandle.h"

#include <utility>

namespace aws {

namespace {

// How long one wait of WaitUntilFinished lasts before it looks again.
constexpr auto kWaitSlice = std::chrono::seconds(1);

bool IsFinal(TransferStatus status) {
  return status != TransferStatus::kNotStarted && status != TransferStatus::kInProgress;
}

}  // namespace

TransferHandle::TransferHandle(TransferDirection direction, std::string bucket, std::string key,
                               std::string target_file, std::shared_ptr<const AsyncCallerContext> context)
    : direction_(direction),
      bucket_(std::move(bucket)),
      key_(std::move(key)),
      context_(std::move(context)),
      target_file_(std::move(target_file)) {}

std::string TransferHandle::GetTargetFilePath() const {
  ScopedLock lock(mutex_);
  return target_file_;
}

TransferStatus TransferHandle::GetStatus() const {
  ScopedLock lock(mutex_);
  return status_;
}

bool TransferHandle::FinishedLocked() const { return outstanding_ == 0 && IsFinal(status_); }

// prepared_ decides for an empty list: before the layout parts_ holds nothing, so the loop finds
// nothing unfinished, yet the answer must be false.
bool TransferHandle::AllPartsCompletedLocked() const {
  for (const Part& part : parts_)
    if (part.state != PartState::kCompleted) return false;
  return prepared_;
}

bool TransferHandle::IsFinished() const {
  ScopedLock lock(mutex_);
  return FinishedLocked();
}

void TransferHandle::WaitUntilFinished() const {
  UniqueLock lock(mutex_);
  while (!finished_.wait_for(lock.Native(), kWaitSlice, [this]() REQUIRES(mutex_) { return FinishedLocked(); })) {
  }
}

bool TransferHandle::WaitUntilFinishedFor(std::chrono::milliseconds limit) const {
  UniqueLock lock(mutex_);
  return finished_.wait_for(lock.Native(), limit, [this]() REQUIRES(mutex_) { return FinishedLocked(); });
}

void TransferHandle::Cancel() {
  ScopedLock lock(mutex_);
  // Tested under the lock that Restart also holds, so cancelling a finished handle leaves the flag
  // alone, and a cancel that comes after a restart is not wiped out by its Reset.
  if (!FinishedLocked()) cancel_.Cancel();
}

S3Error TransferHandle::GetLastError() const {
  ScopedLock lock(mutex_);
  return last_error_;
}

uint64_t TransferHandle::GetBytesTransferred() const {
  ScopedLock lock(mutex_);
  return transferred_;
}

uint64_t TransferHandle::GetBytesTotalSize() const {
  ScopedLock lock(mutex_);
  return total_;
}

Metadata TransferHandle::GetMetadata() const {
  ScopedLock lock(mutex_);
  return metadata_;
}

bool TransferHandle::IsMultipart() const {
  ScopedLock lock(mutex_);
  return multipart_;
}

std::string TransferHandle::GetMultiPartId() const {
  ScopedLock lock(mutex_);
  return upload_id_;
}

}  // namespace aws
