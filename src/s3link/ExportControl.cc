#include "s3link/ExportControl.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "clustermap/MirrorMapper.h"
#include "common/toolkit/Log.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/s3link/LinkKvMsgs.h"
#include "net/rpc/RPC.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/LinkJobText.h"
#include "s3link/WorkerControl.h"

namespace s3link::exporting {

namespace {

unsigned long ExportThreadHandle() { return static_cast<unsigned long>(pthread_self()); }

bool ExportPurgeAfter(const BucketLink& link) { return link.purge && link.purge_timing == BucketLink::kPurgeAfterExport; }

}  // namespace

std::string ExportRunPrefix(const BucketLink& link) {
  std::shared_lock lock(link.lock);
  return std::to_string(link.link_id) + ":" + link.history.start_time + ":";
}

FilesLister::FilesLister(BucketLinkOps* ops, std::shared_ptr<DFS> dfs, BucketLink* link,
                         ManyWriteManyReadQueue<std::string>* paths)
    : Thread("s3link_list"), ops_(ops), dfs_(std::move(dfs)), link_(link), paths_(paths) {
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
    std::unique_lock lock(link_->lock);
    link_->export_progress_1 = out.count;
    link_->history.total = out.count;
  }
  paths_->UnregisterProducer();
  LOG(S3, INFO, "Finished to walk link={} export_total={}", LockedLinkText(*link_), out.count);
}

LormErr FilesLister::Decide(std::string& path) {
  DFS::FileInfo info;
  if (dfs_->FillFileInfo(path, link_->import_cfg.bucket_id, info) != LormErr_OK) {
    LOG(S3, WARN, "Failed to fill file info ignored fpath={}", path);
    return DFS::kScanIgnore;
  }
  if (info.entry.entry_type == EntryInfo::kTypeSymlink) {
    LOG(S3, INFO, "Skip symlink file={}", path);
    std::unique_lock lock(link_->lock);
    link_->history.skipped += 1;
    link_->history.total += 1;
    return DFS::kScanUnclear;
  }
  const LormErr r = ops_->IsInExportScope(*link_, path, info);
  if (r == LormErr_OK) {
    std::unique_lock lock(link_->lock);
    link_->history.total += 1;
    return DFS::kScanAccept;
  }
  if (r == kFileClean) {
    LOG(S3, DBG, "File status unknown skipped file={}", path);
    std::unique_lock lock(link_->lock);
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
    std::unique_lock lock(link_->lock);
    failed = ++link_->history.data_failed;
  }
  LOG(S3, WARN, "Failed to check need upload file={} err={} data_failed={}", path, LormErrToStr(r), failed);
  return DFS::kScanIgnore;
}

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
  LOG(S3, INFO, "Start FilePutter id={}", ExportThreadHandle());
  while (!ops_->AppGone() && ops_->KeepRunning()) {
    std::vector<std::string> got = paths_->Fetch(1, this);
    if (got.empty()) break;
    PutOne(got.front());
  }
  LOG(S3, INFO, "Stop FilePutter id={}", ExportThreadHandle());
}

void FilePutter::PutOne(const std::string& path) {
  LormErr r = dfs_->CheckFileUnused(path);
  if (r != LormErr_OK) {
    LOG(S3, WARN, "File is in use f={}", path);
    FileExportRecord(r);
    return;
  }
  std::string etag;
  std::string key;
  DFS::FileInfo info;
  for (int k = 1;; ++k) {
    if (ops_->AppGone()) break;
    r = ExportOne(path, etag, key, info);
    if (r != LormErr_RpcSendFailed && r != LormErr_RpcTimedout) break;
    LOG(S3, WARN, "Export failed link={} f={} err={} retried={}", LockedLinkText(*link_), path, LormErrToStr(r),
        k - 1);
    if (k >= kMaxAttempts) {
      LOG(S3, WARN, "Stop retry to export link={} f={} err={}", LockedLinkText(*link_), path, LormErrToStr(r));
      break;
    }
    ops_->clock().SleepSeconds(std::min(k, kMaxPauseSeconds));
  }
  if (ops_->AppGone()) {
    FileExportRecord(LormErr_RpcSendFailed);
    return;
  }
  if (r != LormErr_OK) {
    LOG(S3, WARN, "Failed to export link={} f={} err={}", LockedLinkText(*link_), path, LormErrToStr(r));
    FileExportRecord(r);
    return;
  }
  DFS::DirInfo located;
  r = dfs_->Locate(path, located);
  if (r != LormErr_OK) {
    FileExportRecord(r);
    LOG(S3, WARN, "Failed to locate fpath={} err={}", path, LormErrToStr(r));
    return;
  }
  LOG(S3, DBG, "fpath={}, new_etag={}", path, etag);
  std::string kv_key;
  if (ExportPurgeAfter(*link_)) {
    const size_t slash = path.rfind('/');
    kv_key = ExportRunPrefix(*link_) + info.entry.entry_id + "#" + info.entry.parent_entry_id + "#" +
             (slash == std::string::npos ? path : path.substr(slash + 1));
  }
  const bool mark_on_s3 = !info.ons3;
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
  if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
  return r;
}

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

void FilePutter::FileExportRecord(LormErr err) {
  if (hint_.single_file) return;
  std::unique_lock lock(link_->lock);
  link_->export_progress_2 += 1;
  if (err != LormErr_OK) {
    link_->history.data_failed += 1;
  } else {
    link_->history.data_success += 1;
  }
}

Control::Control(BucketLinkOps* ops, BucketLink* link, const BucketLinkExportHint& hint, int n)
    : ops_(ops), link_(link), hint_(hint), n_(n) {
  {
    std::unique_lock lock(link_->lock);
    if (link_->export_progress_1 != 0 || link_->export_progress_2 != 0) {
      LOG(S3, INFO, "Last export done={} total={} link={}", link_->export_progress_2, link_->export_progress_1,
          link_->link_id);
      link_->export_progress_1 = 0;
      link_->export_progress_2 = 0;
    }
  }
  // The job must see the tree as it is now, not as an earlier job left it.
  ops_->dfs()->ClearCache();
  if (!hint_.single_file) {
    reporter_ = std::make_unique<Reporter>(ops_, link_, BucketLinkOp{BucketLinkOp::kUpdateLink,
                                                                     BucketLinkOp::kExportProgress},
                                           kReportInterval);
    lister_ = std::make_unique<FilesLister>(ops_, ops_->dfs(), link_, &paths_);
    for (int i = 0; i < n_; ++i) {
      putters_.push_back(std::make_unique<FilePutter>(i, ops_, link_, hint_, &paths_, ops_->dfs()));
    }
  } else {
    putters_.push_back(std::make_unique<FilePutter>(0, ops_, link_, hint_, &paths_, ops_->dfs()));
  }
  resyncer_ = std::make_unique<StateResyncer>(ops_, link_, kReportInterval);
}

Control::~Control() = default;

void Control::Start() {
  DropKv(true);
  if (const auto& workers = ops_->worker_control()) {
    LOG(S3, INFO, "Start dynamic workers nr={}", workers->WorkerCount());
    workers->StartWorkers();
  }
  if (!hint_.single_file) {
    reporter_->Start();
    lister_->Start();
  } else {
    // The queue holds exactly the one path and then counts as closed.
    paths_.RegisterProducer();
    paths_.Add(hint_.file_path);
    paths_.UnregisterProducer();
  }
  resyncer_->Start();
  for (auto& putter : putters_) putter->Start();
}

void Control::Join() {
  if (lister_) lister_->Join();
  for (auto& putter : putters_) putter->Join();
  if (!hint_.single_file && ExportPurgeAfter(*link_)) Purge();
  if (reporter_) {
    reporter_->Finish();
    reporter_->Join();
  }
  resyncer_->Finish();
  resyncer_->Join();
  LOG(S3, INFO, "Stop the dynamic work after export");
  if (const auto& workers = ops_->worker_control()) workers->StopWorkers();
}

void Control::Purge() {
  ManyWriteManyReadQueue<std::string> queue(kQueueCapacity);
  std::vector<uint16_t> ids;
  std::vector<OsdGroup> groups;
  if (MirrorMapper* mirrors = ops_->cluster_map().meta_mirror) mirrors->GetMappingAsLists(ids, groups);
  std::vector<std::unique_ptr<DbScaner>> scanners;
  for (uint16_t id : ids) scanners.push_back(std::make_unique<DbScaner>(ops_, link_, &queue, id));
  if (scanners.empty()) {
    // Nobody will fill the queue: it counts as closed at once.
    queue.RegisterProducer();
    queue.UnregisterProducer();
  }
  for (int i = 0; i < n_; ++i) {
    deleters_.push_back(std::make_unique<FileDeleter>(i, ops_, link_, hint_, &queue, ops_->dfs()));
  }
  for (auto& scanner : scanners) scanner->Start();
  for (auto& deleter : deleters_) deleter->Start();
  for (auto& scanner : scanners) scanner->Join();
  for (auto& deleter : deleters_) deleter->Join();
  deleters_.clear();
  DropKv(false);
}

void Control::DropKv(bool all) {
  const std::string prefix = all ? std::to_string(link_->link_id) + ":" : ExportRunPrefix(*link_);
  std::vector<uint16_t> ids;
  std::vector<OsdGroup> groups;
  if (MirrorMapper* mirrors = ops_->cluster_map().meta_mirror) mirrors->GetMappingAsLists(ids, groups);
  for (uint16_t id : ids) {
    while (!ops_->AppGone()) {
      LinkKvMsg request;
      request.op = LinkKvMsg::kDeleteRange;
      request.prefix = prefix;
      request.user_id = 0xFFFFFFFF;
      RPC<LinkKvRespMsg> rpc(ops_->cluster_map(), LinkKvRespMsg::kType, ops_->clock());
      LormErr r = rpc.SendWithRetry(request, NODETYPE_Meta, id, true, false);
      if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
      if (r == LormErr_OK && rpc.resp->result != 0) r = static_cast<LormErr>(rpc.resp->result);
      if (r == LormErr_OK) break;
      LOG(S3, WARN, "Failed DeletRange kv from mds ={} link={} err={}", id, LockedLinkText(*link_), LormErrToStr(r));
    }
  }
}

}  // namespace s3link::exporting
