/*
 * Moves files to and from the store as chains of steps on an executor. A start step lays the
 * transfer out in parts, each part takes one of a fixed number of slots, and the last step to end
 * picks the outcome or one follow-up request. The handle's outstanding_ counts the steps owed: it
 * is raised before a step is queued, and each step ends with one Settle. The manager's mutex and
 * the handle's are not held together, and requests and callbacks run with neither.
 */
#include "s3/client/transfer/TransferManager.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "common/toolkit/Log.h"

namespace aws {

namespace {

// The destructor logs at this interval while steps still run.
constexpr auto kDrainLogInterval = std::chrono::seconds(5);

S3Error LocalFileError(const std::string& what, const std::string& path, int error) {
  return S3Error(S3Errors::kUnknown, 0, "LocalFileError", what + " " + path + ": " + std::strerror(error), false);
}

// Whether `error` only says that the transfer's own flag cut the request
// off; such a part did not fail, it was not finished.
bool CutOffByCancel(const TransferHandle& handle, const S3Error& error) {
  return !handle.ShouldContinue() && error.GetExceptionName() == "RequestCancelled";
}

// Cuts the total into (offset, size) pairs: 10 bytes in parts of 4 give (0, 4), (4, 4), (8, 2). An
// empty transfer still gets one (0, 0) part, because its single request is sent by a part step.
// part_size must not be 0, or the loop would not advance.
std::vector<std::pair<uint64_t, uint64_t>> Layout(uint64_t total, uint64_t part_size) {
  std::vector<std::pair<uint64_t, uint64_t>> parts;
  if (total == 0) parts.emplace_back(0, 0);
  for (uint64_t at = 0; at < total; at += part_size) parts.emplace_back(at, std::min(part_size, total - at));
  return parts;
}

}  // namespace

std::shared_ptr<TransferManager> TransferManager::Create(const TransferManagerConfiguration& config) {
  if (!config.s3_client || !config.transfer_executor) {
    LOG(S3, ERR, "A transfer manager needs an S3 client and an executor");
    return nullptr;
  }
  return std::shared_ptr<TransferManager>(new TransferManager(config));
}

// Uploads are cut at part_size_, downloads at buffer_size_. The heap limit sets the slots: 64 MiB
// with a part_size_ of 8 MiB gives 8, and a limit below one part still gives 1, since without a
// slot no part would run.
TransferManager::TransferManager(const TransferManagerConfiguration& config)
    : client_(config.s3_client),
      executor_(config.transfer_executor),
      compute_content_md5_(config.compute_content_md5),
      buffer_size_(config.buffer_size > 0 ? config.buffer_size : kMinPartSize),
      part_size_(std::max(buffer_size_, kMinPartSize)),
      max_parts_(static_cast<size_t>(std::max<uint64_t>(1, config.transfer_buffer_max_heap_size / part_size_))),
      upload_progress_(config.upload_progress_callback),
      free_slots_(max_parts_) {}

// Cancels from a copy of the live set, because Cancel takes the handle's mutex. Steps hold a bare
// `this`, so the manager must outlast them all. Destroying it from inside one of its own steps
// would wait forever, as that step is still counted.
TransferManager::~TransferManager() {
  std::set<Handle> live;
  {
    ScopedLock lock(mutex_);
    live = live_;
  }
  for (const Handle& handle : live) handle->Cancel();
  // Cancelled parts end within about a second; parts still waiting for a
  // slot run when one frees up and end at once.
  UniqueLock lock(mutex_);
  while (!idle_.wait_for(lock.Native(), kDrainLogInterval,
                         [this]() REQUIRES(mutex_) { return running_tasks_ == 0 && waiting_parts_.empty(); }))
    LOG(S3, WARN, "Transfer manager waits for {} steps to end", running_tasks_ + waiting_parts_.size());
}

// Counts the job before handing it over, so the destructor cannot see zero while it is queued. The
// task is shared because a refused Submit has consumed its argument, and the fallback call still
// needs the job.
void TransferManager::Run(std::function<void()> job) {
  {
    ScopedLock lock(mutex_);
    ++running_tasks_;
  }
  auto task = std::make_shared<std::function<void()>>([this, job = std::move(job)]() mutable {
    job();
    // The job's captures (handles, buffers) go before the manager may.
    job = nullptr;
    // Notifying under the lock keeps the destructor from going on and destroying idle_ while
    // notify_all still uses it.
    ScopedLock lock(mutex_);
    --running_tasks_;
    idle_.notify_all();
  });
  if (!executor_->Submit([task] { (*task)(); })) {
    // No executor thread could be started: the step runs here rather than
    // never.
    LOG(S3, ERR, "Transfer step runs on the caller's thread: the executor has no thread");
    (*task)();
  }
}

// Takes a slot for a part step or parks the job until ReleaseSlot passes one on. The step owes one
// ReleaseSlot call, also when it was cancelled.
void TransferManager::SchedulePart(std::function<void()> job) {
  {
    ScopedLock lock(mutex_);
    if (free_slots_ == 0) {
      waiting_parts_.push_back(std::move(job));
      return;
    }
    --free_slots_;
  }
  Run(std::move(job));
}

// Between the pop and Run the next part is in neither the queue nor the count, but the calling
// step is still in running_tasks_, so the destructor keeps waiting.
void TransferManager::ReleaseSlot() {
  std::function<void()> next;
  {
    ScopedLock lock(mutex_);
    if (waiting_parts_.empty()) {
      ++free_slots_;
      return;
    }
    // The slot passes straight to the part that waited longest.
    next = std::move(waiting_parts_.front());
    waiting_parts_.pop_front();
  }
  Run(std::move(next));
}

// The handle's outstanding_ must already be 1; the start step gives that one back in its Settle.
void TransferManager::Begin(const Handle& handle, void (TransferManager::*start)(const Handle&)) {
  {
    ScopedLock lock(mutex_);
    live_.insert(handle);
  }
  Run([this, handle, start] { (this->*start)(handle); });
}

std::shared_ptr<TransferHandle> TransferManager::UploadFile(const std::string& file_name, const std::string& bucket,
                                                            const std::string& key, const std::string& content_type,
                                                            const Metadata& metadata,
                                                            std::shared_ptr<const AsyncCallerContext> context) {
  auto handle = std::make_shared<TransferHandle>(TransferDirection::kUpload, bucket, key, file_name, std::move(context));
  {
    ScopedLock lock(handle->mutex_);
    handle->content_type_ = content_type;
    handle->upload_metadata_ = metadata;
    handle->outstanding_ = 1;
  }
  Begin(handle, &TransferManager::StartUpload);
  return handle;
}

// A length of 0 means up to the end of the object. The factory is only stored here and called in
// the start step.
std::shared_ptr<TransferHandle> TransferManager::DownloadFile(const std::string& bucket, const std::string& key,
                                                              uint64_t offset, uint64_t length,
                                                              CreateDownloadStreamCallback factory,
                                                              const DownloadConfiguration&,
                                                              const std::string& file_name,
                                                              std::shared_ptr<const AsyncCallerContext> context) {
  auto handle =
      std::make_shared<TransferHandle>(TransferDirection::kDownload, bucket, key, file_name, std::move(context));
  {
    ScopedLock lock(handle->mutex_);
    handle->object_offset_ = offset;
    handle->object_length_ = length;
    handle->stream_factory_ = std::move(factory);
    handle->outstanding_ = 1;
  }
  Begin(handle, &TransferManager::StartDownload);
  return handle;
}

// Readies a finished handle for a new run; on false nothing has changed. Check and change share
// one lock hold, so of two simultaneous retries the second finds outstanding_ at 1 and is refused.
// After FAILED or CANCELED the completed parts, their byte count and the upload id stay, so a
// multipart run sends only the rest.
bool TransferManager::Restart(const Handle& handle, TransferDirection direction, const std::string* file_name) {
  if (!handle || handle->GetTransferDirection() != direction) return false;
  ScopedLock lock(handle->mutex_);
  const TransferStatus status = handle->status_;
  if (!handle->FinishedLocked() || status == TransferStatus::kCompleted ||
      status == TransferStatus::kExactObjectAlreadyExists)
    return false;
  if (status == TransferStatus::kAborted) {
    // The upload id and its parts are gone at the store: all starts afresh.
    handle->prepared_ = false;
    handle->parts_.clear();
    handle->upload_id_.clear();
    handle->upload_completed_ = false;
    handle->multipart_ = false;
    handle->aborted_ = false;
    handle->total_ = 0;
    handle->transferred_ = 0;
    handle->metadata_.clear();
  }
  if (file_name) handle->target_file_ = *file_name;
  handle->status_ = TransferStatus::kNotStarted;
  handle->failed_ = false;
  handle->abort_requested_ = false;
  handle->last_error_ = S3Error();
  handle->outstanding_ = 1;
  handle->cancel_.Reset();
  return true;
}

std::shared_ptr<TransferHandle> TransferManager::RetryUpload(const std::string& file_name, const Handle& handle) {
  if (Restart(handle, TransferDirection::kUpload, &file_name)) Begin(handle, &TransferManager::StartUpload);
  return handle;
}

std::shared_ptr<TransferHandle> TransferManager::RetryDownload(const Handle& handle) {
  if (Restart(handle, TransferDirection::kDownload, nullptr)) Begin(handle, &TransferManager::StartDownload);
  return handle;
}

// A running transfer is cancelled, and an upload leaves the abort to its last step, because a part
// in flight could still be stored after an earlier one. A finished upload that holds an id gets a
// new step that sends the abort. A finished download, or an upload without an id, has nothing to
// drop.
void TransferManager::AbortMultipartUpload(const Handle& handle) {
  if (!handle) return;
  {
    ScopedLock lock(handle->mutex_);
    if (handle->status_ == TransferStatus::kCompleted || handle->status_ == TransferStatus::kAborted) return;
    const bool finished = handle->FinishedLocked();
    if (handle->direction_ == TransferDirection::kDownload || (finished && handle->upload_id_.empty())) {
      if (!finished) handle->cancel_.Cancel();
      return;
    }
    // Needed for a finished handle too: if the abort request fails, Settle finds the flag set and
    // ends in CANCELED.
    handle->cancel_.Cancel();
    if (!finished) {
      // The last step to end sends the abort (Settle).
      handle->abort_requested_ = true;
      return;
    }
    // A failed or cancelled upload whose parts have all ended.
    handle->status_ = TransferStatus::kInProgress;
    handle->outstanding_ = 1;
  }
  {
    ScopedLock lock(mutex_);
    live_.insert(handle);
  }
  Run([this, handle] { SendAbort(handle); });
}

// Records the failure only; the caller must still call Settle, which makes it the final status.
void TransferManager::Fail(const Handle& handle, S3Error error) {
  ScopedLock lock(handle->mutex_);
  handle->failed_ = true;
  handle->last_error_ = std::move(error);
}

// Queues each part not yet completed. outstanding_ grows by the whole batch while the start step
// still holds its own count: 3 parts raise it from 1 to 4, so parts that end during the loop
// cannot bring it to 0 early. Scheduling waits until the lock is dropped, as a part may run on
// this very thread and take it.
void TransferManager::QueueParts(const Handle& handle, void (TransferManager::*step)(const Handle&, size_t)) {
  std::vector<size_t> queued;
  {
    ScopedLock lock(handle->mutex_);
    for (size_t i = 0; i < handle->parts_.size(); ++i) {
      TransferHandle::Part& part = handle->parts_[i];
      if (part.state == TransferHandle::PartState::kCompleted) continue;
      part.state = TransferHandle::PartState::kQueued;
      queued.push_back(i);
    }
    handle->outstanding_ += queued.size();
  }
  for (size_t index : queued) SchedulePart([this, handle, index, step] { (this->*step)(handle, index); });
}

// First step of an upload or of its retry. Each way out passes through one Settle, which gives
// back the count set by UploadFile or Restart.
void TransferManager::StartUpload(const Handle& handle) {
  std::string path;
  {
    ScopedLock lock(handle->mutex_);
    handle->status_ = TransferStatus::kInProgress;
    path = handle->target_file_;
  }
  if (!handle->ShouldContinue()) return Settle(handle);

  // The file must be there and readable before anything is sent.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(handle, LocalFileError("Cannot open the upload file", path, errno));
    return Settle(handle);
  }
  struct stat info {};
  const int stat_result = fstat(fd, &info);
  // Saved before close, which may overwrite errno.
  const int stat_error = errno;
  close(fd);
  if (stat_result != 0) {
    Fail(handle, LocalFileError("Cannot examine the upload file", path, stat_error));
    return Settle(handle);
  }
  if (!S_ISREG(info.st_mode)) {
    Fail(handle, S3Error(S3Errors::kUnknown, 0, "LocalFileError", "The upload file " + path + " is no regular file",
                         false));
    return Settle(handle);
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  bool create_upload = false;
  {
    ScopedLock lock(handle->mutex_);
    // A single request sends the file as it is now; only the parts of a
    // multipart upload must still fit the file.
    if (handle->prepared_ && !handle->multipart_) handle->prepared_ = false;
    // Parts already stored were cut from a file of total_ bytes; with another size the kept
    // offsets and the last part's length would no longer match the file.
    if (handle->prepared_ && size != handle->total_) {
      handle->failed_ = true;
      handle->last_error_ = S3Error(S3Errors::kUnknown, 0, "LocalFileError",
                                    "The upload file " + path + " no longer has the transfer's size", false);
    } else if (!handle->prepared_) {
      handle->total_ = size;
      handle->transferred_ = 0;
      // The threshold is buffer_size_ but the cut is part_size_, so when buffer_size_ is below
      // kMinPartSize, a file between the two sizes becomes a multipart upload of one part.
      handle->multipart_ = size > buffer_size_;
      handle->parts_.clear();
      int number = 1;
      for (auto [offset, part_size] : Layout(size, handle->multipart_ ? part_size_ : std::max<uint64_t>(size, 1)))
        handle->parts_.push_back({number++, offset, part_size});
      handle->prepared_ = true;
    }
    // An id held from an earlier run is used again, so that the parts stored under it still count.
    create_upload = !handle->failed_ && handle->multipart_ && handle->upload_id_.empty();
  }
  if (create_upload) {
    CreateMultipartUploadRequest request;
    request.bucket = handle->bucket_;
    request.key = handle->key_;
    {
      ScopedLock lock(handle->mutex_);
      request.content_type = handle->content_type_;
      request.metadata = handle->upload_metadata_;
    }
    CreateMultipartUploadOutcome created = client_->CreateMultipartUpload(request);
    if (!created.IsSuccess()) {
      Fail(handle, created.GetError());
      return Settle(handle);
    }
    ScopedLock lock(handle->mutex_);
    handle->upload_id_ = created.GetResult().upload_id;
  }
  bool failed = false;
  {
    ScopedLock lock(handle->mutex_);
    failed = handle->failed_;
  }
  // A cancel that came meanwhile leaves the parts unsent; an upload id
  // created meanwhile is kept for the abort or a retry.
  if (!failed && handle->ShouldContinue()) QueueParts(handle, &TransferManager::UploadPart);
  Settle(handle);
}

// Adds only a rise over the part's highest count, so bytes sent again from the start are not
// counted twice: for a part of 10 bytes, counts of 4, 8, 3, 10 add 4, 4, 0, 2. The callback runs
// after the lock is dropped, since the handle's getters take the same mutex.
void TransferManager::PartProgress(const Handle& handle, size_t index, uint64_t sent) {
  {
    ScopedLock lock(handle->mutex_);
    TransferHandle::Part& part = handle->parts_[index];
    sent = std::min(sent, part.size);
    if (sent <= part.progress) return;
    handle->transferred_ += sent - part.progress;
    part.progress = sent;
  }
  if (upload_progress_) upload_progress_(this, handle);
}

// Adds what progress has not counted yet: a part of 10 bytes with 7 reported adds 3. Downloads
// report no progress, so theirs add the full size here.
void TransferManager::PartCompleted(const Handle& handle, size_t index, std::string etag) {
  ScopedLock lock(handle->mutex_);
  TransferHandle::Part& part = handle->parts_[index];
  handle->transferred_ += part.size - part.progress;
  part.progress = part.size;
  part.state = TransferHandle::PartState::kCompleted;
  part.etag = std::move(etag);
}

// Takes the part's reported bytes back out, since another attempt sends it from the start. A part
// cut off by the transfer's own cancel returns to kPending and leaves the last error alone;
// another error marks the transfer failed, while its other parts still go on.
void TransferManager::PartEnded(const Handle& handle, size_t index, const S3Error& error) {
  const bool cut_off = CutOffByCancel(*handle, error);
  ScopedLock lock(handle->mutex_);
  TransferHandle::Part& part = handle->parts_[index];
  handle->transferred_ -= part.progress;
  part.progress = 0;
  part.state = cut_off ? TransferHandle::PartState::kPending : TransferHandle::PartState::kFailed;
  if (!cut_off) {
    handle->failed_ = true;
    handle->last_error_ = error;
  }
}

// Sends one part, or the whole file in a single PutObject. A part cancelled while it waited still
// reaches ReleaseSlot and Settle, or its slot and count would be lost.
void TransferManager::UploadPart(const Handle& handle, size_t index) {
  if (!handle->ShouldContinue()) {
    PartEnded(handle, index, RequestCancelledError());
  } else {
    TransferHandle::Part part;
    std::string path;
    std::string upload_id;
    bool multipart = false;
    Metadata metadata;
    std::string content_type;
    {
      // Copied so that the lock is free during the request, when PartProgress takes it.
      ScopedLock lock(handle->mutex_);
      part = handle->parts_[index];
      path = handle->target_file_;
      upload_id = handle->upload_id_;
      multipart = handle->multipart_;
      metadata = handle->upload_metadata_;
      content_type = handle->content_type_;
    }
    // The part goes out from the file. A part that is hashed here (its
    // Content-MD5) is read into memory once and hashed and sent from there;
    // one slot holds at most one part, so the slots bound the bytes held. A
    // client that signs the payload does the same with the file body it is
    // given.
    RequestBody body = RequestBody::FromFile(path, part.offset, part.size);
    RequestControl control;
    control.cancel = &handle->cancel_;
    control.on_sent = [this, &handle, index](uint64_t sent) { PartProgress(handle, index, sent); };
    // Starts as a success with an empty text, so with the option off the check below passes and no
    // Content-MD5 is sent.
    Outcome<std::string> md5{std::string()};
    if (compute_content_md5_) {
      Outcome<RequestBody> read = body.ReadOnce();
      if (read.IsSuccess()) body = std::move(read.GetResult());
      md5 = read.IsSuccess() ? body.Md5Base64() : Outcome<std::string>(read.GetError());
    }
    if (!md5.IsSuccess()) {
      PartEnded(handle, index, md5.GetError());
    } else if (multipart) {
      UploadPartRequest request;
      request.bucket = handle->bucket_;
      request.key = handle->key_;
      request.part_number = part.number;
      request.upload_id = upload_id;
      request.body = std::move(body);
      request.content_md5 = std::move(md5.GetResult());
      request.control = std::move(control);
      UploadPartOutcome outcome = client_->UploadPart(request);
      if (outcome.IsSuccess()) {
        PartCompleted(handle, index, outcome.GetResult().etag);
      } else {
        PartEnded(handle, index, outcome.GetError());
      }
    } else {
      PutObjectRequest request;
      request.bucket = handle->bucket_;
      request.key = handle->key_;
      request.body = std::move(body);
      request.content_type = std::move(content_type);
      request.metadata = metadata;
      request.control = std::move(control);
      PutObjectOutcome outcome = client_->PutObject(request);
      if (outcome.IsSuccess()) {
        PartCompleted(handle, index, outcome.GetResult().etag);
        // Set before Settle, so a caller that sees COMPLETED also finds the ETag.
        ScopedLock lock(handle->mutex_);
        handle->metadata_ = std::move(metadata);
        handle->metadata_["ETag"] = outcome.GetResult().etag;
      } else {
        PartEnded(handle, index, outcome.GetError());
      }
    }
  }
  ReleaseSlot();
  Settle(handle);
}

// Started by Settle once all parts are stored. If the request fails the parts stay completed, so a
// retry queues none and comes straight back here.
void TransferManager::CompleteUpload(const Handle& handle) {
  if (handle->ShouldContinue()) {
    CompleteMultipartUploadRequest request;
    request.bucket = handle->bucket_;
    request.key = handle->key_;
    Metadata metadata;
    {
      ScopedLock lock(handle->mutex_);
      request.upload_id = handle->upload_id_;
      for (const TransferHandle::Part& part : handle->parts_) request.parts.push_back({part.number, part.etag});
      metadata = handle->upload_metadata_;
    }
    // S3 wants the list in ascending part number.
    std::sort(request.parts.begin(), request.parts.end(),
              [](const CompletedPart& a, const CompletedPart& b) { return a.part_number < b.part_number; });
    CompleteMultipartUploadOutcome outcome = client_->CompleteMultipartUpload(request);
    if (outcome.IsSuccess()) {
      ScopedLock lock(handle->mutex_);
      handle->upload_completed_ = true;
      handle->metadata_ = std::move(metadata);
      handle->metadata_["ETag"] = outcome.GetResult().etag;
    } else {
      Fail(handle, outcome.GetError());
    }
  }
  Settle(handle);
}

// A failed abort leaves aborted_ unset and keeps the error; the cancel flag is set by then, so
// Settle ends in CANCELED.
void TransferManager::SendAbort(const Handle& handle) {
  AbortMultipartUploadRequest request;
  request.bucket = handle->bucket_;
  request.key = handle->key_;
  {
    ScopedLock lock(handle->mutex_);
    request.upload_id = handle->upload_id_;
  }
  AbortMultipartUploadOutcome outcome = client_->AbortMultipartUpload(request);
  {
    ScopedLock lock(handle->mutex_);
    if (outcome.IsSuccess()) {
      handle->aborted_ = true;
    } else {
      handle->last_error_ = outcome.GetError();
    }
  }
  Settle(handle);
}

// First step of a download or of its retry. Stream and layout stay on the handle once made, so a
// retry calls neither the factory nor HeadObject again, and its parts remain tied to the ETag of
// the first lookup.
void TransferManager::StartDownload(const Handle& handle) {
  CreateDownloadStreamCallback factory;
  bool need_stream = false;
  bool prepared = false;
  uint64_t offset = 0;
  uint64_t length = 0;
  {
    ScopedLock lock(handle->mutex_);
    handle->status_ = TransferStatus::kInProgress;
    need_stream = !handle->stream_;
    factory = handle->stream_factory_;
    prepared = handle->prepared_;
    offset = handle->object_offset_;
    length = handle->object_length_;
  }
  if (!handle->ShouldContinue()) return Settle(handle);

  if (need_stream) {
    Outcome<std::shared_ptr<DownloadStream>> made =
        factory ? factory()
                : Outcome<std::shared_ptr<DownloadStream>>(
                      S3Error(S3Errors::kMissingParameter, 0, "MissingParameter", "The download has no stream", false));
    if (made.IsSuccess() && !made.GetResult())
      made = S3Error(S3Errors::kUnknown, 0, "LocalFileError", "The download's stream factory gave no stream", false);
    if (!made.IsSuccess()) {
      Fail(handle, made.GetError());
      return Settle(handle);
    }
    ScopedLock lock(handle->mutex_);
    handle->stream_ = std::move(made.GetResult());
  }

  if (!prepared) {
    HeadObjectOutcome head = client_->HeadObject({handle->bucket_, handle->key_});
    if (!head.IsSuccess()) {
      Fail(handle, head.GetError());
      return Settle(handle);
    }
    const HeadObjectResult& object = head.GetResult();
    const bool ranged = offset > 0 || length > 0;
    // Keeps the subtraction below from wrapping. An empty object gets past this only when no range
    // was asked for.
    if (ranged && offset >= object.content_length) {
      Fail(handle, S3Error(S3Errors::kUnknown, 416, "InvalidRange",
                           "The range starts at or past the end of the object of " +
                               std::to_string(object.content_length) + " bytes",
                           false));
      return Settle(handle);
    }
    const uint64_t rest = object.content_length - offset;
    // With an object of 100 bytes, offset 90 and length 20 give a rest of 10 and so a total of 10.
    const uint64_t total = length > 0 ? std::min(length, rest) : rest;
    ScopedLock lock(handle->mutex_);
    handle->total_ = total;
    handle->ranged_ = ranged;
    handle->head_etag_ = object.etag;
    handle->metadata_ = object.metadata;
    handle->metadata_["ETag"] = object.etag;
    handle->multipart_ = total > buffer_size_;
    handle->parts_.clear();
    int number = 1;
    for (auto [at, size] : Layout(total, handle->multipart_ ? buffer_size_ : std::max<uint64_t>(total, 1)))
      handle->parts_.push_back({number++, at, size});
    handle->prepared_ = true;
  }
  if (handle->ShouldContinue()) QueueParts(handle, &TransferManager::DownloadPart);
  Settle(handle);
}

void TransferManager::DownloadPart(const Handle& handle, size_t index) {
  if (!handle->ShouldContinue()) {
    PartEnded(handle, index, RequestCancelledError());
  } else {
    GetObjectRequest request;
    request.bucket = handle->bucket_;
    request.key = handle->key_;
    uint64_t size = 0;
    {
      ScopedLock lock(handle->mutex_);
      const TransferHandle::Part& part = handle->parts_[index];
      size = part.size;
      // The range counts from the object's start and its end is inclusive: object offset 100, part
      // offset 8 and size 4 give bytes=108-111. An empty object is neither ranged nor multipart,
      // so the minus 1 is not applied to a size of 0.
      const uint64_t first = handle->object_offset_ + part.offset;
      if (handle->ranged_ || handle->multipart_)
        request.range = "bytes=" + std::to_string(first) + "-" + std::to_string(first + part.size - 1);
      // The store refuses the part if the object was replaced since the lookup, so two versions
      // cannot mix in one stream.
      request.if_match = handle->head_etag_;
      request.sink = handle->stream_->SinkAt(part.offset);
    }
    request.control.cancel = &handle->cancel_;
    GetObjectOutcome outcome = client_->GetObject(request);
    if (!outcome.IsSuccess()) {
      PartEnded(handle, index, outcome.GetError());
    } else if (outcome.GetResult().content_length != size) {
      // A short body would leave a gap in the stream, so the part counts as failed although the
      // request succeeded.
      PartEnded(handle, index,
                S3Error(S3Errors::kNetworkConnection, 0, "IncompleteBody",
                        "The store sent " + std::to_string(outcome.GetResult().content_length) + " bytes of the " +
                            std::to_string(size) + " of the part",
                        true));
    } else {
      PartCompleted(handle, index, outcome.GetResult().etag);
    }
  }
  // The slot goes back before Settle, so a finished handle holds none.
  ReleaseSlot();
  Settle(handle);
}

// Gives back one step's count; the step that brings it to 0 decides what comes next. The order of
// the tests matters: a done abort wins over a cancel, and a cancel over a failure. A multipart
// upload comes here twice with all parts stored: first to start CompleteUpload, then, with
// upload_completed_ set, to become COMPLETED.
void TransferManager::Settle(const Handle& handle) {
  enum class Next { kNone, kComplete, kAbort };
  Next next = Next::kNone;
  {
    ScopedLock lock(handle->mutex_);
    if (--handle->outstanding_ > 0) return;
    if (handle->aborted_) {
      handle->status_ = TransferStatus::kAborted;
    } else if (!handle->ShouldContinue()) {
      if (handle->abort_requested_ && !handle->upload_id_.empty() && !handle->upload_completed_) {
        // Cleared so that a failed abort ends in CANCELED instead of being sent over and over.
        handle->abort_requested_ = false;
        next = Next::kAbort;
      } else {
        handle->status_ = TransferStatus::kCanceled;
      }
    } else if (handle->failed_) {
      handle->status_ = TransferStatus::kFailed;
    } else if (handle->AllPartsCompletedLocked()) {
      if (handle->direction_ == TransferDirection::kUpload && handle->multipart_ && !handle->upload_completed_) {
        next = Next::kComplete;
      } else {
        handle->status_ = TransferStatus::kCompleted;
      }
    } else {
      handle->status_ = TransferStatus::kFailed;
      handle->last_error_ =
          S3Error(S3Errors::kUnknown, 0, "InternalError", "The transfer ended with parts not sent", false);
    }
    // Counts the follow-up step under the same lock hold, so no other thread sees outstanding_ at
    // 0 in between.
    if (next != Next::kNone) handle->outstanding_ = 1;
  }
  if (next == Next::kComplete) return Run([this, handle] { CompleteUpload(handle); });
  if (next == Next::kAbort) return Run([this, handle] { SendAbort(handle); });
  {
    ScopedLock lock(mutex_);
    live_.erase(handle);
  }
  // The status changed under the handle's mutex, so a waiter has either seen it already or is
  // asleep and woken here.
  handle->finished_.notify_all();
}

}  // namespace aws
