/*
 * Moves objects or ranges of them between an S3 store and a local file or memory, and turns each
 * outcome into a Status. A call takes a client from the pool, then uses SingleTransferLimit to
 * choose between one request, run through RequestLoop, and a multipart transfer, whose failures
 * RetryTransfer handles across endpoints. Gets whose bytes arrived end in CheckRemote, which
 * refuses an object that no longer matches the expected etag. InitForOsd has to come first, since
 * it takes in the owner ids and the abort predicate that go with multipart transfers.
 */
#include "s3/AwsIO.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "s3/AwsAsyncContext.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/S3RequestLoop.h"

namespace tiering {

aws::SDKOptions AwsIO::aws_sdk_options_;

namespace {

// The pause before a multipart transfer is tried again.
constexpr auto kTransferRetryPause = std::chrono::seconds(1);

std::string Unquoted(std::string etag) {
  StringTk::Strip(etag);
  return etag;
}

// A missing entry reads as an empty string. CheckRemote cannot take that for a match: it compares
// the value only when an etag is expected, and the expected text built in Get then begins with
// that etag.
std::string OldEtagMetaOf(const std::map<std::string, std::string>& metadata) {
  auto found = metadata.find(AwsIO::kOldEtagMeta);
  return found == metadata.end() ? std::string() : found->second;
}

bool IsNotFound(const aws::S3Error& error) {
  return error.GetErrorType() == aws::S3Errors::kResourceNotFound || error.GetErrorType() == aws::S3Errors::kNoSuchKey;
}

// The local file a get writes: opened for reading and writing without
// truncation, or, when it cannot be, opened for writing, which creates it
// empty. -1 when neither works; `created` says whether it was made.
int OpenGetTarget(const std::string& path, bool& created) {
  created = false;
  // O_TRUNC is left out because a ranged get writes at an offset into a file whose other bytes
  // must survive.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) return fd;
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  created = fd >= 0;
  return fd;
}

// Closes a descriptor on every way out of a scope and ignores a negative one. Copying is deleted
// because two owners would close the same number twice, the second time perhaps a file opened
// since.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  const int fd_;
};

// HTTP byte ranges include their last byte, hence the -1: offset 4096 with length 1024 gives
// "bytes=4096-5119". Length 0 means up to the object's end and gives "bytes=4096-".
std::string RangeText(uint64_t offset, uint64_t length) {
  if (length == 0) return "bytes=" + std::to_string(offset) + "-";
  return "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
}

bool Finished(aws::TransferStatus status, aws::TransferStatus a, aws::TransferStatus b) {
  return status == a || status == b;
}

}  // namespace

// The base call comes first, because the install below reads `should_abort` after it. The
// predicate then moves to the process-wide ShouldAbortAwsTask, and the member is cleared
// explicitly since a moved-from object has no value to rely on.
void AwsIO::InitForOsd(uint16_t osd, uint16_t second, S3BucketCfg& cfg, AbortPredicate predicate) {
  S3IO::InitForOsd(osd, second, cfg, std::move(predicate));
  ShouldAbortAwsTask.Install(std::move(should_abort));
  should_abort = nullptr;
  Assert(static_cast<bool>(ShouldAbortAwsTask), "ShouldAbortAwsTask not callable");
}

// An "IncompleteBody" error is retried by its name, whatever the error's own retry flag says.
bool AwsIO::ShouldRetry(const aws::S3Error& error) {
  return error.ShouldRetry() || error.GetExceptionName() == "IncompleteBody";
}

std::string AwsIO::StatusToStr(aws::TransferStatus status) {
  switch (status) {
    case aws::TransferStatus::kExactObjectAlreadyExists:
      return "exact-object-already-exists";
    case aws::TransferStatus::kNotStarted:
      return "not-started";
    case aws::TransferStatus::kInProgress:
      return "in-progress";
    case aws::TransferStatus::kCanceled:
      return "canceled";
    case aws::TransferStatus::kFailed:
      return "failed";
    case aws::TransferStatus::kCompleted:
      return "completed";
    case aws::TransferStatus::kAborted:
      return "aborted";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a case; only a
  // value outside the enumeration gets here.
  return "unknown";
}

// The largest size moved in one request: the bucket's own setting if its configuration is valid,
// else the pool's, else the default of the pool's settings when there is no pool.
uint64_t AwsIO::SingleTransferLimit() const {
  if (bucket_cfg.is_valid) return bucket_cfg.sfile_size;
  return pool_ ? pool_->settings().sfile_size : AwsS3ClientPool::Settings().sfile_size;
}

// With no expected etag, or the invalid marker in its place, any object is accepted. Otherwise
// either the current etag or the metadata entry has to match. For an expected etag "abc" and
// suffix "-7", an object with etag "def" still passes if its entry reads "abc-7", and is refused
// as changed if the entry reads "abc".
Status AwsIO::CheckRemote(const GetRequest& get, const std::string& now_etag, const std::string& now_meta) {
  if (get.expect_etag.empty() || get.expect_etag == kEtagInvalid) return Status::kOk;
  if (get.expect_etag == now_etag || now_meta == get.expect_meta) return Status::kOk;
  LOG(S3, ERR, "Failed to get object={} because of remote changed expect_etag={} now_etag={} now_lorm_meta={}", get.key,
      get.expect_etag, now_etag, now_meta);
  return Status::kRemoteChanged;
}

// Get returns with the bytes written but not synced, so the file is opened again here and synced;
// fsync covers the file's data, not just what this descriptor wrote. A failed open or sync fails
// the whole get.
Status AwsIO::GetObject(Context& ctx) {
  bool single = false;
  Status status = Get(ctx, nullptr, single);
  if (!status.ok()) {
    LOG(S3, ERR,
        "Aws s3 get err. err={}, file_path={}, s3_hostname={}, s3_bucket_name={}, key={}, size_hint={}, use_single={}",
        status.code(), ctx.local_path, bucket_cfg.host, bucket_cfg.bucket_name, ctx.key, ctx.size_hint, single);
    return status;
  }
  // The bytes are in the file; they are made durable before the get counts
  // as done.
  int fd = open(ctx.local_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because logging may overwrite errno before the status is chosen from it.
    int error = errno;
    LOG(S3, ERR, "Failed to open info={} err={}", ctx.GetStr(bucket_cfg.bucket_id, single), std::strerror(error));
    return error == EIO || error == EROFS ? Status::kLocalIoError : Status::kLocalOpenFailed;
  }
  FdCloser closer(fd);
  if (fsync(fd) != 0) {
    LOG(S3, ERR, "Failed to fsync info={} err={}", ctx.GetStr(bucket_cfg.bucket_id, single), std::strerror(errno));
    return Status::kLocalIoError;
  }
  return Status::kOk;
}

// `buffer` must point to the caller's pointer. If that pointer is null, PrepareBuffer allocates
// memory and stores it there, where it stays even when the get fails afterwards; none of the
// methods here frees it.
Status AwsIO::GetObjectToBuffer(Context& ctx, char** buffer) {
  if (!buffer) {
    LOG(S3, ERR, "Aws s3 get into memory without a buffer key={}", ctx.key);
    return Status::kRefused;
  }
  bool single = false;
  Status status = Get(ctx, buffer, single);
  if (!status.ok())
    LOG(S3, ERR,
        "Aws s3 get err. err={}, file_path={}, s3_hostname={}, s3_bucket_name={}, key={}, size_hint={}, use_single={}",
        status.code(), ctx.local_path, bucket_cfg.host, bucket_cfg.bucket_name, ctx.key, ctx.size_hint, single);
  return status;
}

// Shared by the file and the memory get; a null `buffer` selects the file. `single` is an output
// that both callers log, so it is set before the first return.
Status AwsIO::Get(Context& ctx, char** buffer, bool& single) {
  Assert(pool_ != nullptr, "");
  PooledClient client(pool_, bucket_cfg);
  const bool whole = ctx.local_offset == 0 && ctx.length == 0;
  // A local offset needs an explicit length: a get without a length has to write from the start of
  // the file.
  Assert(ctx.local_offset == 0 || ctx.length != 0, "");
  const uint64_t limit = SingleTransferLimit();
  // A given length decides by itself; without one the size hint does, and hint 0 (size unknown)
  // goes multipart. With a limit of 8 MiB, a length of 8388608 is a single get and 8388609 is not;
  // no length with hint 5000 is single.
  single = ctx.length != 0 ? ctx.length <= limit : whole && ctx.size_hint >= 1 && ctx.size_hint <= limit;
  if (!client) return Status::kRefused;
  LOG(S3, DBG, "Start to get info={}", ctx.GetStr(bucket_cfg.bucket_id, single));

  GetRequest get;
  get.key = ctx.key;
  get.local_path = ctx.local_path;
  get.local_offset = ctx.local_offset;
  get.length = ctx.length;
  get.object_offset = ctx.object_offset;
  get.expect_etag = ctx.etag;
  get.expect_meta = ctx.etag + ctx.eid_suffix;
  get.buffer = buffer;
  Metadata metadata;
  const std::string& bucket = bucket_cfg.bucket_name;
  if (buffer)
    return single ? SingleGetObjectSyncToBuffer(*client, bucket, metadata, get)
                  : MultiGetObjectToBufferSync(*client, bucket, metadata, get);
  return single ? SingleGetObjectSync(*client, bucket, metadata, get)
                : MultiGetObjectSync(*client, bucket, metadata, get);
}

// Memory the caller already supplies is used as it is and must hold at least `length` bytes, since
// that is the capacity given to the sink. Length 0 allocates nothing, and the sinks then get
// capacity 0.
bool AwsIO::PrepareBuffer(const GetRequest& get) {
  if (*get.buffer || get.length == 0) return true;
  *get.buffer = AllocateBuffer(get.length);
  if (*get.buffer) return true;
  LOG(S3, ERR, "Failed to allocate buffer={} tag={} key={}", get.length, kAllocationTag, get.key);
  return false;
}

// Fetches one range into `sink`. `changed` and `metadata` are set only on success, so callers look
// at the outcome first. The comparison needs the response's etag, so it runs when the body is
// already in the sink: a get refused as changed has written its bytes.
aws::GetObjectOutcome AwsIO::SingleGet(AwsS3Client& client, const std::string& bucket, const GetRequest& get,
                                       const aws::ResponseSink& sink, Metadata& metadata, Status& changed) {
  const std::string range = RangeText(get.object_offset, get.length);
  // The request is built inside the callback, so each call of it starts with the same range and
  // sink.
  aws::GetObjectOutcome outcome = RequestLoop(client, get.key, [&](const aws::S3Client& s3) {
    aws::GetObjectRequest request;
    request.bucket = bucket;
    request.key = get.key;
    request.range = range;
    request.sink = sink;
    return s3.GetObject(request);
  });
  if (!outcome.IsSuccess()) {
    LOG(S3, INFO, "Failed to get obj={}, s3_hostname={}, err={} range={}", get.key, bucket_cfg.host,
        outcome.GetError().GetMessage(), range);
    return outcome;
  }
  metadata = outcome.GetResult().metadata;
  changed = CheckRemote(get, Unquoted(outcome.GetResult().etag), OldEtagMetaOf(metadata));
  if (changed.ok()) LOG(S3, DBG, "Succeeded to get obj={}, range={}, s3_hostname={}", get.key, range, bucket_cfg.host);
  return outcome;
}

Status AwsIO::SingleGetObjectSync(AwsS3Client& client, const std::string& bucket, Metadata& metadata,
                                  const GetRequest& get) {
  bool created = false;
  int fd = OpenGetTarget(get.local_path, created);
  if (fd < 0) {
    LOG(S3, ERR, "Failed to create+open chunk={}", get.local_path);
    return Status::kLocalIoError;
  }
  // Keeps the descriptor open until SingleGet has returned, because every try writes through the
  // same sink.
  FdCloser closer(fd);
  Status changed;
  // GetObject syncs the file once the body is in; its device writes start
  // as the body lands.
  aws::GetObjectOutcome outcome = SingleGet(
      client, bucket, get, aws::ResponseSink::ToFile(fd, get.local_offset, aws::ResponseSink::WriteBack::kAsTheyLand),
      metadata, changed);
  if (outcome.IsSuccess()) return changed;
  // A range the store cannot satisfy holds no byte to get.
  if (outcome.GetError().GetExceptionName() == "InvalidRange") return Status::kOk;
  return Status::FromAwsS3Error(outcome.GetError());
}

Status AwsIO::SingleGetObjectSyncToBuffer(AwsS3Client& client, const std::string& bucket, Metadata& metadata,
                                          const GetRequest& get) {
  if (!PrepareBuffer(get)) return Status::kRefused;
  Status changed;
  aws::GetObjectOutcome outcome = SingleGet(
      client, bucket, get, aws::ResponseSink::ToBuffer(*get.buffer, *get.buffer ? get.length : 0), metadata, changed);
  if (outcome.IsSuccess()) return changed;
  if (outcome.GetError().GetExceptionName() == "InvalidRange") return Status::kOk;
  // The buffer gets tell only a missing object from other errors, where the file gets map the
  // error through FromAwsS3Error.
  return IsNotFound(outcome.GetError()) ? Status::kNotFound : Status::kRefused;
}

// Repeats a failed transfer until it leaves kFailed, its error is not retryable, a stop comes or
// the endpoints are used up. The first endpoint gets one retry after its original try. If that
// fails too, it is marked down and the next endpoint gets one try, and so on. With A and B active
// the order is A, A, B. `endpoint` and `handle` are references, so the caller goes on with the
// last ones used.
void AwsIO::RetryTransfer(AwsS3Client& client, ClientManager*& endpoint, bool active,
                          std::shared_ptr<aws::TransferHandle>& handle, const std::string& key, TransferKind kind,
                          const RetryFn& retry) {
  auto will_not_retry = [&](const aws::S3Error& error) {
    switch (kind) {
      case TransferKind::kGetFile:
        LOG(S3, ERR, "Failed to download file. Will not retry. file={}, err_msg={}", key, error.GetMessage());
        break;
      case TransferKind::kGetBuffer:
        LOG(S3, ERR, "Failed to download file={} err={}", key, error.GetMessage());
        break;
      case TransferKind::kPut:
        LOG(S3, ERR, "Failed to upload file. Will not retry. s3_hostname={}, file={}, err_msg={}", bucket_cfg.host, key,
            error.GetMessage());
        break;
    }
  };
  bool retried_here = false;
  while (handle->GetStatus() == aws::TransferStatus::kFailed) {
    const aws::S3Error error = handle->GetLastError();
    if (!ShouldRetry(error)) return will_not_retry(error);
    if (retried_here) {
      // An endpoint that was not handed out as active is the last resort: when its retry fails, no
      // other is asked for.
      if (!active) return will_not_retry(error);
      LOG(S3, INFO, "Retry index={} err={} key={}", endpoint->index, error.GetMessage(), key);
      client.SetDown(endpoint);
      active = client.FetchNextActive(&endpoint);
      // Lets the new endpoint have its try before the next failure marks it down.
      retried_here = false;
    }
    if (kind == TransferKind::kPut) {
      LOG(S3, WARN, "Failed to upload file. Will retry. s3_hostname={}, file={}, err_msg={}, retry_chance={}",
          bucket_cfg.host, key, error.GetMessage(), 1);
    } else {
      LOG(S3, WARN, "Failed to download file. Will retry. file={}, err_msg={}, retry_chance={}", key,
          error.GetMessage(), 1);
    }
    // The pause ends at once when the agent stops; the transfer then stays
    // failed.
    if (!pool_->stop_flag()->WaitFor(kTransferRetryPause)) return;
    // The failed handle is passed along so that the transfer manager can take up that transfer;
    // the handle it returns replaces it and must be waited for before its status is read.
    handle = retry(*endpoint, handle);
    handle->WaitUntilFinished();
    retried_here = true;
  }
}

// Common part of the multipart gets: `stream` says where the bytes go, `kind` picks the log texts
// and the mapping of errors. The download is started once, RetryTransfer settles failures, and
// only then is the final status read.
Status AwsIO::MultiGet(AwsS3Client& client, const std::string& bucket, Metadata& metadata, const GetRequest& get,
                       aws::CreateDownloadStreamCallback stream, TransferKind kind) {
  ClientManager* endpoint = nullptr;
  const bool active = client.FetchNextActive(&endpoint);
  if (!endpoint) {
    LOG(S3, INFO, "Failed to download file={} from s3_hostname={}, err={} want={}-{}", get.key, bucket_cfg.host,
        NoEndpointError().GetMessage(), get.local_offset, get.length);
    return kind == TransferKind::kGetBuffer ? Status::kRefused : Status::FromAwsS3Error(NoEndpointError());
  }
  LOG(S3, DBG, "Start to multiget s3_hostname={} obj={} bucket={} want={}-{}", bucket_cfg.host, get.key, bucket,
      get.local_offset, get.length);
  auto context = std::make_shared<AwsAsyncContext>(osd_id, second_id);
  std::shared_ptr<aws::TransferHandle> handle = endpoint->transfer_manager->DownloadFile(
      bucket, get.key, get.object_offset, get.length, std::move(stream), {}, "", context);
  handle->WaitUntilFinished();
  RetryTransfer(client, endpoint, active, handle, get.key, kind,
                [](ClientManager& next, const std::shared_ptr<aws::TransferHandle>& failed) {
                  return next.transfer_manager->RetryDownload(failed);
                });

  const aws::TransferStatus status = handle->GetStatus();
  if (status == aws::TransferStatus::kCompleted) {
    // A completed status alone is not enough: a transfer that moved fewer bytes than the total is
    // refused.
    if (handle->GetBytesTransferred() == handle->GetBytesTotalSize()) {
      metadata = handle->GetMetadata();
      // A transfer handle gives the etag as the metadata entry "ETag". If the entry is missing,
      // operator[] yields an empty string, which cannot equal an expected etag, so the old-etag
      // entry has to match instead.
      Status changed = CheckRemote(get, Unquoted(metadata["ETag"]), OldEtagMetaOf(metadata));
      if (!changed.ok()) return changed;
      LOG(S3, DBG, "Succeeded to multiget s3_hostname={} obj={} bucket={} want={}-{} total={} rx={}", bucket_cfg.host,
          get.key, bucket, get.local_offset, get.length, handle->GetBytesTotalSize(), handle->GetBytesTransferred());
      return Status::kOk;
    }
    LOG(S3, ERR, "Failed to download file. s3_hostname={}, file={}, total_size={}, transfer_size={}", bucket_cfg.host,
        get.key, handle->GetBytesTotalSize(), handle->GetBytesTransferred());
    return Status::kRefused;
  }
  if (Finished(status, aws::TransferStatus::kAborted, aws::TransferStatus::kCanceled)) return Status::kCanceled;
  const aws::S3Error error = handle->GetLastError();
  if (error.GetExceptionName() == "PreconditionFailed") {
    // A part found the object replaced after the head that pinned it: the
    // bytes in hand belong to two versions.
    Metadata head = handle->GetMetadata();
    LOG(S3, ERR, "Failed to get object={} because of remote changed expect_etag={} now_etag={} now_lorm_meta={}",
        get.key, get.expect_etag, Unquoted(head["ETag"]), OldEtagMetaOf(head));
    return Status::kRemoteChanged;
  }
  LOG(S3, INFO, "Failed to download file={} from s3_hostname={}, err={} want={}-{}", get.key, bucket_cfg.host,
      error.GetMessage(), get.local_offset, get.length);
  // Tested before the mapping by kind, so file and buffer gets both answer kInvalidRange.
  if (error.GetExceptionName() == "InvalidRange") return Status::kInvalidRange;
  if (kind == TransferKind::kGetFile) return Status::FromAwsS3Error(error);
  return IsNotFound(error) ? Status::kNotFound : Status::kRefused;
}

Status AwsIO::MultiGetObjectSync(AwsS3Client& client, const std::string& bucket, Metadata& metadata,
                                 const GetRequest& get) {
  // The file is opened when the transfer asks for its stream, so a failed open comes back as an
  // error of the transfer. Path and offset are captured by value, which frees the callback from
  // the lifetime of `get`.
  auto stream = [path = get.local_path,
                 offset = get.local_offset]() -> aws::Outcome<std::shared_ptr<aws::DownloadStream>> {
    bool created = false;
    int fd = OpenGetTarget(path, created);
    if (fd < 0) {
      // Kept for the error text, since logging may change errno.
      int error = errno;
      LOG(S3, ERR, "Failed to create+open chunk={}", path);
      return aws::S3Error(aws::S3Errors::kUnknown, 0, "LocalFileError",
                          "Cannot open or create " + path + ": " + std::strerror(error), false);
    }
    if (created) LOG(S3, DBG, "Created and opened chunk={}", path);
    // As for a single get: GetObject syncs the file once every part is in.
    return aws::DownloadStream::ToFile(fd, offset, aws::ResponseSink::WriteBack::kAsTheyLand);
  };
  return MultiGet(client, bucket, metadata, get, stream, TransferKind::kGetFile);
}

Status AwsIO::MultiGetObjectToBufferSync(AwsS3Client& client, const std::string& bucket, Metadata& metadata,
                                         const GetRequest& get) {
  // Has to come before the stream is made, which captures the final buffer address.
  if (!PrepareBuffer(get)) return Status::kRefused;
  char* data = *get.buffer;
  const size_t capacity = data ? get.length : 0;
  auto stream = [data, capacity]() -> aws::Outcome<std::shared_ptr<aws::DownloadStream>> {
    return aws::DownloadStream::ToBuffer(data, capacity);
  };
  return MultiGet(client, bucket, metadata, get, stream, TransferKind::kGetBuffer);
}

// Uploads the local file and leaves the new object's etag in the context. The limit itself still
// goes in one request: with 8 MiB, a size of 8388608 is a single put and 8388609 a multipart one.
Status AwsIO::PutObject(Context& ctx) {
  Assert(pool_ != nullptr, "");
  PooledClient client(pool_, bucket_cfg);
  if (!client) return Status::kRefused;
  if (ctx.size > 0) {
    // Nothing is sent for a file that cannot be read.
    int fd = open(ctx.local_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      LOG(S3, ERR, "Failed to open local file={} key={} err={}", ctx.local_path, ctx.key, std::strerror(errno));
      ctx.etag.clear();
      return Status::kLocalIoError;
    }
    // The descriptor only served as a test; the upload is given the path, not this descriptor.
    close(fd);
  }
  Metadata metadata;
  if (ctx.size > SingleTransferLimit())
    return MultiPutObjectSync(*client, bucket_cfg.bucket_name, ctx.key, ctx.local_path, metadata, ctx.etag);
  return SinglePutObjectSync(*client, bucket_cfg.bucket_name, ctx.key, ctx.local_path, ctx.size, metadata, ctx.etag);
}

Status AwsIO::SinglePutObjectSync(AwsS3Client& client, const std::string& bucket, const std::string& key,
                                  const std::string& local_path, uint64_t size, Metadata& metadata, std::string& etag) {
  // An empty object has no bytes to read: the local path is not opened.
  const aws::RequestBody body =
      size == 0 ? aws::RequestBody::FromString(std::string()) : aws::RequestBody::FromFile(local_path, 0, size);
  LOG(S3, DBG, "Begin to upload single file file={} hostname={} bucket_name={}", key, bucket_cfg.host, bucket);
  aws::PutObjectOutcome outcome = RequestLoop(client, key, [&](const aws::S3Client& s3) {
    aws::PutObjectRequest request;
    request.bucket = bucket;
    request.key = key;
    request.body = body;
    request.metadata = metadata;
    return s3.PutObject(request);
  });
  if (outcome.IsSuccess()) {
    // The caller's etag is replaced on success and cleared on failure, so an old value is not
    // taken for that of this upload.
    etag = Unquoted(outcome.GetResult().etag);
    return Status::kOk;
  }
  LOG(S3, ERR, "Failed to upload file. s3_hostname={}, file={}, err_msg={}", bucket_cfg.host, key,
      static_cast<int>(outcome.GetError().GetErrorType()));
  etag.clear();
  return IsNotFound(outcome.GetError()) ? Status::kNotFound : Status::kRefused;
}

Status AwsIO::MultiPutObjectSync(AwsS3Client& client, const std::string& bucket, const std::string& key,
                                 const std::string& local_path, Metadata& metadata, std::string& etag) {
  // Cleared up front, so that each return below without a completed upload leaves it empty.
  etag.clear();
  ClientManager* endpoint = nullptr;
  const bool active = client.FetchNextActive(&endpoint);
  if (!endpoint) {
    LOG(S3, ERR, "Failed to upload file. Will not retry. s3_hostname={}, file={}, err_msg={}", bucket_cfg.host, key,
        NoEndpointError().GetMessage());
    return Status::kRefused;
  }
  LOG(S3, DBG, "Begin to upload multipart file file={} hostname={} bucket_name={}", key, bucket_cfg.host, bucket);
  auto context = std::make_shared<AwsAsyncContext>(osd_id, second_id);
  std::shared_ptr<aws::TransferHandle> handle =
      endpoint->transfer_manager->UploadFile(local_path, bucket, key, "text/plain", metadata, context);
  handle->WaitUntilFinished();
  LOG(S3, DBG, "Upload multipart file finished partly. file={}, hostname={}, bucket_name={}, status={}", key,
      bucket_cfg.host, bucket, StatusToStr(handle->GetStatus()));
  // The path goes along because the retry has to read the file again. Capturing it by reference
  // works since RetryTransfer calls the function only before it returns.
  RetryTransfer(client, endpoint, active, handle, key, TransferKind::kPut,
                [&local_path](ClientManager& next, const std::shared_ptr<aws::TransferHandle>& failed) {
                  return next.transfer_manager->RetryUpload(local_path, failed);
                });

  const aws::TransferStatus status = handle->GetStatus();
  if (status == aws::TransferStatus::kCompleted) {
    if (handle->GetBytesTransferred() == handle->GetBytesTotalSize()) {
      etag = Unquoted(handle->GetMetadata()["ETag"]);
      LOG(S3, DBG, "Upload file successfully. file={}, s3_hostname={}, s3_etag={}", key, bucket_cfg.host, etag);
      return Status::kOk;
    }
    LOG(S3, ERR, "Failed to upload file. s3_hostname={}, file={}, total_size={}, transfer_size={}", bucket_cfg.host,
        key, handle->GetBytesTotalSize(), handle->GetBytesTransferred());
    return Status::kRefused;
  }
  LOG(S3, ERR, "Failed to upload file. file={}, s3_hostname={}, status={}", key, bucket_cfg.host, StatusToStr(status));
  // Worked out from the status read before the clean-up below, so the answer tells how the upload
  // itself ended.
  const bool canceled = Finished(status, aws::TransferStatus::kAborted, aws::TransferStatus::kCanceled);
  // Nobody can reach the upload any more: its parts are dropped rather
  // than left to lie at the store.
  if (status != aws::TransferStatus::kAborted && !handle->GetMultiPartId().empty()) {
    // RetryTransfer may have moved `endpoint` on, so the abort goes to the one tried last.
    endpoint->transfer_manager->AbortMultipartUpload(handle);
    handle->WaitUntilFinished();
  }
  return canceled ? Status::kCanceled : Status::kRefused;
}

}  // namespace tiering
