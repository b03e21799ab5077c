// BucketLinkOps: the administrative requests on one link that the agent
// carries out itself instead of sending them to the management server.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/toolkit/Assert.h"
#include "namespace/dfs/DFS.h"
#include "s3link/BucketLinkOps.h"

namespace s3link {

namespace {

// Lists at most `op.count` files below the root into `op.paths`. The scan
// runs on this thread and nobody drains its queue while it runs, so an add
// to a full queue would wait for ever: the scan stops the queue at the
// first file past the count instead, hands on the page in hand (which
// fits: no more than the count are ever accepted) and ends there.
LormErr ListLinkFiles(DFS& dfs, const BucketLink& link, BucketLinkAdminOp& op) {
  ManyWriteManyReadQueue<std::string> queue(op.count);
  DFS::ScanDirArgs args;
  args.path = link.root_dir;
  args.offset = op.offset;
  DFS::ScanDirOut out;
  out.files = &queue;
  // Only the queue's stop ends this scan early.
  std::atomic<bool> run{true};
  uint64_t accepted = 0;
  queue.RegisterProducer();
  const LormErr result = dfs.ScanDir(args, out, run, [&queue, &accepted, count = op.count](std::string&) {
    if (accepted < count) {
      ++accepted;
      return DFS::kScanAccept;
    }
    queue.Stop();
    return DFS::kScanIgnore;
  });
  queue.UnregisterProducer();
  op.paths.clear();
  // Bounded by the count: the queue never holds more.
  while (op.paths.size() < op.count) {
    std::vector<std::string> got = queue.Fetch();
    if (got.empty()) break;
    op.paths.push_back(std::move(got.front()));
  }
  return result;
}

}  // namespace

LormErr BucketLinkOps::AdminLink(BucketLink& link, BucketLinkAdminOp& op) {
  if (op.op.op != BucketLinkOp::kAdmin) return LormErr_NotSupported;
  switch (op.op.sub_op) {
    case BucketLinkOp::kAdminListFiles:
      return ListLinkFiles(*dfs_, link, op);
    case BucketLinkOp::kAdminExportFile: {
      Assert(op.paths.size() == 1, link.ToStr());
      // No path, or several, names no single file to export.
      if (op.paths.size() != 1) return LormErr_InvalidArgument;
      BucketLinkExportHint hint;
      hint.single_file = true;
      hint.skip_upload = true;
      hint.change_state = false;
      hint.file_path = op.paths.front();
      return ExportLink(link, hint, false);
    }
    default:
      Assert(false, "Unsuported admin op");
      return LormErr_NotSupported;
  }
}

}  // namespace s3link
