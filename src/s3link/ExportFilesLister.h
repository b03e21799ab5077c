// s3link::exporting::FilesLister ("s3link_list"): walks the link's tree
// once, depth-first, and queues the path of every file in the export
// scope for the putters; symbolic links and files the targets hold clean
// are counted in the run's total and skip. The walk raises the history
// total under the link's lock, since the reporter reads it meanwhile.
//
// Ownership: the control owns the lister and the path queue; the
// operations object and the link outlive it. The lister is one of the
// queue's producers from its construction until its walk ends.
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

namespace exporting {

class FilesLister : public Thread {
 public:
  FilesLister(BucketLinkOps* ops, std::shared_ptr<DFS> dfs, BucketLink* link,
              ManyWriteManyReadQueue<std::string>* paths);

 protected:
  void Run() override;

 private:
  // The walk's decision about one file (DFS::ScanDir's callback answers).
  LormErr Decide(std::string& path);

  BucketLinkOps* const ops_;
  const std::shared_ptr<DFS> dfs_;
  BucketLink* const link_;
  ManyWriteManyReadQueue<std::string>* const paths_;
};

}  // namespace exporting
}  // namespace s3link
