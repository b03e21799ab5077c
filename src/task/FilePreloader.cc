/*
 * Drains the task's path queue one file at a time and imports each file's data from its bucket.
 * Run loops over MustStop, Fetch and PreloadOne, and each outcome goes back to the worker through
 * AddResult. PreloadOne first resolves the file to a bucket, then imports, and only after that
 * sets the layer. The engine, queue, file-system client and link operations are reached through
 * the worker.
 */
#include "task/FilePreloader.h"

#include <map>

#include "common/config/AgentConfig.h"
#include "common/toolkit/Log.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/records/BucketLink.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/rpc/RPC.h"
#include "s3link/BucketLinkOps.h"
#include "task/PreloadTaskWorker.h"
#include "task/TaskEngine.h"
#include "tiering/TieringListing.h"

namespace task {

FilePreloader::FilePreloader(PreloadTaskWorker* worker) : Thread("taskpreload"), worker_(worker) {}

// An abort or a thread termination just ends the loop; only an engine stop also has the worker
// release, so the order of the tests decides which applies when several hold.
bool FilePreloader::MustStop() {
  if (worker_->ops().abort.load()) return true;
  if (IsTerminating()) return true;
  if (worker_->EngineStopping()) {
    worker_->ReleaseOnEngineStop();
    return true;
  }
  return false;
}

void FilePreloader::Run() {
  RegSignalHandler();
  const std::string task_text = worker_->task().ToStr();
  LOG(TASK, INFO, "Start to FilePreloader files task={}", task_text);
  while (!MustStop()) {
    std::vector<std::string> got = worker_->queue().Fetch(1);
    if (got.empty()) break;
    worker_->AddResult(PreloadOne(got.front()));
  }
  LOG(TASK, INFO, "Finished FilePreloader files task={}", task_text);
}

bool FilePreloader::PreloadOne(std::string& path) {
  LOG(TASK, INFO, "Start to preload file={}", path);
  s3link::BucketLinkOps& link_ops = *worker_->link_ops();
  DFS::FileInfo info;
  LormErr err = worker_->dfs()->FillFileInfo(path, 0, info);
  if (err != LormErr_OK) {
    LOG(TASK, WARN, "Fill file info failed path={} err={}", path, LormErrToStr(err));
    return false;
  }
  if (info.ons3 == 0) {
    LOG(TASK, WARN, "File is local path={}", path);
    return false;
  }
  if (info.link == 0 && info.tiering == 0) {
    LOG(TASK, WARN, "Check Id failed path={}", path);
    return false;
  }
  // Stays default-built for a tiered file apart from the strip count, as its bucket travels in
  // info; a linked file replaces it by its own link.
  s3link::BucketLink link;
  if (info.tiering != 0) {
    std::list<S3TieringCfg> configs;
    if (!RequestTiering(configs, info.tiering)) {
      LOG(TASK, WARN, "Request tiering failed path={} tiering_id={}", path, info.tiering);
      return false;
    }
    // The request can succeed with no configuration listed, and front() on an empty list is
    // undefined.
    if (configs.empty()) return false;
    const S3BucketInfo& buckets = configs.front().buckets;
    info.bucket_id = buckets.bucket_id;
    info.bucket_id2 = buckets.backup_bucket_id;
    info.bucket_state = buckets.bucket_state;
    info.bucket_health = buckets.sync_state;
  } else {
    std::map<unsigned int, s3link::BucketLink> links;
    // Starting at end() lets a failed listing and a missing link leave by the same check.
    auto found = links.end();
    if (link_ops.ListLinks(links, 0) == LormErr_OK) found = links.find(info.link);
    if (found == links.end()) return false;
    info.bucket_id = found->second.import_cfg.bucket_id;
    link = found->second;
  }
  if (const AgentConfig* config = worker_->engine().Config()) {
    link.import_cfg.strip_count = config->nr_parallel_strips_per_file.Val();
  }

  const std::string fi_text = info.ToStr();
  // r runs from 0 to 10: the first failure is retried at once, later ones sleep r seconds, so a
  // file whose every attempt fails to communicate costs 1 + 2 + ... + 10 = 55 s of sleep.
  for (int r = 0;; ++r) {
    // A file left because the engine stops was not imported: it fails.
    if (worker_->EngineStopping()) {
      LOG(S3, WARN, "Stop retry to preload fi={} err={}", fi_text, LormErrToStr(LormErr_Abort));
      return false;
    }
    err = link_ops.ImportFile(link, info);
    if (err == LormErr_OK) break;
    // Only a failed exchange with a storage target may pass.
    if (err != LormErr_RpcSendFailed) {
      LOG(S3, WARN, "Stop retry to preload fi={} err={}", fi_text, LormErrToStr(err));
      return false;
    }
    LOG(S3, WARN, "File preload failed fi={} err={} retried={}", fi_text, LormErrToStr(err), r);
    if (r > 0) link_ops.clock().SleepSeconds(r);
    if (r + 1 >= kImportAttempts) {
      LOG(S3, WARN, "Stop retry to preload fi={} err={}", fi_text, LormErrToStr(err));
      return false;
    }
  }

  // Reached only after a successful import, so the layer is not set for data that was not brought
  // in.
  SetFileS3InfoMsg request;
  request.entry_info.ref = &info.entry;
  request.layer = SetFileS3InfoMsg::kLayerTiering;
  request.path = path;
  request.feature_flags = SetFileS3InfoMsg::kWithPath;
  RPC<SetFileS3InfoRespMsg> rpc(link_ops.cluster_map(), SetFileS3InfoRespMsg::kType, link_ops.clock());
  err = rpc.SendWithRetry(request, NODETYPE_Meta, info.owner_mds, info.entry.IsMirrored(), false);
  // A send that reports OK without a response object counts as a failed exchange.
  if (err == LormErr_OK && !rpc.resp) err = LormErr_RpcSendFailed;
  // The data is in place: a layer the server did not take is only logged.
  if (err != LormErr_OK) LOG(S3, WARN, "Failed to set file layer=S3 f={} err={}", path, LormErrToStr(err));
  return true;
}

bool FilePreloader::RequestTiering(std::list<S3TieringCfg>& configs, uint32_t tiering_id) {
  S3TieringCfg wanted;
  wanted.tid = tiering_id;
  PaskAgent::ResMes unused;
  return TieringListing(worker_->engine().Env()).RequestTiering(wanted, configs, &unused);
}

}  // namespace task
