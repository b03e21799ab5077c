/*
 * Runs one export job as a set of threads joined by a path queue. In a whole-link run the lister
 * fills the queue and the putters empty it; for a single file, Start queues the one path itself
 * and there is no lister, reporter or purge. Join follows the flow of data: producer, consumers,
 * optional purge, then the helper threads. The purge repeats the pattern with a queue of its own,
 * filled by the scanners and emptied by the deleters. Purge records are keyed by link and run,
 * which lets DropKv clear either all of a link's records or one run's.
 */
#include "s3link/ExportControl.h"

#include <algorithm>
#include <utility>

#include "clustermap/MirrorMapper.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3link/LinkKvMsgs.h"
#include "net/rpc/RPC.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ExportDbScaner.h"
#include "s3link/LinkJobText.h"
#include "s3link/WorkerControl.h"

namespace s3link::exporting {

// Link 7 with start time T gives "7:T:". The closing colon keeps one start time from matching a
// longer one that begins with it. Takes the link's lock shared, so the caller must not hold it
// exclusively.
std::string ExportRunPrefix(const BucketLink& link) {
  SharedLock lock(link.lock);
  return std::to_string(link.link_id) + ":" + link.history.start_time + ":";
}

// Both parts are needed: a request without a purge leaves the stored timing in place, so the
// timing alone may stem from an earlier configuration.
bool PurgesAfterExport(const BucketLink& link) {
  return link.purge && link.purge_timing == BucketLink::kPurgeAfterExport;
}

Control::Control(BucketLinkOps* ops, BucketLink* link, const BucketLinkExportHint& hint, int n, unsigned queue_capacity)
    : ops_(ops), link_(link), hint_(hint), queue_capacity_(queue_capacity), paths_(queue_capacity), n_(n) {
  {
    // The counters live in the link and outlast a job, so they are cleared under its lock before
    // this job's threads exist; otherwise the new run would count on top of the old one.
    ScopedLock lock(link_->lock);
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
    // One path needs one putter, so n is not used in this mode.
    putters_.push_back(std::make_unique<FilePutter>(0, ops_, link_, hint_, &paths_, ops_->dfs()));
  }
  resyncer_ = std::make_unique<StateResyncer>(ops_, link_, kReportInterval);
}

Control::~Control() = default;

// Old records go first, while no putter runs, so that this run's own records cannot be caught by
// the wide prefix. This blocks until each group accepts or the application ends.
void Control::Start() {
  DropKv(true);
  // The pool logs its own start.
  if (const auto& workers = ops_->worker_control()) workers->StartWorkers();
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

// The lister is joined first because it feeds the putters, and the purge waits for the putters so
// that it sees their complete work. The reporter and the resyncer run on through the purge and are
// told to finish only afterwards.
void Control::Join() {
  if (lister_) lister_->Join();
  for (auto& putter : putters_) putter->Join();
  if (!hint_.single_file && PurgesAfterExport(*link_)) Purge();
  if (reporter_) {
    reporter_->Finish();
    reporter_->Join();
  }
  resyncer_->Finish();
  resyncer_->Join();
  LOG(S3, INFO, "Stop the dynamic work after export");
  if (const auto& workers = ops_->worker_control()) workers->StopWorkers();
}

// The scanners register with the queue in their constructors, so all of them are built before a
// deleter starts. Otherwise a deleter could find a queue without producers and take it for closed.
void Control::Purge() {
  ManyWriteManyReadQueue<std::string> queue(queue_capacity_);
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
  // The deleters point at the local queue, so they are destroyed before it goes out of scope.
  deleters_.clear();
  // The run's records are dropped last, because the scanners list the files to remove from them.
  DropKv(false);
}

void Control::DropKv(bool all) {
  // For link 7 the wide prefix is "7:", whose colon keeps the records of link 70 out of the range.
  const std::string prefix = all ? std::to_string(link_->link_id) + ":" : ExportRunPrefix(*link_);
  std::vector<uint16_t> ids;
  std::vector<OsdGroup> groups;
  if (MirrorMapper* mirrors = ops_->cluster_map().meta_mirror) mirrors->GetMappingAsLists(ids, groups);
  for (uint16_t id : ids) {
    // Once the application is ending, the remaining groups are skipped and their records stay; the
    // DropKv(true) of the link's next job clears them.
    while (!ops_->AppGone()) {
      LinkKvMsg request;
      request.op = LinkKvMsg::kDeleteRange;
      request.prefix = prefix;
      request.user_id = 0xFFFFFFFF;
      RPC<LinkKvRespMsg> rpc(ops_->cluster_map(), LinkKvRespMsg::kType, ops_->clock());
      LormErr r = rpc.SendWithRetry(request, NODETYPE_Meta, id, true, false);
      // A send reported as good but without a response counts as failed, which also guards the
      // dereference on the next line. That line then lets the server's own result decide.
      if (r == LormErr_OK && !rpc.resp) r = LormErr_RpcSendFailed;
      if (r == LormErr_OK && rpc.resp->result != 0) r = static_cast<LormErr>(rpc.resp->result);
      if (r == LormErr_OK) break;
      LOG(S3, WARN, "Failed DeletRange kv from mds ={} link={} err={}", id, LockedLinkText(*link_), LormErrToStr(r));
    }
  }
}

}  // namespace s3link::exporting
