// s3link::exporting::FileDeleter ("s3link_delete<index>"): unlinks each
// path the scanners listed, then the directories that became empty, never
// the link's root. Both steps share one budget of tries.
//
// A listed path is trusted only when it lies strictly below the link's
// root: the records come from the servers, and a path outside the root (or
// one that climbs out of it) must never be unlinked.
//
// Ownership: Control::Purge owns the deleters and the delete queue; the
// operations object and the link outlive them.
#pragma once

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
