// TransferHandle: one upload or download of the TransferManager, as its
// caller follows it: the status, the bytes moved and to move, the last
// error, the object's metadata and the caller's context, and the means to
// wait for it and to cancel it.
//
// Status: NOT_STARTED until the manager's executor takes it up,
// IN_PROGRESS while any of its steps runs, then one final status:
// COMPLETED, FAILED (a step failed; the finished parts are kept),
// CANCELED (Cancel, or an abort that could not be sent) or ABORTED (the
// multipart upload was dropped at the store). A handle is finished once it
// has a final status and none of its steps runs any more; only a retry
// starts it again.
//
// Metadata: an upload's user metadata plus "ETag", the new object's ETag
// as the store sent it (PutObject's or CompleteMultipartUpload's); for a
// download, the object's user metadata plus "ETag" of the HeadObject that
// opened it.
//
// Ownership: shared by the caller and the manager's steps in flight.
//
// Threading: every public method may be called from any thread; the
// transfer's state is guarded by the handle's mutex. The manager's steps
// change it; the caller only reads it, waits and cancels.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"
#include "s3/client/CancelFlag.h"
#include "s3/client/S3Error.h"
#include "s3/client/model/Metadata.h"
#include "s3/client/transfer/AsyncCallerContext.h"
#include "s3/client/transfer/DownloadStream.h"

namespace aws {

// Numbered as the common S3 SDKs number them; callers print them by number.
enum class TransferStatus : int {
  kExactObjectAlreadyExists = 0,
  kNotStarted = 1,
  kInProgress = 2,
  kCanceled = 3,
  kFailed = 4,
  kCompleted = 5,
  kAborted = 6,
};

enum class TransferDirection { kUpload, kDownload };

class TransferManager;

class TransferHandle {
 public:
  // Made by the TransferManager only.
  TransferHandle(TransferDirection direction, std::string bucket, std::string key, std::string target_file,
                 std::shared_ptr<const AsyncCallerContext> context);

  TransferHandle(const TransferHandle&) = delete;
  TransferHandle& operator=(const TransferHandle&) = delete;

  TransferDirection GetTransferDirection() const { return direction_; }
  const std::string& GetBucketName() const { return bucket_; }
  const std::string& GetKey() const { return key_; }
  // An upload's local file as last given; the file name given to a
  // download.
  std::string GetTargetFilePath() const;
  // The caller's context; null when it gave none.
  const std::shared_ptr<const AsyncCallerContext>& GetContext() const { return context_; }

  TransferStatus GetStatus() const;
  bool IsFinished() const;
  // Waits until the handle is finished. Every step ends by its requests'
  // bounds (time-outs, Cancel, the client's stop flag).
  void WaitUntilFinished() const;
  // The same, for at most `limit`; false when it is not finished by then.
  [[nodiscard]] bool WaitUntilFinishedFor(std::chrono::milliseconds limit) const;

  // Asks the transfer to end: parts not yet sent stay unsent and the ones
  // in flight are cut off; it then ends CANCELED. A finished handle is
  // left as it is.
  void Cancel();
  // False once Cancel (or an abort) was asked for in the current run.
  bool ShouldContinue() const { return !cancel_.IsCancelled(); }

  // The error of the step that failed last; empty while none has.
  S3Error GetLastError() const;
  uint64_t GetBytesTransferred() const;
  // An upload's file size; a download's byte count, known once the object
  // has been looked up.
  uint64_t GetBytesTotalSize() const;
  Metadata GetMetadata() const;
  bool IsMultipart() const;
  // The multipart upload's id; empty when none was created (or after an
  // abort followed by a retry).
  std::string GetMultiPartId() const;

 private:
  friend class TransferManager;

  enum class PartState { kPending, kQueued, kCompleted, kFailed };

  struct Part {
    int number = 0;
    // From the transfer's start: the file offset of an upload's part, the
    // stream position of a download's.
    uint64_t offset = 0;
    uint64_t size = 0;
    PartState state = PartState::kPending;
    // As the store sent it.
    std::string etag;
    // The most bytes of this part seen on the way out in its attempt.
    uint64_t progress = 0;
  };

  bool FinishedLocked() const REQUIRES(mutex_);
  bool AllPartsCompletedLocked() const REQUIRES(mutex_);

  // Constant after construction.
  const TransferDirection direction_;
  const std::string bucket_;
  const std::string key_;
  const std::shared_ptr<const AsyncCallerContext> context_;

  // Thread-safe by itself.
  CancelFlag cancel_;

  mutable Mutex mutex_;
  mutable std::condition_variable finished_;
  std::string target_file_ GUARDED_BY(mutex_);
  TransferStatus status_ GUARDED_BY(mutex_) = TransferStatus::kNotStarted;
  // The steps queued or running; the handle is finished only at 0.
  size_t outstanding_ GUARDED_BY(mutex_) = 0;
  // A step of the current run failed.
  bool failed_ GUARDED_BY(mutex_) = false;
  bool abort_requested_ GUARDED_BY(mutex_) = false;
  bool aborted_ GUARDED_BY(mutex_) = false;
  S3Error last_error_ GUARDED_BY(mutex_);
  uint64_t total_ GUARDED_BY(mutex_) = 0;
  uint64_t transferred_ GUARDED_BY(mutex_) = 0;
  Metadata metadata_ GUARDED_BY(mutex_);
  bool multipart_ GUARDED_BY(mutex_) = false;
  // The parts are laid out (the upload's file sized, the download's object
  // looked up); a retry keeps them.
  bool prepared_ GUARDED_BY(mutex_) = false;
  std::vector<Part> parts_ GUARDED_BY(mutex_);
  // Upload only.
  std::string content_type_ GUARDED_BY(mutex_);
  Metadata upload_metadata_ GUARDED_BY(mutex_);
  std::string upload_id_ GUARDED_BY(mutex_);
  bool upload_completed_ GUARDED_BY(mutex_) = false;
  // Download only.
  uint64_t object_offset_ GUARDED_BY(mutex_) = 0;
  uint64_t object_length_ GUARDED_BY(mutex_) = 0;
  bool ranged_ GUARDED_BY(mutex_) = false;
  std::string head_etag_ GUARDED_BY(mutex_);
  CreateDownloadStreamCallback stream_factory_ GUARDED_BY(mutex_);
  std::shared_ptr<DownloadStream> stream_ GUARDED_BY(mutex_);
};

}  // namespace aws
