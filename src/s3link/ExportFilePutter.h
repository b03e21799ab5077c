// s3link::exporting::FilePutter ("s3link_put<index>"): takes one queued
// path at a time, has the file uploaded (the storage targets send its
// parts), marks its chunks uploaded and records its new S3 identity at
// its owner. Transport failures of the upload and failed cleans are tried
// again within a budget; every file is counted once, under the link's
// lock, except in a single-file run.
//
// Ownership: the control owns the putters and the path queue; the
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

class FilePutter : public Thread {
 public:
  static constexpr int kMaxAttempts = 21;
  static constexpr int kMaxPauseSeconds = 10;
  static constexpr int kSetInfoTries = 16;

  FilePutter(int index, BucketLinkOps* ops, BucketLink* link, const BucketLinkExportHint& hint,
             ManyWriteManyReadQueue<std::string>* paths, std::shared_ptr<DFS> dfs);

  [[nodiscard]] LormErr ExportOne(const std::string& path, std::string& new_etag, std::string& new_key,
                                  DFS::FileInfo& info);
  [[nodiscard]] LormErr CleanOne(const std::string& path, bool mark_on_s3);
  void FileExportRecord(LormErr err);

 protected:
  void Run() override;

 private:
  void PutOne(const std::string& path);
  // Records layer S3 with the new identity at the file's owner.
  [[nodiscard]] LormErr SetS3Info(const std::string& path, const DFS::DirInfo& located, const std::string& etag,
                                  const std::string& key, const std::string& kv_key);
  // Tells the file's owner that none of its data stays on local storage.
  [[nodiscard]] LormErr ClearHotSize(const DFS::DirInfo& located);

  BucketLinkOps* const ops_;
  BucketLink* const link_;
  const BucketLinkExportHint hint_;
  ManyWriteManyReadQueue<std::string>* const paths_;
  const std::shared_ptr<DFS> dfs_;
};

}  // namespace exporting
}  // namespace s3link
