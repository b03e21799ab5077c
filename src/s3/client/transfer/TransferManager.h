// TransferManager: uploads local files as objects and downloads objects (or
// byte ranges of them) into streams, in parts that run at the same time on
// a shared executor, through one S3 client.
//
// Uploads: a file of at most `buffer_size` bytes is one PutObject; a larger
// one is a multipart upload: CreateMultipartUpload (with the content type
// and metadata), UploadPart for each part, CompleteMultipartUpload. Parts
// are `buffer_size` bytes, but never below 5 MiB, S3's floor for every part
// but the last. Each part is sent straight from its range of the file.
//
// Downloads: HeadObject first; its ETag pins the object, its size gives the
// byte count: the whole object, `length` bytes from `offset`, or with
// length 0 the rest of the object from `offset` (size - offset). Up to
// `buffer_size` bytes are one GET; more are ranged GETs of `buffer_size`
// bytes. Every GET carries If-Match with the head's ETag, so an object
// replaced meanwhile fails the download ("PreconditionFailed") instead of
// mixing two versions. Part i writes at i x buffer_size in the stream.
//
// In flight: at most transfer_buffer_max_heap_size / part size parts (and
// at least one) run at once over all transfers of the manager: each part
// counts as one buffer of the part size against that budget, taken when it
// starts and given back when it ends. Parts waiting for one hold no thread.
// Bytes move between the socket and the file (or the stream) directly, so
// the memory a transfer holds stays far below the budget.
//
// Failures: a part that fails leaves the transfer FAILED once the parts in
// flight have ended, with the finished parts kept; RetryUpload and
// RetryDownload send only the parts that did not finish, under the same
// upload id (a download with the same ETag and stream). A local file that
// cannot be read, or a stream the factory cannot give, fails the transfer
// with that error before any part is sent.
//
// Cancel and abort: TransferHandle::Cancel ends CANCELED. An upload's
// parts all belong to its upload id, which the handle keeps, so a
// cancelled or failed upload can be retried or aborted later;
// AbortMultipartUpload waits for the parts in flight, sends
// AbortMultipartUpload and ends ABORTED. Retrying an ABORTED transfer
// starts it afresh.
//
// The upload progress callback is called on the part's thread each time
// more bytes of an upload went out (no lock held); it may cancel or abort
// the transfer.
//
// Ownership: made by Create and shared; shares the client and the
// executor. The destructor cancels the transfers still running and waits
// until their steps have ended.
//
// Threading: every method may be called from any thread, also from the
// progress callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/threading/Mutex.h"
#include "s3/client/S3Client.h"
#include "s3/client/model/Metadata.h"
#include "s3/client/transfer/AsyncCallerContext.h"
#include "s3/client/transfer/DownloadStream.h"
#include "s3/client/transfer/PooledThreadExecutor.h"
#include "s3/client/transfer/TransferHandle.h"

namespace aws {

class TransferManager;

using UploadProgressCallback =
    std::function<void(const TransferManager* manager, const std::shared_ptr<const TransferHandle>& handle)>;

struct TransferManagerConfiguration {
  std::shared_ptr<S3Client> s3_client;
  // Runs every step of every transfer.
  std::shared_ptr<PooledThreadExecutor> transfer_executor;
  // Each part upload carries the Content-MD5 of its bytes, checked by the
  // store.
  bool compute_content_md5 = false;
  uint64_t buffer_size = 5ull << 20;
  uint64_t transfer_buffer_max_heap_size = 50ull << 20;
  UploadProgressCallback upload_progress_callback;
};

// Options of one download; every caller here downloads the object's current
// version, so there are none yet.
struct DownloadConfiguration {};

class TransferManager {
 public:
  // S3's smallest part but the last.
  static constexpr uint64_t kMinPartSize = 5ull << 20;

  // Null (logged) when the configuration has no client or no executor.
  static std::shared_ptr<TransferManager> Create(const TransferManagerConfiguration& config);

  ~TransferManager();
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;

  // Starts uploading `file_name` as `key` of `bucket`; returns at once.
  std::shared_ptr<TransferHandle> UploadFile(const std::string& file_name, const std::string& bucket,
                                             const std::string& key, const std::string& content_type,
                                             const Metadata& metadata,
                                             std::shared_ptr<const AsyncCallerContext> context = nullptr);

  // Starts downloading `length` bytes (0: to the end) of `key` from
  // `offset` into the stream `factory` makes; `file_name` only names the
  // target in the handle. Returns at once.
  std::shared_ptr<TransferHandle> DownloadFile(const std::string& bucket, const std::string& key, uint64_t offset,
                                               uint64_t length, CreateDownloadStreamCallback factory,
                                               const DownloadConfiguration& config = {},
                                               const std::string& file_name = "",
                                               std::shared_ptr<const AsyncCallerContext> context = nullptr);

  // Starts a FAILED or CANCELED transfer again, sending only what did not
  // finish (reading the parts from `file_name`, which must still have the
  // transfer's size), or an ABORTED one afresh. A handle that is running or
  // COMPLETED is left as it is. Returns the handle to wait on: `handle`.
  std::shared_ptr<TransferHandle> RetryUpload(const std::string& file_name,
                                              const std::shared_ptr<TransferHandle>& handle);
  std::shared_ptr<TransferHandle> RetryDownload(const std::shared_ptr<TransferHandle>& handle);

  // Cancels the upload and, once its parts in flight have ended, drops its
  // multipart upload at the store: ABORTED, or CANCELED with the abort's
  // error when the store refused. Returns at once. An upload without an
  // upload id (single-request, or not yet created) is cancelled only; a
  // download is cancelled; a COMPLETED transfer is left as it is.
  void AbortMultipartUpload(const std::shared_ptr<TransferHandle>& handle);

  uint64_t buffer_size() const { return buffer_size_; }
  uint64_t part_size() const { return part_size_; }
  // The most parts in flight at once.
  size_t max_parts_in_flight() const { return max_parts_; }

 private:
  using Handle = std::shared_ptr<TransferHandle>;

  explicit TransferManager(const TransferManagerConfiguration& config);

  // Readies a FAILED, CANCELED or ABORTED transfer of `direction` for a new
  // run (an ABORTED one from scratch), with `file_name` as the upload's file
  // when given; false for any other handle.
  static bool Restart(const Handle& handle, TransferDirection direction, const std::string* file_name);
  // Starts the current run of `handle` (its first step) on the executor.
  void Begin(const Handle& handle, void (TransferManager::*start)(const Handle&));
  // Runs `job` on the executor, counted so the destructor can wait for it.
  void Run(std::function<void()> job);
  // Runs `job` once a part slot is free; the job gives it back with
  // ReleaseSlot.
  void SchedulePart(std::function<void()> job);
  void ReleaseSlot();

  void StartUpload(const Handle& handle);
  void UploadPart(const Handle& handle, size_t index);
  void CompleteUpload(const Handle& handle);
  void SendAbort(const Handle& handle);
  void StartDownload(const Handle& handle);
  void DownloadPart(const Handle& handle, size_t index);

  // Queues the parts of the current run that have not finished.
  void QueueParts(const Handle& handle, void (TransferManager::*step)(const Handle&, size_t));
  // One step of `handle` has ended: at the last one, starts the next step
  // (completion or abort) or gives the handle its final status.
  void Settle(const Handle& handle);
  // A step failed with `error`; the run ends FAILED.
  static void Fail(const Handle& handle, S3Error error);
  // Part `index` ended: completed with `etag`, failed with `error`, or cut
  // off by a cancel (back to pending).
  static void PartCompleted(const Handle& handle, size_t index, std::string etag);
  static void PartEnded(const Handle& handle, size_t index, const S3Error& error);
  void PartProgress(const Handle& handle, size_t index, uint64_t sent);

  // Constant after construction.
  const std::shared_ptr<S3Client> client_;
  const std::shared_ptr<PooledThreadExecutor> executor_;
  const bool compute_content_md5_;
  const uint64_t buffer_size_;
  const uint64_t part_size_;
  const size_t max_parts_;
  const UploadProgressCallback upload_progress_;

  mutable Mutex mutex_;
  std::condition_variable idle_;
  size_t free_slots_ GUARDED_BY(mutex_);
  std::deque<std::function<void()>> waiting_parts_ GUARDED_BY(mutex_);
  size_t running_tasks_ GUARDED_BY(mutex_) = 0;
  // The handles with steps queued or running.
  std::set<Handle> live_ GUARDED_BY(mutex_);
};

}  // namespace aws
