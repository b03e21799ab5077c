/*
 * Takes queued paths one at a time and moves each file's state to S3. A file that is not in use is
 * uploaded, its owner is located, its local state is cleaned, and only then is the new identity
 * written at the owner. Each step feeds the next: the upload yields the etag, the key and the file
 * info, and the info supplies the ids in the purge key. A failure at one step ends the work on
 * that file, and the outcome goes into the link's counters, which are shared with other threads
 * and changed under the link's lock.
 */
#include "s3link/ExportFilePutter.h"

#include <pthread.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/rpc/RPC.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ExportControl.h"
#include "s3link/LinkJobText.h"

namespace s3link::exporting {

namespace export_file_putter {
namespace {

unsigned long ThreadHandle() {
  return static_cast<unsigned long>(pthread_self());
}

}  // namespace
}  // namespace export_file_putter

FilePutter::FilePutter(int index, BucketLinkOps* ops, BucketLink* link, const BucketLinkExportHint& hint,
                       ManyWriteManyReadQueue<std::string>* paths, std::shared_ptr<DFS> dfs)
    : Thread("s3link_put" + std::to_string(index)),
      ops_(ops),
      link_(link),
      hint_(hint),
      paths_(paths),
      dfs_(std::move(dfs)) {}

void FilePutter::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start FilePutter id={}", export_file_putter::ThreadHandle());
  while (!ops_->AppGone() && ops_->KeepRunning()) {
    std::vector<std::string> got = paths_->Fetch(1, this);
    if (got.empty()) break;
    PutOne(got.front());
  }
  // A putter that leaves before the queue ran dry (the job or the agent
  // stops) takes nothing more from it: stopping the queue releases a lister
  // waiting for room in it, which then ends its walk.
  if (!ops_->KeepRunning() || ops_->AppGone()) paths_->Stop();
  LOG(S3, INFO, "Stop FilePutter id={}", export_file_putter::ThreadHandle());
}

void FilePutter::PutOne(const std::string& path) {
  // A file that fails this check is counted as failed at once and is not tried again by this
  // thread.
  LormErr r = dfs_->CheckFileUnused(path);
  if (r != LormErr_OK) {
    LOG(S3, WARN, "File is in use f={}", path);
    FileExportRecord(r);
    return;
  }
  std::string etag;
  std::string key;
  DFS::FileInfo info;
  // Only the two transport errors lead to another try; other errors are final. The pauses are 1,
  // 2, up to 10 seconds and then stay at 10, and none follows the last try, so 21 failed tries
  // sleep 155 seconds in total.
  for (int k = 1;; ++k) {
    if (ops_->AppGone()) break;
    r = ExportOne(path, etag, key, info);
    if (r != LormErr_RpcSendFailed && r != LormErr_RpcTimedout) break;
    LOG(S3, WARN, "Export failed link={} f={} err={} retried={}", LockedLinkText(*link_), path, LormErrToStr(r), k - 1);
    if (k >= kMaxAttempts) {
      LOG(S3, WARN, "Stop retry to export link={} f={} err={}", LockedLinkText(*link_), path, LormErrToStr(r));
      break;
    }
    ops_->clock().SleepSeconds(std::min(k, kMaxPauseSeconds));
  }
  // The loop can also end because the application is going away, leaving r at OK or at an older
  // error. The file is then counted as failed, since the remaining steps will not run for it.
  if (ops_->AppGone()) {
    FileExportRecord(LormErr_RpcSendFailed);
    return;
  }
  if (r != LormErr_OK) {
    LOG(S3, WARN, "Failed to export link={} f={} err={}", LockedLinkText(*link_), path, LormErrToStr(r));
    FileExportRecord(r);
    return;
  }
  // This must stay alive until SetS3Info returns, because the request there refers to the entry
  // inside it rather than holding its own.
  DFS::DirInfo located;
  r = dfs_->Locate(path, located);
  if (r != LormErr_OK) {
    FileExportRecord(r);
    LOG(S3, WARN, "Failed to locate fpath={} err={}", path, LormErrToStr(r));
    return;
  }
  LOG(S3, DBG, "fpath={}, new_etag={}", path, etag);
  std::string kv_key;
  // The purge key starts with the run's prefix, the same one DbScaner lists by, followed by entry
  // id, parent id and file name joined with '#'. For "/a/b/c.txt" the last slash is at 4, so the
  // name is "c.txt". Without a purge the key stays empty and SetS3Info leaves its flag off.
  if (PurgesAfterExport(*link_)) {
    const size_t slash = path.rfind('/');
    kv_key = ExportRunPrefix(*link_) + info.entry.entry_id + "#" + info.entry.parent_entry_id + "#" +
             (slash == std::string::npos ? path : path.substr(slash + 1));
  }
  // Fixed once before the tries, because CleanOne reads the file info anew each time.
  const bool mark_on_s3 = !info.ons3;
  // Unlike the upload, this repeats on errors of other kinds too. DontExist ends the tries, yet
  // the check after the loop counts it as a failure. Here i starts at 0, so the first retry comes
  // without a pause and the limit is reached at i = 20, the 21st try.
  for (int i = 0;; ++i) {
    if (ops_->AppGone()) break;
    r = CleanOne(path, mark_on_s3);
    if (r == LormErr_OK || r == LormErr_DontExist) break;
    ops_->clock().SleepSeconds(std::min(i, kMaxPauseSeconds));
    LOG(S3, WARN, "Delete failed f={} link={} err={} retried={}", path, LockedLinkText(*link_), LormErrToStr(r), i);
    if (i >= kMaxAttempts - 1) {
      LOG(S3, WARN, "Stop retry to delete f={} link={} err={}", path, LockedLinkText(*link_), LormErrToStr(r));
      break;
    }
  }
  if (ops_->AppGone()) {
    FileExportRecord(LormErr_RpcSendFailed);
    return;
  }
  if (r != LormErr_OK) {
    FileExportRecord(r);
    LOG(S3, WARN, "Failed to CleanOne fpath={} err={}", path, LormErrToStr(r));
    return;
  }
  // The identity is written last, so a file whose clean failed gets neither the S3 layer nor a
  // purge key from this run.
  r = SetS3Info(path, located, etag, key, kv_key);
  if (r != LormErr_OK) {
    LOG(S3, WARN, "Failed to set file layer=S3 link={} f={} err={}", LockedLinkText(*link_), path, LormErrToStr(r));
  }
  FileExportRecord(r);
}

LormErr FilePutter::SetS3Info(const std::string& path, const DFS::DirInfo& located, const std::string& etag,
                              const std::string& key, const std::string& kv_key) {
  SetFileS3InfoMsg request;
  request.entry_info.ref = &located.entry;
  request.layer = SetFileS3InfoMsg::kLayerBucketLink;
  request.etag = etag;
  request.s3_key = key;
  request.kv_key = kv_key;
  request.path = path;
  request.feature_flags = SetFileS3InfoMsg::kWithPath;
  if (!kv_key.empty()) request.feature_flags |= SetFileS3InfoMsg::kWithKvKey;
  RPC<SetFileS3InfoRespMsg> rpc(ops_->cluster_map(), SetFileS3InfoRespMsg::kType, ops_->clock());
  LormErr r = rpc.SendWithRetry(request, NODETYPE_Meta, located.owner, located.entry.IsMirrored(), false);
  // A send that reports success but carries no response counts as a transport failure, so the
  // caller never takes it for a recorded identity.
  if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
  return r;
}

// With skip_upload this reports success and leaves the output arguments as the caller passed them.
// A file that belongs to another link gives LormErr_NotSupported, which PutOne does not retry.
LormErr FilePutter::ExportOne(const std::string& path, std::string& new_etag, std::string& new_key,
                              DFS::FileInfo& info) {
  if (hint_.skip_upload) return LormErr_OK;
  LormErr r = dfs_->FillFileInfo(path, link_->import_cfg.bucket_id, info);
  if (r != LormErr_OK) {
    LOG(S3, WARN, "Failed to fill file info, fpath={}", path);
    return r;
  }
  if (info.link == link_->link_id) return ops_->ExportFile(*link_, path, info, new_etag, new_key);
  LOG(S3, WARN, "Invalid linkid={} path={}", info.ToStr(), path);
  return LormErr_NotSupported;
}

// The file info is read afresh here, so a retry works from current state. In a single-file run the
// order matters: the hot size is cleared at the owner before the local data is dropped, and an
// error in between returns with the data still in place.
LormErr FilePutter::CleanOne(const std::string& path, bool mark_on_s3) {
  DFS::FileInfo info;
  if (hint_.single_file) {
    // An administrative single-file run also frees the file's local copy:
    // its owner first learns that none of the data stays hot, then the
    // targets drop the clean chunks.
    DFS::DirInfo located;
    LormErr r = dfs_->Locate(path, located);
    if (r != LormErr_OK) return r;
    r = dfs_->FillFileInfo(path, link_->import_cfg.bucket_id, info);
    if (r != LormErr_OK) return r;
    r = ClearHotSize(located);
    if (r != LormErr_OK) return r;
    if (info.ons3) {
      r = ops_->SetFileDontUpload(*link_, path, info);
      if (r != LormErr_OK) return r;
    }
    return dfs_->DropFileData(path);
  }
  LormErr r = dfs_->FillFileInfo(path, link_->import_cfg.bucket_id, info);
  if (r != LormErr_OK) return r;
  // This changes only the local copy of the info, which the next call receives.
  if (mark_on_s3) info.ons3 = 1;
  return ops_->SetFileDontUpload(*link_, path, info);
}

LormErr FilePutter::ClearHotSize(const DFS::DirInfo& located) {
  SetFileHotSizeMsg request;
  request.entry_info.ref = &located.entry;
  request.hot_size = 0;
  RPC<SetFileHotSizeRespMsg> rpc(ops_->cluster_map(), SetFileHotSizeRespMsg::kType, ops_->clock());
  LormErr r = rpc.SendWithRetry(request, NODETYPE_Meta, located.owner, located.entry.IsMirrored(), false);
  if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
  return r;
}

// PutOne calls this once on each of its ways out. The progress counter rises for failures as well,
// so it tells how many files were handled, while the history splits them into success and failure.
void FilePutter::FileExportRecord(LormErr err) {
  if (hint_.single_file) return;
  ScopedLock lock(link_->lock);
  link_->export_progress_2 += 1;
  if (err != LormErr_OK) {
    link_->history.data_failed += 1;
  } else {
    link_->history.data_success += 1;
  }
}

}  // namespace s3link::exporting
