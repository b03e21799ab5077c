// tiering::S3IO: the small synchronous interface through which the agent
// reads and writes objects of S3-compatible stores; tiering::AwsIO
// (AwsIO.h) is its only implementation. Objects are made by CreateS3IO.
//
// An I/O object holds its owner ids (an OSD id and a second id of the
// caller's choosing, carried to the abort predicate by every multipart
// transfer), its bound bucket configuration (which the operations without
// a configuration of their own address) and its abort predicate.
//
// The process-wide abort predicate ShouldAbortAwsTask is set only through
// AwsIO::InitForOsd; the upload progress callback of the pooled transfer
// managers consults it.
//
// Threading: the operations only read the object's fields, so several
// threads may run them on one object at once. InitForOsd and the fields
// belong to the object's set-up, before it is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/Mutex.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "s3/S3IORecords.h"
#include "s3/Status.h"

class AwsS3ClientPool;

namespace tiering {

// (OSD id, second id, flag) -> whether the transfer should be aborted.
using AbortPredicate = std::function<bool(uint16_t, uint16_t, bool)>;

// The process-wide abort predicate: empty until installed. Guarded by its
// own mutex, because transfers consult it on their threads while another
// I/O object may be installing a new one.
class ProcessAbortPredicate {
 public:
  // Replaces the predicate (an empty one empties it).
  void Install(AbortPredicate predicate);
  // Whether a predicate is installed.
  explicit operator bool() const;
  // The predicate's answer; false when none is installed.
  bool operator()(uint16_t osd_id, uint16_t second_id, bool flag) const;

 private:
  mutable Mutex mutex_;
  // Called outside mutex_.
  std::shared_ptr<const AbortPredicate> predicate_ GUARDED_BY(mutex_);
};

extern ProcessAbortPredicate ShouldAbortAwsTask;

// The outcome of TestBucket: whether it passed and the error text; `info`
// is always empty.
struct TestBucketResult {
  bool ok = false;
  std::string err;
  std::string info;
};

class S3IO {
 public:
  virtual ~S3IO() = default;
  S3IO(const S3IO&) = delete;
  S3IO& operator=(const S3IO&) = delete;

  // Stores the ids, copies `cfg` into the bound configuration and takes the
  // predicate.
  virtual void InitForOsd(uint16_t osd_id, uint16_t second_id, S3BucketCfg& cfg, AbortPredicate predicate);
  virtual Status GetObject(Context& ctx) = 0;
  // `flag` is accepted and not consulted.
  virtual Status HeadObject(Context& ctx, bool flag) = 0;
  virtual Status PutObject(Context& ctx) = 0;
  virtual Status DelObject(Context& ctx) = 0;
  virtual Status ListObjects(ListObjectsContext& ctx) = 0;
  // The new upload's id; empty on failure.
  virtual std::string CreateMultipartUploadID(const S3BucketCfg& cfg, const std::string& key,
                                              const std::string& meta) = 0;
  // Sorts `parts` in place by part number; the new object's ETag in `etag`.
  virtual Status CompleteMultipartUpload(const S3BucketCfg& cfg, const std::string& key, const std::string& upload_id,
                                         std::vector<JointPutCompletedPart>& parts, std::string& etag,
                                         std::string meta) = 0;
  virtual Status PutJointObject(JointPutContext& ctx) = 0;
  // `data` holds the part's bytes (ctx.part_length of them). The interface
  // does nothing and returns 0.
  virtual Status PutJointObjectFromBuffer(JointPutContext& ctx, const char* data);
  // Reads into `*buffer`; when it is null (and the length is not 0) a
  // buffer of the length is allocated into it, which the caller releases
  // with ReleaseBuffer. The interface does nothing and returns 0.
  virtual Status GetObjectToBuffer(Context& ctx, char** buffer);
  virtual TestBucketResult TestBucket(const S3BucketCfg& cfg, bool all_hosts) = 0;
  virtual Status AbortMultipartUpload(const std::string& key, const std::string& upload_id) = 0;

  // Starts the S3 client library once for the process (before any client
  // is made); CleanupParser stops it. A second InitParser before
  // CleanupParser does nothing.
  static void InitParser();
  static void CleanupParser();

  // Allocates `size` bytes for a get into memory; null when they cannot be
  // had. The buffer belongs to the caller, who gives it back with
  // ReleaseBuffer (null is allowed).
  static char* AllocateBuffer(uint64_t size);
  static void ReleaseBuffer(char* buffer);

  // Constant once the object is shared.
  uint16_t osd_id = 0;
  uint16_t second_id = 0;
  S3BucketCfg bucket_cfg;
  AbortPredicate should_abort;

 protected:
  S3IO() = default;
};

// A new I/O object over `pool` (the application's pool), with ids 0, a
// default bound configuration and no predicate. Every library type is
// served by AwsIO. A null pool is reported through Assert and the object is
// made all the same; it then serves only TestBucket.
std::shared_ptr<S3IO> CreateS3IO(S3LibraryType type, AwsS3ClientPool* pool);

}  // namespace tiering
