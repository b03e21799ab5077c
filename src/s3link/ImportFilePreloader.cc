/*
 * Loads the data of files the creators queued, one path at a time per thread. PreloadOne looks the
 * file up, has the operations object import it, locates its entry and lets ClearHotSize send the
 * owner a hot size of 0; FilePreloadRecord then books the result. Communication errors of the
 * import and of locating are retried, other errors end that file, and a quota error also stops the
 * shared path queue.
 */
#include "s3link/ImportFilePreloader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/rpc/RPC.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/LinkJobText.h"

namespace s3link::importing {

FilePreloader::FilePreloader(int index, BucketLinkOps* ops, BucketLink* link, std::shared_ptr<DFS> dfs,
                             ManyWriteManyReadQueue<std::string>* paths)
    : Thread("s3link_preload" + std::to_string(index)), ops_(ops), link_(link), dfs_(std::move(dfs)), paths_(paths) {}

void FilePreloader::Run() {
  RegSignalHandler();
  while (!ops_->AppGone() && ops_->KeepRunning()) {
    std::vector<std::string> got = paths_->Fetch(1, this);
    if (got.empty()) break;
    const LormErr r = PreloadOne(got.front());
    // Ignore marks a file whose info says it is not on S3; it stays out of progress and history.
    if (r == LormErr_Ignore) continue;
    if (r != LormErr_OK) LOG(S3, WARN, "Failed to preload one path={} err={}", got.front(), LormErrToStr(r));
    FilePreloadRecord(r);
  }
  // A preloader that leaves before the queue ran dry (the job or the agent
  // stops) takes nothing more from it: stopping the queue releases the
  // creators waiting for room in it.
  if (!ops_->KeepRunning() || ops_->AppGone()) paths_->Stop();
}

LormErr FilePreloader::PreloadOne(std::string& path) {
  uint32_t bucket_id = 0;
  {
    SharedLock lock(link_->lock);
    bucket_id = link_->import_cfg.bucket_id;
  }
  DFS::FileInfo info;
  // Not retried here: any error at this point counts the file as failed at once.
  LormErr r = dfs_->FillFileInfo(path, bucket_id, info);
  if (r != LormErr_OK) {
    LOG(S3, WARN, "Failed to fill file info link={} fpath={} err={}", LockedLinkText(*link_), path,
        LormErrToStr(r));
    return r;
  }
  if (!info.ons3) {
    LOG(S3, DBG, "Ignore fpath link={} fpath={} fileinfo={}", LockedLinkText(*link_), path, info.ToStr());
    return LormErr_Ignore;
  }
  for (int k = 1;; ++k) {
    r = ops_->ImportFile(*link_, info);
    if (r == LormErr_RpcSendFailed || r == LormErr_RpcTimedout) {
      LOG(S3, WARN, "File preload failed link={} fpath={} err={} retried={}", LockedLinkText(*link_), path,
          LormErrToStr(r), k - 1);
      // The stop checks come before the pause, so a stopping job does not sleep first.
      if (k >= kMaxAttempts || ops_->AppGone() || !ops_->KeepRunning()) {
        LOG(S3, WARN, "Stop retry to preload fpath={} link={} err={}", path, LockedLinkText(*link_),
            LormErrToStr(r));
        return r;
      }
      ops_->clock().SleepSeconds(std::min(k, kMaxPauseSeconds));
      continue;
    }
    if (r == LormErr_QuotaExceeded) {
      LOG(S3, INFO, "Stop preload as project quota space limit reached err={}", LormErrToStr(r));
      paths_->Stop();
      ops_->SetRuntimeErr(LormErr_QuotaExceeded);
      return r;
    }
    if (r == LormErr_SaveError) {
      LOG(S3, INFO, "File is deleted during preload link={} fpath={} err={}", LockedLinkText(*link_), path,
          LormErrToStr(r));
      return r;
    }
    if (r != LormErr_OK) {
      LOG(S3, WARN, "File preload failed link={} fpath={} err={}", LockedLinkText(*link_), path, LormErrToStr(r));
      return r;
    }
    DFS::DirInfo located;
    r = dfs_->Locate(path, located);
    if (r != LormErr_OK) {
      LOG(S3, WARN, "Failed to locate fpath={} err={} retried={}", path, LormErrToStr(r), k - 1);
      // Continuing restarts the round, so ImportFile runs again for the same file. Import and
      // locate failures share the counter k: at 20 one more round follows, at 21 the error is
      // returned.
      if ((r == LormErr_RpcSendFailed || r == LormErr_RpcTimedout) && k <= kMaxAttempts - 1 &&
          !ops_->AppGone() && ops_->KeepRunning()) {
        ops_->clock().SleepSeconds(kMaxPauseSeconds);
        continue;
      }
      return r;
    }
    return ClearHotSize(path, located);
  }
}

LormErr FilePreloader::ClearHotSize(const std::string& path, const DFS::DirInfo& located) {
  SetFileHotSizeMsg request;
  // The request holds a pointer into `located`, which must therefore outlive the send. The outcome
  // becomes the file's own: a failure here counts it as failed although its import succeeded.
  request.entry_info.ref = &located.entry;
  request.hot_size = 0;
  RPC<SetFileHotSizeRespMsg> rpc(ops_->cluster_map(), SetFileHotSizeRespMsg::kType, ops_->clock());
  LormErr r = rpc.SendWithRetry(request, NODETYPE_Meta, located.owner, located.entry.IsMirrored(), false);
  // An OK without a response proves nothing was confirmed, so it becomes a communication failure.
  if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
  if (r != LormErr_OK) {
    LOG(S3, WARN, "Failed to set hotsize link={} fpath={} hot_size={} err={}", LockedLinkText(*link_), path, 0,
        LormErrToStr(r));
  }
  return r;
}

// Failures move the progress here, unlike import_progress_2 in FileCreator: one success and one
// failure add 2 to import_progress_3 and 1 each to data_success and data_failed.
void FilePreloader::FilePreloadRecord(LormErr r) {
  ScopedLock lock(link_->lock);
  link_->import_progress_3 += 1;
  if (r == LormErr_OK) {
    link_->history.data_success += 1;
  } else {
    link_->history.data_failed += 1;
  }
}

}  // namespace s3link::importing
