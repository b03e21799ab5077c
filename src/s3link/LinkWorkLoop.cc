/*
 * Keeps the agent's copy of the cluster's bucket links fresh and works off the links assigned to
 * it, pass after pass on one thread. A pass looks up the master, re-arms the ops object, replaces
 * the link snapshot, refreshes the S3 store, sends the pending subscribe counts and then runs at
 * most one job. Other threads take shared snapshots or add to the pending counts. A failed fetch
 * does not end the pass: the later steps go on with what earlier passes left.
 */
#include "s3link/LinkWorkLoop.h"

#include <exception>
#include <list>
#include <utility>
#include <vector>

#include "admin/BlockIOExchange.h"
#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "net/messages/access/BlockIOOpMsg.h"
#include "nodes/Node.h"
#include "nodes/sync/NodesTk.h"
#include "s3/S3Store.h"
#include "s3link/BucketLinkExportHint.h"
#include "s3link/BucketLinkOps.h"

namespace s3link {

std::shared_ptr<BucketLinkOps> MakeLinkThreadOps(const LinkThreadDeps& deps) {
  auto ops = std::make_shared<BucketLinkOps>(deps.map, deps.inode_quota, *deps.clock, deps.s3_store, deps.s3_pool,
                                             deps.local_node.get(), deps.job_queue_capacity);
  ops->SetAppHooks(deps.app_stopping);
  return ops;
}

LinkWorkLoop::LinkWorkLoop(LinkThreadDeps deps)
    : Thread("s3link_loop"), deps_(std::move(deps)), ops_(MakeLinkThreadOps(deps_)) {}

LinkWorkLoop::~LinkWorkLoop() = default;

// Adds to what is pending, so several calls between two passes go out as one update: put counts of
// 3 and then 4 for one link are sent as 7.
void LinkWorkLoop::UpdateSubscribeStat(uint32_t link_id, const SubscribeProgress& progress) {
  ScopedLock lock(subscribe_lock_);
  SubscribeProgress& pending = pending_subscribe_[link_id];
  pending.put_count += progress.put_count;
  pending.delete_count += progress.delete_count;
}

// Copies the whole map without holding the lock; the temporary view keeps the snapshot alive until
// the copy is done, even if the loop swaps in a new one meanwhile.
void LinkWorkLoop::link_map(LinkMap& out) { out = *link_map_view(); }

std::shared_ptr<const LinkMap> LinkWorkLoop::link_map_view() {
  // The map within the snapshot, sharing its ownership.
  std::shared_ptr<const LinkSnapshot> snapshot = link_snapshot();
  // Taken before the move below, which leaves the local pointer null. The returned pointer shows
  // the map but counts as a holder of the whole snapshot.
  const LinkMap* links = &snapshot->links();
  return std::shared_ptr<const LinkMap>(std::move(snapshot), links);
}

std::shared_ptr<const LinkSnapshot> LinkWorkLoop::link_snapshot() {
  // The shared lock asks again while the system lacks the resources for
  // one more reader and raises the system error of a detected deadlock.
  SharedLock lock(link_map_lock_);
  return link_map_;
}

void LinkWorkLoop::Run() {
  RegSignalHandler();
  // The try block encloses the loop and not the single pass, so an exception that leaves a pass
  // ends the loop for good.
  try {
    Loop();
  } catch (std::exception& e) {
    if (ThreadingApp* app = CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "Link loop ended by exception={}", e.what());
    }
  }
}

void LinkWorkLoop::TerminateSelf() {
  // The thread's stop is raised before the flag is cleared. If Pass re-arms the flag after the
  // clearing, its IsTerminating check already sees the stop; in the reverse order a job could
  // start with the flag set again and miss the stop.
  Thread::TerminateSelf();
  ops_->SetStopRunning();
}

bool LinkWorkLoop::Wait() {
  // Tested first, so that a stop raised during a pass ends the loop without one more pause, also
  // when the wait comes from deps_.
  if (IsTerminating()) return true;
  if (deps_.wait) return deps_.wait(kPassWait);
  return WaitForTerminate(kPassWait);
}

void LinkWorkLoop::Loop() {
  local_id_ = deps_.local_node ? deps_.local_node->num_id : 0;
  while (!Wait()) Pass();
}

void LinkWorkLoop::Pass() {
  std::shared_ptr<Node> master = deps_.map.app ? deps_.map.app->RefMasterMgrWithin(0) : nullptr;
  if (!master) {
    LOG(S3, WARN, "Failed to ref mgr");
    return;
  }
  // A reporter that got InUse has cleared the keep-running flag; without the re-arming that stop
  // would carry over to the jobs of later passes.
  ops_->Reset();
  // A stop between the wait and the re-arming above found no flag to clear.
  if (IsTerminating()) return;
  // The replaced map is freed at the end of the pass, outside the lock.
  std::map<uint32_t, BucketLink> links;
  // On failure the local map is dropped, however far it was filled, and the previous snapshot
  // stays in use.
  if (ops_->ListLinks(links, 0) != LormErr_OK) {
    LOG(S3, WARN, "Failed to fetch s3links mgr={}", master->ToStr());
  } else {
    // The match index is made here, once per pass, not by every event.
    std::shared_ptr<const LinkSnapshot> fresh = std::make_shared<const LinkSnapshot>(std::move(links));
    // Declared after fresh and therefore released before it: the old snapshot, which fresh holds
    // after the swap, is let go without keeping readers waiting.
    ScopedLock lock(link_map_lock_);
    link_map_.swap(fresh);
  }

  std::list<uint32_t> bucket_ids;
  std::list<S3BucketCfg> buckets;
  std::list<uint32_t> tiering_ids;
  std::list<S3TieringCfg> tierings;
  std::list<S3LinkCfg> link_cfgs;
  S3InfoForm form = S3InfoForm::kFull;
  if (NodesTk::FetchS3Info(*master, bucket_ids, buckets, tiering_ids, tierings, link_cfgs, true, &form)) {
    if (deps_.s3_store)
      deps_.s3_store->SyncS3InfoFromList(bucket_ids, buckets, tiering_ids, tierings, link_cfgs, form);
  } else {
    LOG(S3, WARN, "Failed to fetch s3 info from mgr={}", master->ToStr());
  }
  // Not held through the job, which may take long. SendBlockMsg looks the master up anew for both
  // the add and the delete.
  master.reset();

  // Comes after the map swap, so that counts for a link that is new in this pass's listing find
  // their record.
  SyncSubscribeStat();

  const BucketLink* chosen = nullptr;
  // With link 3 exporting at another agent, and links 5 and 8 importing at this one, 5 is chosen
  // and 8 waits for a later pass. The pointer stays valid because only this thread replaces the
  // snapshot.
  for (const auto& [id, link] : link_map_->links()) {
    if (link.working_agent != local_id_) continue;
    if (link.state == BucketLinkState::kImporting || link.state == BucketLinkState::kExporting) {
      chosen = &link;
      break;
    }
  }
  if (!chosen || chosen->link_id == 0) return;
  // The job changes its own copy, so that link_map never copies a record
  // a job's threads are counting in.
  BucketLink link = *chosen;
  const bool import = link.state == BucketLinkState::kImporting;
  const LormErr result = RunJob(link, import);
  if (result != LormErr_OK)
    LOG(S3, WARN, "Failed to {} err={} link={}", import ? "import" : "export", LormErrToStr(result), link.ToStr());
}

LormErr LinkWorkLoop::RunJob(BucketLink& link, bool import) {
  const int type = import ? BlockIOOpMsg::kBlockImport : BlockIOOpMsg::kBlockExport;
  const int id = static_cast<int>(link.link_id);
  const char* kind = import ? "import" : "export";
  // If the add fails, the job does not start and no delete is sent. After a successful add the
  // delete follows whether the job returned success or an error, and a failed delete is logged
  // without changing the job's result.
  if (SendBlockMsg(BlockIOOpMsg::kOpAdd, type, id) != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to add {} blockio", kind);
    return LormErr_InternalError;
  }
  LOG(GENERAL, DBG, "Add {} blockio successfully", kind);
  LormErr result = LormErr_OK;
  if (import) {
    result = ops_->ImportLink(link, true);
  } else {
    BucketLinkExportHint hint;
    hint.single_file = false;
    hint.file_path.clear();
    hint.change_state = true;
    result = ops_->ExportLink(link, hint, true);
  }
  if (SendBlockMsg(BlockIOOpMsg::kOpDelete, type, id) != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to delete {} blockio", kind);
  } else {
    LOG(GENERAL, DBG, "Delete {} blockio successfully", kind);
  }
  return result;
}

LormErr LinkWorkLoop::SendBlockMsg(int op, int type, int link_id) {
  std::shared_ptr<Node> master = deps_.map.app ? deps_.map.app->RefMasterMgrWithin(0) : nullptr;
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr");
    return LormErr_RpcSendFailed;
  }
  BlockIOAnswer answer = SendBlockIOOp(*master, static_cast<uint32_t>(op), static_cast<uint32_t>(type),
                                       static_cast<uint32_t>(link_id));
  if (answer.exchange != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to communicate with mgr");
    return LormErr_RpcSendFailed;
  }
  // The exchange code says whether the message got through, the result is the server's own
  // verdict; the latter counts only once the former is OK.
  return static_cast<LormErr>(answer.result);
}

void LinkWorkLoop::SyncSubscribeStat() {
  std::map<uint32_t, SubscribeProgress> taken;
  {
    ScopedLock lock(subscribe_lock_);
    // The swap keeps the lock short and hands each count to a single push; counts that arrive
    // during the sends gather in the emptied map for the next pass.
    taken.swap(pending_subscribe_);
  }
  for (const auto& [id, counts] : taken) {
    auto held = link_map_->links().find(id);
    if (held == link_map_->links().end()) {
      LOG(S3, ERR, "Failed to update link subscribe, link not found, id {}", id);
      continue;
    }
    // The snapshot is shared and must not change, so the increments replace the progress values in
    // a copy.
    BucketLink copy = held->second;
    copy.subscribe_progress_1 = counts.put_count;
    copy.subscribe_progress_2 = counts.delete_count;
    // A failed send drops the counts: they are increments, and resending
    // them later could count them twice at a server that took them.
    (void)ops_->UpdateLink(copy, BucketLinkOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kSubscribeProgress}, false);
  }
}

}  // namespace s3link
