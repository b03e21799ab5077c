/*
 * Implements the shared part of an I/O object: its set-up, malloc-backed buffers, library start
 * and stop, the factory that makes an AwsIO, and the process-wide abort predicate, which is
 * swapped under a mutex.
 */
#include "s3/S3IO.h"

#include <cstdlib>
#include <utility>

#include "common/toolkit/Assert.h"
#include "s3/AwsIO.h"
#include "s3/client/Api.h"

namespace tiering {

ProcessAbortPredicate ShouldAbortAwsTask;

void ProcessAbortPredicate::Install(AbortPredicate predicate) {
  std::shared_ptr<const AbortPredicate> installed;
  // An empty function leaves the pointer null, so operator bool turns false and calls answer
  // false.
  if (predicate) installed = std::make_shared<const AbortPredicate>(std::move(predicate));
  ScopedLock lock(mutex_);
  predicate_ = std::move(installed);
}

ProcessAbortPredicate::operator bool() const {
  ScopedLock lock(mutex_);
  return predicate_ != nullptr;
}

bool ProcessAbortPredicate::operator()(uint16_t osd_id, uint16_t second_id, bool flag) const {
  // This copy keeps the predicate alive for the call below even if Install replaces it meanwhile.
  std::shared_ptr<const AbortPredicate> predicate;
  {
    ScopedLock lock(mutex_);
    predicate = predicate_;
  }
  return predicate && (*predicate)(osd_id, second_id, flag);
}

void S3IO::InitForOsd(uint16_t osd, uint16_t second, S3BucketCfg& cfg, AbortPredicate predicate) {
  osd_id = osd;
  second_id = second;
  bucket_cfg = cfg;
  should_abort = std::move(predicate);
}

Status S3IO::PutJointObjectFromBuffer(JointPutContext&, const char*) {
  return Status::kOk;
}

Status S3IO::GetObjectToBuffer(Context&, char**) {
  return Status::kOk;
}

void S3IO::InitParser() {
  aws::InitAPI(AwsIO::aws_sdk_options_);
}

void S3IO::CleanupParser() {
  aws::ShutdownAPI(AwsIO::aws_sdk_options_);
}

char* S3IO::AllocateBuffer(uint64_t size) {
  // malloc(0) may return null, which would look like a failed allocation, so an empty request asks
  // for one byte.
  return static_cast<char*>(std::malloc(size > 0 ? size : 1));
}

void S3IO::ReleaseBuffer(char* buffer) {
  std::free(buffer);
}

std::shared_ptr<S3IO> CreateS3IO(S3LibraryType, AwsS3ClientPool* pool) {
  Assert(pool != nullptr, "");
  return std::make_shared<AwsIO>(pool);
}

}  // namespace tiering
