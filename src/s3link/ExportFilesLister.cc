/*
 * Walks the link's directory tree and feeds the putters. DFS::ScanDir does the walking and asks
 * Decide about each path; the answer tells the scan whether to accept, ignore or set the path
 * aside, and the scan is given the queue as its output. Decide updates the shared history under
 * the link's lock while the walk runs, and Run then stores the scan's final count.
 */
#include "s3link/ExportFilesLister.h"

#include <utility>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ExportControl.h"
#include "s3link/LinkJobText.h"

namespace s3link::exporting {

FilesLister::FilesLister(BucketLinkOps* ops, std::shared_ptr<DFS> dfs, BucketLink* link,
                         ManyWriteManyReadQueue<std::string>* paths)
    : Thread("s3link_list"), ops_(ops), dfs_(std::move(dfs)), link_(link), paths_(paths) {
  // Registering here instead of in Run makes the lister count as a producer before its thread
  // starts, so putters started earlier do not meet a queue without one.
  paths_->RegisterProducer();
}

void FilesLister::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start to walk link={}", LockedLinkText(*link_));
  DFS::ScanDirOut out;
  if (link_->export_cfg.scope != kScopeNone) {
    DFS::ScanDirArgs args;
    args.path = link_->root_dir;
    // The history total is raised by Decide under the link's lock: the
    // reporter reads it while the walk runs.
    out.files = paths_;
    (void)dfs_->ScanDir(args, out, ops_->keep_running_flag(), [this](std::string& path) { return Decide(path); });
  }
  {
    // The counts are stored before the producer is unregistered, so they are in place by the time
    // the queue loses this producer. The scan's count replaces the total that Decide raised step
    // by step. With kScopeNone no walk happens and the initial count is stored.
    ScopedLock lock(link_->lock);
    link_->export_progress_1 = out.count;
    link_->history.total = out.count;
  }
  // This runs on the kScopeNone path too; otherwise the queue would go on counting a producer that
  // adds nothing.
  paths_->UnregisterProducer();
  LOG(S3, INFO, "Finished to walk link={} export_total={}", LockedLinkText(*link_), out.count);
}

LormErr FilesLister::Decide(std::string& path) {
  DFS::FileInfo info;
  // A file whose info cannot be read changes no counter, unlike a failed scope check below.
  if (dfs_->FillFileInfo(path, link_->import_cfg.bucket_id, info) != LormErr_OK) {
    LOG(S3, WARN, "Failed to fill file info ignored fpath={}", path);
    return DFS::kScanIgnore;
  }
  if (info.entry.entry_type == EntryInfo::kTypeSymlink) {
    LOG(S3, INFO, "Skip symlink file={}", path);
    ScopedLock lock(link_->lock);
    link_->history.skipped += 1;
    link_->history.total += 1;
    return DFS::kScanUnclear;
  }
  const LormErr r = ops_->IsInExportScope(*link_, path, info);
  if (r == LormErr_OK) {
    ScopedLock lock(link_->lock);
    link_->history.total += 1;
    return DFS::kScanAccept;
  }
  if (r == kFileClean) {
    LOG(S3, DBG, "File status unknown skipped file={}", path);
    ScopedLock lock(link_->lock);
    link_->history.skipped += 1;
    link_->history.total += 1;
    return DFS::kScanUnclear;
  }
  if (r == LormErr_InvalidArgument || r == LormErr_Ignore) {
    LOG(S3, DBG, "File not in scope file={}", path);
    return DFS::kScanIgnore;
  }
  uint64_t failed = 0;
  {
    ScopedLock lock(link_->lock);
    // The new value is copied out under the lock so that the log line can be written after the
    // lock is released.
    failed = ++link_->history.data_failed;
  }
  LOG(S3, WARN, "Failed to check need upload file={} err={} data_failed={}", path, LormErrToStr(r), failed);
  return DFS::kScanIgnore;
}

}  // namespace s3link::exporting
