// s3link::importing::FileCreator ("s3link_io<index>"): takes objects from
// the object queue and makes each a stub file below the link's root (the
// missing directories first): metadata only, carrying the object's link,
// key, size and ETag. For "Meta+Data" it hands the file's path on to the
// preloaders. A project over its inode quota stops every creator.
//
// Ownership: the operations object, the link and the queues belong to the
// job; the file-system client is shared by the job's threads.
// Threading: the counters are written under the link's lock.
#pragma once

#include <memory>
#include <string>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "s3/S3IO.h"

class DFS;

namespace s3link {

class BucketLinkOps;
struct BucketLink;

namespace importing {

class FileCreator : public Thread {
 public:
  // Pauses of a creation that failed to communicate grow to this.
  static constexpr int kMaxPauseSeconds = 10;
  static constexpr int kMaxAttempts = 21;

  FileCreator(int index, BucketLinkOps* ops, std::shared_ptr<tiering::S3IO> io, std::shared_ptr<DFS> dfs,
              BucketLink* link, ManyWriteManyReadQueue<tiering::ObjectMeta>* objects,
              ManyWriteManyReadQueue<std::string>* paths);

  // One object, with the retries of communication failures: OK, or
  // AlreadyExist for a file already there; QuotaExceeded; InvalidArgument
  // for an object gone from the bucket or whose head failed, or whose key
  // cannot be a file; RpcSendFailed when the application stops.
  [[nodiscard]] LormErr CreateOne(tiering::ObjectMeta& object);
  // The directories and the stub file of one object, once.
  [[nodiscard]] LormErr CreateOneMeta(tiering::ObjectMeta& object, bool use_cache);
  void FileCreateRecord(LormErr r);

 protected:
  void Run() override;

 private:
  BucketLinkOps* const ops_;
  const std::shared_ptr<tiering::S3IO> io_;
  const std::shared_ptr<DFS> dfs_;
  BucketLink* const link_;
  ManyWriteManyReadQueue<tiering::ObjectMeta>* const objects_;
  ManyWriteManyReadQueue<std::string>* const paths_;
};

}  // namespace importing
}  // namespace s3link
