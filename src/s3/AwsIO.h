// tiering::AwsIO: the S3 object interface over the agent's S3 client. Every
// operation but TestBucket references the pooled client of its bucket
// configuration (AwsS3ClientPool) for its whole run and gives it back with
// a refresh of its last use on every path.
//
// Single requests go through the request loop (S3RequestLoop.h): the next
// endpoint that is up; on a failure worth retrying (ShouldRetry) the
// endpoint is marked down and the request goes to the next one; with no
// endpoint up, one attempt and no retry. Objects and ranges above the
// single-transfer limit (the bucket's sfile_size when its tuning is valid,
// else the pool's) go through the endpoint's transfer manager, retried once
// per endpoint a second apart, endpoint after endpoint.
//
// A get into a file is durable before it counts as done: the file is
// synced once the body is in, and the device writes of its bytes start as
// they land (ResponseSink::WriteBack::kAsTheyLand), so that the sync waits
// only for the last of them.
//
// Gets guard against an object that changed since the caller took its
// ETag: an object whose ETag differs, and whose "lorm-old-etag-eid"
// metadata is not the expected ETag followed by the entry-id suffix, is
// status 136; so is a multipart get whose part found the object replaced
// after its head.
//
// Every failure is a status and a log line ("s3" topic; the completion's
// own lines on "general"); no exception leaves an operation, and no secret
// key or token reaches a log line.
//
// Ownership: uses the application's pool, which outlives every I/O object.
//
// Threading: see S3IO.h; operations block their calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "s3/AwsS3Client.h"
#include "s3/S3IO.h"
#include "s3/client/Api.h"
#include "s3/client/S3Error.h"
#include "s3/client/model/GetObject.h"
#include "s3/client/transfer/DownloadStream.h"
#include "s3/client/transfer/TransferHandle.h"

class AwsS3ClientPool;

namespace tiering {

class AwsIO : public S3IO {
 public:
  // The tag of the buffers the gets into memory allocate.
  static constexpr char kAllocationTag[] = "LORM_TRANSFER";
  // The user metadata that confirms an upload and detects a changed object.
  static constexpr char kOldEtagMeta[] = "lorm-old-etag-eid";
  // The expected ETag that checks nothing.
  static constexpr char kEtagInvalid[] = "ETAG_INVALID";
  // The most hosts TestBucket tries.
  static constexpr size_t kMaxTestHosts = 10;

  // The options the S3 library is started and stopped with.
  static aws::SDKOptions aws_sdk_options_;

  explicit AwsIO(AwsS3ClientPool* pool) : pool_(pool) {}

  // As S3IO::InitForOsd, then moves the predicate into ShouldAbortAwsTask
  // (replacing the one before); an empty one is reported through Assert
  // ("ShouldAbortAwsTask not callable").
  void InitForOsd(uint16_t osd_id, uint16_t second_id, S3BucketCfg& cfg, AbortPredicate predicate) override;

  Status GetObject(Context& ctx) override;
  Status GetObjectToBuffer(Context& ctx, char** buffer) override;
  Status PutObject(Context& ctx) override;
  Status HeadObject(Context& ctx, bool flag) override;
  Status DelObject(Context& ctx) override;
  Status ListObjects(ListObjectsContext& ctx) override;
  std::string CreateMultipartUploadID(const S3BucketCfg& cfg, const std::string& key, const std::string& meta) override;
  Status CompleteMultipartUpload(const S3BucketCfg& cfg, const std::string& key, const std::string& upload_id,
                                 std::vector<JointPutCompletedPart>& parts, std::string& etag,
                                 std::string meta) override;
  Status PutJointObject(JointPutContext& ctx) override;
  Status PutJointObjectFromBuffer(JointPutContext& ctx, const char* data) override;
  TestBucketResult TestBucket(const S3BucketCfg& cfg, bool all_hosts) override;
  Status AbortMultipartUpload(const std::string& key, const std::string& upload_id) override;

  // Whether a failed request is worth another endpoint: the error's
  // retryable flag, or a body cut short ("IncompleteBody").
  static bool ShouldRetry(const aws::S3Error& error);
  // The transfer status's name: "exact-object-already-exists",
  // "not-started", "in-progress", "canceled", "failed", "completed",
  // "aborted", or "unknown".
  static std::string StatusToStr(aws::TransferStatus status);

 private:
  using Metadata = std::map<std::string, std::string>;

  // What a get asks for, in the terms of its steps.
  struct GetRequest {
    std::string key;
    std::string local_path;
    uint64_t local_offset = 0;
    uint64_t length = 0;
    uint64_t object_offset = 0;
    std::string expect_etag;
    // The expected ETag followed by the entry-id suffix.
    std::string expect_meta;
    // Gets into memory: the caller's buffer pointer; null for a file.
    char** buffer = nullptr;
  };

  // Which multipart transfer a retry serves, for its log lines and final
  // statuses.
  enum class TransferKind { kGetFile, kGetBuffer, kPut };

  // Starts a multipart transfer again through `endpoint`.
  using RetryFn = std::function<std::shared_ptr<aws::TransferHandle>(
      ClientManager& endpoint, const std::shared_ptr<aws::TransferHandle>& handle)>;

  // The bound bucket's limit of a single request.
  uint64_t SingleTransferLimit() const;
  // GetObject and GetObjectToBuffer up to their own last step; `single`
  // tells which form ran.
  Status Get(Context& ctx, char** buffer, bool& single);
  Status SingleGetObjectSync(AwsS3Client& client, const std::string& bucket, Metadata& metadata, const GetRequest& get);
  Status SingleGetObjectSyncToBuffer(AwsS3Client& client, const std::string& bucket, Metadata& metadata,
                                     const GetRequest& get);
  Status MultiGetObjectSync(AwsS3Client& client, const std::string& bucket, Metadata& metadata, const GetRequest& get);
  Status MultiGetObjectToBufferSync(AwsS3Client& client, const std::string& bucket, Metadata& metadata,
                                    const GetRequest& get);
  Status SinglePutObjectSync(AwsS3Client& client, const std::string& bucket, const std::string& key,
                             const std::string& local_path, uint64_t size, Metadata& metadata, std::string& etag);
  Status MultiPutObjectSync(AwsS3Client& client, const std::string& bucket, const std::string& key,
                            const std::string& local_path, Metadata& metadata, std::string& etag);

  // The single GET both single gets send, into `sink`, with its logs; on
  // success `changed` holds the remote-change check's status.
  aws::GetObjectOutcome SingleGet(AwsS3Client& client, const std::string& bucket, const GetRequest& get,
                                  const aws::ResponseSink& sink, Metadata& metadata, Status& changed);
  // The multipart get both multipart gets run, into the stream `stream`
  // makes.
  Status MultiGet(AwsS3Client& client, const std::string& bucket, Metadata& metadata, const GetRequest& get,
                  aws::CreateDownloadStreamCallback stream, TransferKind kind);
  // Allocates the caller's buffer when it has none and the length is not 0;
  // false (logged) when the memory cannot be had.
  bool PrepareBuffer(const GetRequest& get);
  // The remote-change check of a get; logs and gives 136 on a change.
  static Status CheckRemote(const GetRequest& get, const std::string& now_etag, const std::string& now_meta);
  // Retries a failed multipart transfer: once on its endpoint a second
  // later, then endpoint after endpoint (marking each one down) while one
  // is up; stops at an error not worth retrying or when the agent stops.
  void RetryTransfer(AwsS3Client& client, ClientManager*& endpoint, bool active,
                     std::shared_ptr<aws::TransferHandle>& handle, const std::string& key, TransferKind kind,
                     const RetryFn& retry);
  // HeadObject of the context's key in the bucket of `cfg`.
  Status Head(const S3BucketCfg& cfg, Context& ctx);
  // Uploads `bytes` as part `part_number` of the context's upload and
  // records it in the context.
  Status PutPart(AwsS3Client& client, JointPutContext& ctx, int32_t part_number, std::string_view bytes);

  AwsS3ClientPool* const pool_;
};

}  // namespace tiering
