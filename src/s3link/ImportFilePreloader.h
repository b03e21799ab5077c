// s3link::importing::FilePreloader ("s3link_preload<index>"): takes the
// paths of the stub files the creators made and loads each file's data
// through the storage targets (BucketLinkOps::ImportFile), then clears the
// file's hot size at its metadata server. A space quota reported by the
// targets stops every preloader.
//
// Ownership and threading as for FileCreator.
#pragma once

#include <memory>
#include <string>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "namespace/dfs/DFS.h"

namespace s3link {

class BucketLinkOps;
struct BucketLink;

namespace importing {

class FilePreloader : public Thread {
 public:
  static constexpr int kMaxPauseSeconds = 10;
  static constexpr int kMaxAttempts = 21;

  FilePreloader(int index, BucketLinkOps* ops, BucketLink* link, std::shared_ptr<DFS> dfs,
                ManyWriteManyReadQueue<std::string>* paths);

  // The data of the file at `path`: OK; Ignore for a file whose data is
  // not in the bucket; the failing step's error otherwise.
  [[nodiscard]] LormErr PreloadOne(std::string& path);
  void FilePreloadRecord(LormErr r);

 protected:
  void Run() override;

 private:
  // Clears the hot size of the file `located` describes at its owner.
  [[nodiscard]] LormErr ClearHotSize(const std::string& path, const DFS::DirInfo& located);

  BucketLinkOps* const ops_;
  BucketLink* const link_;
  const std::shared_ptr<DFS> dfs_;
  ManyWriteManyReadQueue<std::string>* const paths_;
};

}  // namespace importing
}  // namespace s3link
