// The chunk operations of a link job and the import job itself.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <utility>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/SysInfo.h"
#include "nodes/Node.h"
#include "s3/S3IO.h"
#include "s3/S3Store.h"
#include "s3link/BucketLinkChunkOpWork.h"
#include "s3link/BucketLinkFileOp.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ImportControl.h"
#include "s3link/LinkJobText.h"
#include "s3link/WorkerControl.h"

namespace s3link {

namespace bucket_link_ops_import {
namespace {

// Local time now as a run record of a link writes it.
std::string RunTimeNow() {
  // Gives an empty text when the local time cannot be determined, because the buffer is
  // initialised and then left alone.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "";
  if (localtime_r(&now, &local)) std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The request of chunk `i` of the file `info` for the file operation `op`.
std::unique_ptr<BucketLinkChunkOpMsg> ChunkRequestOf(const BucketLink& link, const DFS::FileInfo& info,
                                                     const BucketLinkFileOp& op, int64_t i) {
  // Relies on the checks in OperateFileChunks: the pattern must exist and have at least one
  // target, or the division and modulo by n below would fail.
  const StripePattern& pattern = *info.pattern;
  const std::vector<uint16_t>& targets = pattern.ImmutableStripeOsds();
  const int64_t n = static_cast<int64_t>(targets.size());
  auto request = std::make_unique<BucketLinkChunkOpMsg>();
  request->op = op.op;
  ChunkS3Info& s3i = request->s3_info;
  s3i.buckets.bucket_id = info.bucket_id;
  s3i.buckets.backup_bucket_id = info.bucket_id2;
  s3i.buckets.bucket_state = info.bucket_state;
  s3i.buckets.sync_state = info.bucket_health;
  s3i.on_s3 = info.ons3;
  s3i.bucket_link_id = info.link;
  s3i.strip_size = info.strip;
  s3i.s3_key = info.key;
  s3i.etag = info.etag;
  s3i.s3_size = info.s3size;
  // Taken from info, so the caller has to set info.s3off for chunk i before it builds the request.
  s3i.s3_offset = info.s3off;
  request->is_mirror_pattern = pattern.type() == StripePatternType::Mirror;
  request->is_standby_pattern = pattern.type() == StripePatternType::Standby;
  // Chunks go round the targets in order. With 4 targets, chunk 6 lies in stripe 6 / 4 = 1 on the
  // target at index 6 % 4 = 2.
  request->stripe_index = i / n;
  request->target_count = static_cast<uint32_t>(n);
  request->file_size = info.size;
  request->osd_id = targets[static_cast<size_t>(i % n)];
  request->entry_id = info.entry.entry_id;
  request->upload_id = op.upload_id;
  request->put_bucket_id = link.export_cfg.bucket_id;
  request->part_number = static_cast<uint32_t>(i);
  request->part_target_count = static_cast<uint16_t>(n);
  request->object_key = op.key;
  request->project_id = info.proj;
  // Only an EC pattern has a block geometry; the others send zeros.
  if (const auto* ec = dynamic_cast<const ECPattern*>(&pattern)) {
    request->ec_block_size = ec->ec_block_size;
    request->ec_word = ec->ec_extra;
  }
  // Batch requests also say whether they import or export, and they announce a project id only
  // when the file has one.
  if (BucketLinkFileOp::IsBatchOp(op.op)) {
    request->feature_flags =
        op.op == BucketLinkFileOp::kImport ? BucketLinkChunkOpMsg::kImportChunk : BucketLinkChunkOpMsg::kExportChunk;
    if (info.proj != 0) request->feature_flags |= BucketLinkChunkOpMsg::kWithProjectId;
  }
  return request;
}

}  // namespace
}  // namespace bucket_link_ops_import

// Sends one file operation to the storage targets and folds their answers into op. A batch
// operation covers up to op.chunk_count chunks from op.chunk_start, and its caller moves the start
// and calls again until op.done or op.at_end is set. Other operations send one request per target
// for the first stripe only. The outcome is in op.err; info.s3off is overwritten along the way.
void BucketLinkOps::OperateFileChunks(const BucketLink& link, DFS::FileInfo& info, BucketLinkFileOp& op) {
  // Used when the application stops. An operation with an upload id also gives up its multipart
  // upload, as parts already sent would otherwise stay on S3 without an object. A failed abort is
  // only logged; the operation ends with LormErr_Abort either way.
  auto abort = [&] {
    if (s3io_ && !op.upload_id.empty()) {
      tiering::Status status = s3io_->AbortMultipartUpload(op.key, op.upload_id);
      if (status.ok()) {
        LOG(GENERAL, DBG, "Abort upload op={} key={} err={}", op.op, op.key, status.ToStr());
      } else {
        LOG(GENERAL, WARN, "Abort upload op={} key={} err={}", op.op, op.key, status.ToStr());
      }
    }
    op.err = LormErr_Abort;
  };
  if (AppGone()) {
    abort();
    return;
  }
  const bool batch = BucketLinkFileOp::IsBatchOp(op.op);
  // The chunk mapping divides by the target count, and a batch walks the
  // file chunk by chunk: a pattern without either cannot be served.
  if (!info.pattern || info.pattern->ImmutableStripeOsds().empty() || (batch && info.pattern->chunk_size() == 0)) {
    LOG(S3, ERR, "Invalid stripe pattern op={} fileinfo={}", op.op, info.ToStr());
    op.err = LormErr_InvalidArgument;
    return;
  }
  // The local shared pointer keeps the workers' control alive for this call, even if the member is
  // replaced meanwhile.
  std::shared_ptr<WorkerControl> control = worker_control_;
  if (!control || !control->queue()) {
    LOG(S3, ERR, "No dynamic workers op={} fileinfo={}", op.op, info.ToStr());
    op.err = LormErr_InternalError;
    return;
  }
  const int64_t chunk = info.pattern->chunk_size();
  const int64_t size = std::max<int64_t>(info.size, 0);
  // The size rounded up to whole chunks, so that a partial last chunk is still served: size 10
  // with chunk 4 gives 12, and chunks 0, 1 and 2 pass the end test below. Without the rounding,
  // chunk 2 would be dropped.
  const int64_t rounded = chunk == 0 ? size : (size + chunk - 1) / chunk * chunk;
  const int64_t n = static_cast<int64_t>(info.pattern->ImmutableStripeOsds().size());
  // One answer slot per request that can be queued. The array is allocated in full beforehand,
  // because the works hold on to their slots while more are being queued.
  const int64_t slot_count = batch ? std::max<int64_t>(op.chunk_count, 0) : n;
  auto slots = std::make_unique<BucketLinkChunkOpRespMsg[]>(static_cast<size_t>(slot_count));
  SynchronizedCounter counter;
  int queued = 0;
  for (int64_t i = batch ? op.chunk_start : 0; queued < slot_count; ++i) {
    if (batch) {
      // The end is noticed only when the loop looks at a chunk beyond it. If the batch fills up
      // exactly with the last chunk, the loop stops first and the next call, which queues nothing,
      // sets the flags. An empty file gets them on its first call.
      if ((i + 1) * chunk > rounded) {
        op.at_end = true;
        op.done = true;
        break;
      }
      if (i >= op.chunk_start + op.chunk_count) break;
    } else if (i >= n || i * chunk > size) {
      // Only targets that hold a chunk of the file are asked, target 0
      // always: the answers of the targets asked are all the checks learn,
      // so a target left out would read as clean and exported.
      break;
    }
    // Stored in info because ChunkRequestOf copies the offset from there; it has to come before
    // the request is built.
    info.s3off = i * chunk;
    std::unique_ptr<BucketLinkChunkOpMsg> request = bucket_link_ops_import::ChunkRequestOf(link, info, op, i);
    auto path_info = std::make_unique<PathInfo>();
    path_info->id = info.path_info;
    path_info->parent_entry_id = info.peid;
    // The slot index counts requests and not chunks: a batch that starts at chunk 6 still writes
    // its first answer to slot 0.
    control->queue()->AddDirectWork(
        new BucketLinkChunkOpWork(counter, std::move(request), std::move(path_info), slots[queued], map_));
    ++queued;
  }
  // Waits in steps of 100 ms so that a stop of the application is noticed while slow targets are
  // still working.
  while (!counter.TimedWaitForCount(queued, std::chrono::milliseconds(100))) {
    if (AppGone()) {
      abort();
      // The works write into the slots: they must all be done before the
      // slots go.
      counter.WaitForCount(queued);
      return;
    }
  }
  // Slots are read in the order the chunks were queued. The first failure, or the first answer
  // that settles a check, ends the scan.
  for (int j = 0; j < queued; ++j) {
    const BucketLinkChunkOpRespMsg& slot = slots[j];
    if (slot.result != LormErr_OK) {
      const auto err = static_cast<LormErr>(slot.result);
      LOG(S3, ERR, "Failed to operate chunk op={} osd={} err={}", op.op, slot.osd_id, LormErrToStr(err));
      op.err = err;
      break;
    }
    // One dirty target makes the file dirty; the remaining answers cannot change that.
    if (op.op == BucketLinkFileOp::kCheckDirty && slot.reply_value == 1) {
      op.dirty = true;
      break;
    }
    // The file counts as exported only if each target asked answers 1, so the first other answer
    // decides.
    if (op.op == BucketLinkFileOp::kCheckExported && slot.reply_value != 1) {
      op.exported = false;
      break;
    }
    // Appended and not replaced, so the parts of successive batches add up, in chunk order, to the
    // list that completes the upload.
    for (const ChunkPart& part : slot.parts) {
      op.parts.push_back({static_cast<int32_t>(part.part_number), part.etag});
    }
  }
}

// Imports the file batch by batch. With size 10, chunk 4 and a strip count of 2, the first call
// loads chunks 0 and 1, and the second loads chunk 2 and reaches the end.
LormErr BucketLinkOps::ImportFile(BucketLink& link, DFS::FileInfo& info) {
  BucketLinkFileOp op;
  op.op = BucketLinkFileOp::kImport;
  op.chunk_start = 0;
  // A count of 0 would queue nothing and never reach the end, so the loop needs at least one chunk
  // per round.
  op.chunk_count = std::max<int64_t>(link.import_cfg.strip_count, 1);
  while (true) {
    OperateFileChunks(link, info, op);
    if (op.err != LormErr_OK) return op.err;
    op.chunk_start += op.chunk_count;
    if (op.at_end) return LormErr_OK;
  }
}

// Runs one import: it checks ownership, saves the importing state and a fresh history, runs the
// job and saves the result. Unlike ExportLink, it does this bookkeeping on every run.
LormErr BucketLinkOps::ImportLink(BucketLink& link, bool force) {
  const S3BucketCfg bucket = s3_store_ ? s3_store_->GetS3BucketCfg(link.import_cfg.bucket_id) : S3BucketCfg{};
  if (bucket.bucket_id == 0) return LormErr_InternalError;
  const uint32_t own_id = local_node_ ? local_node_->num_id : 0;
  if (link.flag) {
    // A node without an id cannot prove that it is the owner, so it may not import any flagged
    // link.
    if (own_id == 0) {
      LOG(S3, WARN, "Failed to import as link is owned by agent. link={}", link.ToStr());
      return LormErr_PermissionDenied;
    }
    if (link.working_agent != 0 && link.working_agent != own_id) {
      LOG(S3, WARN, "Import failed as link is owned by agent={} me={} link={}", link.working_agent, own_id,
          link.ToStr());
      return LormErr_InternalError;
    }
  }
  if (link.state == BucketLinkState::kImporting) LOG(S3, INFO, "Import an importing link={}", link.ToStr());
  if (!link.state.ChangeTo(BucketLinkState::kImporting, false, force)) {
    LOG(S3, WARN, "Its invalid to import in state={} link={}", link.state.ToStr(), link.ToStr());
    return LormErr_NotSupported;
  }
  // The state is saved before the history is reset, so a refused update leaves the history of the
  // previous run in place.
  LormErr err = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, force);
  if (err != LormErr_OK) return err;
  {
    ScopedLock lock(link.lock);
    link.import_err = LormErr_OK;
    link.history = LinkHistory{};
    link.history.state = BucketLinkState::kImporting;
    link.history.start_time = bucket_link_ops_import::RunTimeNow();
    link.history.end_time = "--";
    link.history.working_agent = link.working_agent;
  }
  err = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kUpdateHistory}, false);
  if (err != LormErr_OK) return err;

  // Without a configured thread count there is one worker per online CPU, and at least one if that
  // number cannot be determined.
  const int n = link.import_cfg.threads != 0 ? static_cast<int>(link.import_cfg.threads)
                                             : static_cast<int>(std::max<long>(SysInfo::NrOnlineCPU(), 1));
  auto control = std::make_shared<WorkerControl>(std::make_shared<MultiWorkQueue>(0, 1000));
  SetWorkerControl(control);
  if (!control->queue()) {
    LOG(S3, ERR, "Failed to create import worker list");
    return LormErr_InternalError;
  }
  control->FillWorkerList(static_cast<unsigned>(n));
  // A monotonic clock, so a change of the system time during the import does not distort the
  // measured duration.
  const auto start = std::chrono::steady_clock::now();
  // With this scope no job is started, yet the run still passes through the steps below and ends
  // as imported.
  if (link.import_cfg.scope != importing::kScopeNone) {
    std::shared_ptr<tiering::S3IO> io = tiering::CreateS3IO(static_cast<S3LibraryType>(bucket.type), s3_pool_);
    io->bucket_cfg = bucket;
    SetS3IO(io);
    LOG(S3, INFO, "Start importing with threads={}", n);
    auto job = std::make_unique<importing::Control>(this, &link, io, n, job_queue_capacity_);
    job->Start();
    job->Join();
  }
  const auto elapsed = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());

  LormErr import_err = LormErr_OK;
  {
    SharedLock lock(link.lock);
    import_err = link.import_err;
  }
  LormErr failed = LormErr_OK;
  // The application's stop also clears the keep-running flag: it is told
  // apart first.
  if (AppGone()) {
    failed = LormErr_Abort;
  } else if (!KeepRunning()) {
    failed = LormErr_Interrupted;
  } else if (import_err != LormErr_OK) {
    failed = import_err;
  }
  if (failed != LormErr_OK) {
    err = UpdateStateToFailed(link);
    // If the failed state cannot be saved, that error is returned in place of the reason the
    // import failed.
    return err != LormErr_OK ? err : failed;
  }

  SetWorkerControl(nullptr);
  (void)link.state.ChangeTo(BucketLinkState::kImported, false, false);
  {
    ScopedLock lock(link.lock);
    LinkHistory& history = link.history;
    history.state = BucketLinkState::kImported;
    // Whatever was neither skipped nor successful has failed: a total of 10 with 2 skipped and 7
    // successful leaves 1.
    history.meta_failed = history.total - history.skipped - history.meta_success;
    if (link.import_cfg.load_type == importing::kLoadMetaData) {
      history.data_failed = history.total - history.data_success;
    }
    history.end_time = bucket_link_ops_import::RunTimeNow();
    // Moved forward only here, after the failure exits, so a failed or interrupted import keeps
    // the old filter time for the next run.
    link.import_filter_time = importing::NextImportFilterTime(link.import_filter_time, elapsed);
  }
  err = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, false);
  LOG(S3, INFO, "Import finished elapsed_time_ms={} link={}", elapsed, link.ToStr());
  if (err != LormErr_OK) return err;
  // The flag lasts until one import succeeds: it is cleared and saved here, while a failed run
  // returns earlier and leaves it set.
  if (link.import_cfg.flag) {
    link.import_cfg.flag = false;
    err = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kConfig}, false);
    if (err != LormErr_OK) return err;
  }
  err = UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kUpdateHistory}, false);
  if (err != LormErr_OK) return err;
  // Even with all records saved, the caller can still receive an error from here; the link stays
  // marked as imported.
  return RuntimeErr();
}

}  // namespace s3link
