// The purge after an export: every file the run exported is removed from
// the file system once it is safe in the bucket. The metadata servers keep
// a purge record per exported file (written with the file's new S3
// identity); one DbScaner per metadata mirror group pages through the
// run's records into the delete queue, and FileDeleters unlink each listed
// file and then the directories that became empty, never the link's root.
//
// A listed path is trusted only when it lies strictly below the link's
// root: the records come from the servers, and a path outside the root (or
// one that climbs out of it) must never be unlinked.
//
// Ownership: the caller (Control::Join) owns the queue and the threads;
// the operations object and the link outlive them.
//
// Threading: the delete queue is the only hand-over; each thread tests the
// application's state and the keep-running flag between units of work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "namespace/dfs/DFS.h"
#include "s3link/BucketLinkExportHint.h"

namespace s3link {

class BucketLinkOps;
struct BucketLink;

namespace exporting {

// Whether `path` names something strictly below `root`: after collapsing
// repeated '/' and dropping a trailing one, root + "/" + a rest that holds
// no "." or ".." component.
bool IsStrictlyBelowRoot(const std::string& path, const std::string& root);

class DbScaner : public Thread {
 public:
  static constexpr uint32_t kPageSize = 1000;

  // Registers itself as a producer of `queue`.
  DbScaner(BucketLinkOps* ops, BucketLink* link, ManyWriteManyReadQueue<std::string>* queue, uint32_t group_id);

 protected:
  void Run() override;

 private:
  BucketLinkOps* const ops_;
  BucketLink* const link_;
  ManyWriteManyReadQueue<std::string>* const queue_;
  const uint32_t group_id_;
};

class FileDeleter : public Thread {
 public:
  static constexpr int kMaxTries = 21;
  static constexpr int kMaxPauseSeconds = 5;

  FileDeleter(int index, BucketLinkOps* ops, BucketLink* link, const BucketLinkExportHint& hint,
              ManyWriteManyReadQueue<std::string>* queue, std::shared_ptr<DFS> dfs);

  [[nodiscard]] LormErr DeleteFile(const std::string& path);
  [[nodiscard]] LormErr DeleteDir(const std::string& path);

 protected:
  void Run() override;

 private:
  void DeleteOne(const std::string& path);

  BucketLinkOps* const ops_;
  BucketLink* const link_;
  const BucketLinkExportHint hint_;
  ManyWriteManyReadQueue<std::string>* const queue_;
  const std::shared_ptr<DFS> dfs_;
};

}  // namespace exporting
}  // namespace s3link
