// Object upload and the export job of a bucket link.
#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StorageTk.h"
#include "common/toolkit/SysInfo.h"
#include "nodes/Node.h"
#include "s3/S3IO.h"
#include "s3/S3Store.h"
#include "s3link/BucketLinkFileOp.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ExportControl.h"
#include "s3link/LinkJobText.h"
#include "s3link/WorkerControl.h"

namespace s3link {

namespace bucket_link_ops_export {
namespace {

// Local time now as a run record of a link writes it.
std::string RunTimeNow() {
  // The buffer starts out as an empty string, so a time that localtime_r cannot convert gives an
  // empty text and not garbage. For a four-digit year the format needs nineteen characters and the
  // terminator, which fits the 32 bytes. localtime_r fills the caller's own struct, so jobs on
  // several threads do not disturb each other.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "";
  if (localtime_r(&now, &local)) std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A recorded etag of this value turns the comparison off: CheckS3FileChanged then accepts whatever
// object it finds, and a failed completion is not reported as a remote change.
constexpr const char* kInvalidEtag = "ETAG_INVALID";

// What proves that an object was written by an export of this very file.
std::string OriginMarker(const DFS::FileInfo& info) {
  // Built from the etag the file had before the export: etag "a1" and entry id "7-B" give "a17-B".
  // UploadObjectByMultipart passes it along with the upload, so a repeated export can recognise
  // its own object while the file still carries the old etag.
  return info.etag + info.entry.entry_id;
}

}  // namespace
}  // namespace bucket_link_ops_export

// Chooses the key first, then the way to upload. A file with a link takes its key from the path
// and must pass CheckS3FileChanged; a file without one takes a key under "ec/" from its chunk path
// and skips that check. For the latter, new_etag and new_key stay as the caller passed them.
LormErr BucketLinkOps::ExportFile(BucketLink& link, const std::string& path, DFS::FileInfo& info, std::string& new_etag,
                                  std::string& new_key) {
  std::string key;
  if (info.link != 0) {
    key = DFS::GenS3KeyFromPath(path, link.root_dir);
    if (link.export_cfg.name_rule == exporting::kNameSuffix) key += link.export_cfg.suffix;
    const LormErr r = CheckS3FileChanged(info, key, link.export_cfg.etag_scope);
    // Only a failure to ask S3 is stored in the link, which makes ExportLink end the whole run as
    // failed. A changed remote object is just returned to the caller and leaves export_err alone.
    if (r == LormErr_InternalError) {
      // Read by the job's end under the same lock as the counters.
      ScopedLock lock(link.lock);
      link.export_err = LormErr_InternalError;
      return r;
    }
    if (r != LormErr_OK) return r;
  } else {
    PathInfo chunk_path;
    chunk_path.id = info.path_info;
    chunk_path.parent_entry_id = info.peid;
    key = "ec/" + StorageTk::GetFileChunkPath(&chunk_path, info.entry.entry_id);
  }
  // An empty file has no chunk and so no part to complete a multipart upload with; it goes up as a
  // single put.
  if (info.size > 0) return UploadObjectByMultipart(link, info, key, new_etag, new_key);
  return UploadZeroObjDirectly(link, info, key, new_etag, new_key);
}

// Asks S3 for the object under the target key and returns LormErr_OK when the export may write
// there. A missing object is the normal first export, while any other failed request is an error,
// since nothing is then known about what would be overwritten.
LormErr BucketLinkOps::CheckS3FileChanged(const DFS::FileInfo& info, const std::string& key, uint8_t etag_scope) {
  tiering::Context ctx;
  ctx.key = key;
  const tiering::Status status = s3io_->HeadObject(ctx, false);
  if (status.code() == tiering::Status::kNotFound) return LormErr_OK;
  if (!status.ok()) {
    LOG(S3, ERR, "Failed to HeadObject file={} err={}", info.ToStr(), status.ToStr());
    return LormErr_InternalError;
  }
  // Three cases count as unchanged: the file's etag is marked invalid, it equals the remote one,
  // or the remote object carries the marker of an earlier export of this file.
  if (info.etag == bucket_link_ops_export::kInvalidEtag || info.etag == ctx.etag ||
      ctx.old_etag_meta == bucket_link_ops_export::OriginMarker(info)) {
    return LormErr_OK;
  }
  // From here on the remote object differs from what the file remembers. Only this scope refuses
  // to overwrite it; with any other value the export goes ahead.
  if (etag_scope == exporting::kCheckETag) {
    LOG(S3, ERR, "Failed to export file={} to s3, because remote s3 file changed, old_s3_etag={} new_s3_etag={}",
        info.ToStr(), info.etag, ctx.etag);
    return LormErr_RemoteChanged;
  }
  return LormErr_OK;
}

LormErr BucketLinkOps::UploadZeroObjDirectly(const BucketLink& link, const DFS::FileInfo& info, const std::string& key,
                                             std::string& new_etag, std::string& new_key) {
  // No local source: a zero-length put sends its empty body from memory,
  // so nothing on the local disk can decide what gets uploaded.
  tiering::Context ctx;
  ctx.key = key;
  ctx.size = 0;
  ctx.size_hint = 0;
  const tiering::Status status = s3io_->PutObject(ctx);
  if (!status.ok()) {
    LOG(S3, WARN, "Failed to export 0 byte file to s3, err={}", status.ToStr());
    return LormErr_InternalError;
  }
  if (info.link != 0) {
    // Another bucket leaves both outputs empty, a new key sets both, and an unchanged key sets
    // only the etag. An empty new_key therefore does not mean that the upload failed.
    const uint32_t type = GetExportType(link, key, info);
    new_etag = type == kOtherBucket ? "" : ctx.etag;
    new_key = type == kNewKey ? key : "";
    LOG(S3, DBG, "new_s3_etag={} new_s3_key={}", new_etag, new_key);
  }
  return LormErr_OK;
}

// Uploads a file in batches of chunks: it opens a multipart upload, lets OperateFileChunks send
// batch after batch under one upload id, and completes the object from the parts gathered in op.
// The file must not be empty; ExportFile sends empty files elsewhere.
LormErr BucketLinkOps::UploadObjectByMultipart(const BucketLink& link, DFS::FileInfo& info, const std::string& key,
                                               std::string& new_etag, std::string& new_key) {
  const int64_t chunk = info.pattern ? static_cast<int64_t>(info.pattern->chunk_size()) : 0;
  if (chunk <= 0) {
    LOG(S3, ERR, "Invalid stripe pattern op={} fileinfo={}", BucketLinkFileOp::kUploadParts, info.ToStr());
    return LormErr_InvalidArgument;
  }
  // Rounds up so that a partial last chunk counts as a part: size 10 with chunk 4 gives (10 + 3) /
  // 4 = 3 parts. The limit is tested before an upload id is requested, so a file that is too large
  // leaves no open upload behind.
  const int64_t parts = (info.size + chunk - 1) / chunk;
  if (parts > kMaxExportParts) {
    LOG(S3, WARN, "Cant put file={} size={} larger than thresold={}", info.ToStr(), info.size, chunk * kMaxExportParts);
    return LormErr_ArgumentTooLarge;
  }
  const std::string marker = bucket_link_ops_export::OriginMarker(info);
  const S3BucketCfg bucket = s3io_->bucket_cfg;
  const std::string upload_id = s3io_->CreateMultipartUploadID(bucket, key, marker);
  if (upload_id.empty()) return LormErr_S3Error;
  BucketLinkFileOp op;
  op.op = BucketLinkFileOp::kUploadParts;
  op.chunk_start = 0;
  // At least one chunk per batch. With a count of 0, OperateFileChunks would queue nothing and
  // never set op.done, and the loop below would not end.
  op.chunk_count = std::max<int64_t>(link.export_cfg.strip_count, 1);
  op.upload_id = upload_id;
  op.key = key;
  op.dirty = false;
  op.exported = true;
  // The same op is used for every round, so op.parts keeps growing until it holds the parts of the
  // whole file. OperateFileChunks sets op.done once it walks past the last chunk.
  while (!op.done) {
    OperateFileChunks(link, info, op);
    if (op.err != LormErr_OK) {
      LOG(S3, ERR, "Failed to export file={} err={}", info.ToStr(), LormErrToStr(op.err));
      return op.err;
    }
    op.chunk_start += op.chunk_count;
  }
  std::string etag;
  const tiering::Status status =
      s3io_->CompleteMultipartUpload(s3io_->bucket_cfg, key, upload_id, op.parts, etag, marker);
  if (status.ok()) {
    if (info.link == 0) return LormErr_OK;
    const uint32_t type = GetExportType(link, key, info);
    new_etag = type == kOtherBucket ? "" : etag;
    new_key = type == kNewKey ? key : "";
    LOG(S3, DBG, "new_s3_etag={}, new_s3_key={}", new_etag, new_key);
    return LormErr_OK;
  }
  // The completion failed, so the object under the file's recorded key is looked up to name the
  // cause: gone, changed by someone else, or neither, which stays an internal error.
  tiering::Context ctx;
  ctx.key = info.key;
  const tiering::Status head = s3io_->HeadObject(ctx, false);
  if (head.code() == tiering::Status::kNotFound) {
    LOG(S3, ERR, "Failed to export file={} to s3, because it had been removed from remote s3. ignore it !",
        info.ToStr());
    return LormErr_DontExist;
  }
  if (head.ok() && info.etag != bucket_link_ops_export::kInvalidEtag && info.etag != ctx.etag) {
    LOG(S3, ERR, "Failed to export file={} to s3, because remote s3 file changed, old_s3_etag={}, new_s3_etag={}",
        info.ToStr(), info.etag, ctx.etag);
    return LormErr_RemoteChanged;
  }
  return LormErr_InternalError;
}

// Tells the uploads which results belong in the file's record. The bucket is compared before the
// key, because an equal key in a different bucket is still a different object.
uint32_t BucketLinkOps::GetExportType(const BucketLink& link, const std::string& key, const DFS::FileInfo& info) {
  if (link.import_cfg.bucket_id != link.export_cfg.bucket_id) {
    const S3BucketCfg from = s3_store_ ? s3_store_->GetS3BucketCfg(link.import_cfg.bucket_id) : S3BucketCfg{};
    const S3BucketCfg to = s3_store_ ? s3_store_->GetS3BucketCfg(link.export_cfg.bucket_id) : S3BucketCfg{};
    // Different bucket ids may describe the same place, so host and bucket name decide. If both
    // agree, only the key matters, as if the ids were equal.
    if (from.host != to.host || from.bucket_name != to.bucket_name) {
      LOG(S3, DBG, "Export different bucket, import=({},{},{}), export=({},{},{})", from.bucket_id, from.host,
          from.bucket_name, to.bucket_id, to.host, to.bucket_name);
      return kOtherBucket;
    }
  }
  return key != info.key ? kNewKey : kSameKey;
}

// Returns LormErr_OK to export the file, LormErr_Ignore when it is out of scope and kFileClean
// when a dirty scope finds nothing to upload. The plain prefix and pattern scopes return before
// the dirty check, so they also export unchanged files. The key tested here lacks the export
// suffix that ExportFile may append, so prefix and pattern must be written without it.
LormErr BucketLinkOps::IsInExportScope(BucketLink& link, const std::string& path, DFS::FileInfo& info) {
  const uint8_t scope = link.export_cfg.scope;
  if (scope == exporting::kScopeNone) return LormErr_Ignore;
  if (scope == exporting::kScopeAll) return LormErr_OK;
  const std::string key = DFS::GenS3KeyFromPath(path, link.root_dir);
  const std::string& prefix = link.export_cfg.prefix;
  // An empty prefix matches every key, and a key shorter than the prefix never matches.
  const bool prefixed = key.compare(0, prefix.size(), prefix) == 0;
  // The pattern is compared as a whole key; no wildcard is expanded.
  const bool matched = key == link.export_cfg.pattern;
  if (scope == exporting::kScopePrefix) return prefixed ? LormErr_OK : LormErr_Ignore;
  if (scope == exporting::kScopePattern) return matched ? LormErr_OK : LormErr_Ignore;
  if (scope == exporting::kScopeDirtyWithPrefix && !prefixed) return LormErr_Ignore;
  if (scope == exporting::kScopeDirtyWithPattern && !matched) return LormErr_Ignore;
  // Only a file whose data lies on S3 under this very key can be clean;
  // any other file is exported as dirty without asking the targets.
  if ((info.key.empty() || info.key == key) && info.ons3 && static_cast<int64_t>(info.aux) <= 1) {
    BucketLinkFileOp op;
    op.op = BucketLinkFileOp::kCheckDirty;
    op.dirty = false;
    OperateFileChunks(link, info, op);
    // A check that failed is reported as an error and not taken for dirty or clean, since neither
    // has been established.
    if (op.err != LormErr_OK) return op.err;
    if (!op.dirty) return exporting::kFileClean;
  }
  if (scope == exporting::kScopeDirtyOnly || scope == exporting::kScopeDirtyWithPattern ||
      scope == exporting::kScopeDirtyWithPrefix) {
    return LormErr_OK;
  }
  LOG(S3, WARN, "Failed check file scope={} path={}", scope, path);
  return LormErr_InvalidArgument;
}

LormErr BucketLinkOps::SetFileDontUpload(BucketLink& link, const std::string& path, DFS::FileInfo& info) {
  (void)path;
  BucketLinkFileOp op;
  op.op = BucketLinkFileOp::kSetDontUpload;
  OperateFileChunks(link, info, op);
  return op.err;
}

// Returns the pair {failed, exported}; the second value means something only when the first is
// false.
std::pair<bool, bool> BucketLinkOps::CheckFileExported(BucketLink& link, const std::string& path, DFS::FileInfo& info) {
  (void)path;
  BucketLinkFileOp op;
  op.op = BucketLinkFileOp::kCheckExported;
  // Must start as true: OperateFileChunks only ever clears this flag, at the first target that
  // does not answer 1.
  op.exported = true;
  OperateFileChunks(link, info, op);
  if (op.err != LormErr_OK) return {true, false};
  return {false, op.exported};
}

// Runs one export from start to end: it claims the link, saves the exporting state, runs the job
// on its own workers and saves the outcome. Without hint.change_state the ownership test, the
// state change and the history are skipped at the start, and a successful run ends without writing
// a state.
LormErr BucketLinkOps::ExportLink(BucketLink& link, const BucketLinkExportHint& hint, bool force) {
  const S3BucketCfg bucket = s3_store_ ? s3_store_->GetS3BucketCfg(link.export_cfg.bucket_id) : S3BucketCfg{};
  if (bucket.bucket_id == 0) return LormErr_InternalError;
  if (hint.change_state) {
    const uint32_t own_id = local_node_ ? local_node_->num_id : 0;
    // A flagged link may be run by its working agent or, while working_agent is 0, by any node
    // with an id. With working_agent 7, node 3 is refused and node 7 goes on.
    if (own_id != 0 && link.flag && link.working_agent != 0 && link.working_agent != own_id) {
      LOG(S3, WARN, "Export failed as link is owned by agent={} me={} link={}", link.working_agent, own_id,
          link.ToStr());
      return LormErr_InternalError;
    }
    if (own_id == 0 && link.flag) {
      LOG(S3, WARN, "Export failed as link is owned by agent link={}", link.ToStr());
      return LormErr_InternalError;
    }
    if (link.state == BucketLinkState::kExporting) LOG(S3, INFO, "Export an exporting link={}", link.ToStr());
    if (!link.state.ChangeTo(BucketLinkState::kExporting, false, force)) {
      LOG(S3, WARN, "It is invalid to export in state={} link={}", link.state.ToStr(), link.ToStr());
      return LormErr_NotSupported;
    }
    {
      ScopedLock lock(link.lock);
      // Clears the error of an earlier run, which would otherwise make this one end as failed.
      link.export_err = LormErr_OK;
      link.history = LinkHistory{};
      link.history.state = BucketLinkState::kExporting;
      link.history.start_time = bucket_link_ops_export::RunTimeNow();
      link.history.end_time = "--";
      link.history.working_agent = link.working_agent;
    }
    // State and history are saved before the job starts, so the records already show the export
    // while it runs; if either cannot be saved, no file is touched.
    LormErr err = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, force);
    if (err != LormErr_OK) return err;
    err = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kUpdateHistory}, false);
    if (err != LormErr_OK) return err;
  }
  std::shared_ptr<tiering::S3IO> io = tiering::CreateS3IO(static_cast<S3LibraryType>(bucket.type), s3_pool_);
  io->bucket_cfg = bucket;
  SetS3IO(io);
  const int n = link.export_cfg.threads != 0 ? static_cast<int>(link.export_cfg.threads)
                                             : static_cast<int>(std::max<long>(SysInfo::NrOnlineCPU(), 1));
  auto workers = std::make_shared<WorkerControl>(std::make_shared<MultiWorkQueue>(0, 1000));
  // Has to be in place before the job starts, because OperateFileChunks takes its queue from here
  // and fails with an internal error without one.
  SetWorkerControl(workers);
  if (!workers->queue()) {
    LOG(S3, WARN, "Failed to create export workers nr={}", n);
    return LormErr_InternalError;
  }
  workers->FillWorkerList(static_cast<unsigned>(n));
  {
    auto job = std::make_unique<exporting::Control>(this, &link, hint, n, job_queue_capacity_);
    job->Start();
    job->Join();
  }
  // Withdrawn only after Join, when the job no longer needs the queue for its chunk requests.
  SetWorkerControl(nullptr);
  LormErr export_err = LormErr_OK;
  {
    SharedLock lock(link.lock);
    export_err = link.export_err;
  }
  // A job the application's stop ended is a stopped job too, whether or not
  // the stop reached the keep-running flag before its threads left.
  if (!KeepRunning() || AppGone()) {
    const LormErr err = UpdateStateToFailed(link);
    // A failure to save the failed state takes precedence over the reason for it. A stop is also
    // tested before export_err, so an interrupted run reports LormErr_Interrupted even if a file
    // had failed too.
    return err != LormErr_OK ? err : LormErr_Interrupted;
  }
  if (export_err != LormErr_OK) {
    const LormErr err = UpdateStateToFailed(link);
    return err != LormErr_OK ? err : export_err;
  }
  if (!hint.change_state) return LormErr_OK;
  (void)link.state.ChangeTo(BucketLinkState::kExported, false, false);
  {
    ScopedLock lock(link.lock);
    link.history.state = BucketLinkState::kExported;
    link.history.end_time = bucket_link_ops_export::RunTimeNow();
  }
  LormErr err = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, false);
  if (err != LormErr_OK) return err;
  return UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kUpdateHistory}, false);
}

}  // namespace s3link
