/*
 * Walks the bucket in a pass of its own and adds the importable objects of each page to
 * import_progress_1. Configuration and filter time are copied under the link's lock first, so no
 * lock is held while the store is asked. A stop between pages leaves the total as far as it got
 * and sets no error.
 */
#include "s3link/ImportObjectsCounter.h"

#include <utility>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ImportListing.h"
#include "s3link/LinkJobText.h"

namespace s3link::importing {

ObjectsCounter::ObjectsCounter(BucketLinkOps* ops, std::shared_ptr<tiering::S3IO> io, BucketLink* link)
    : Thread("s3link_cnt"), ops_(ops), io_(std::move(io)), link_(link) {}

void ObjectsCounter::Run() {
  RegSignalHandler();
  const BucketLink::ImportConfig cfg = [&] {
    SharedLock lock(link_->lock);
    return link_->import_cfg;
  }();
  // A pattern stands for a single key, so the total is 1 without asking the store whether the
  // object exists.
  if (cfg.scope == kScopePattern) {
    ScopedLock lock(link_->lock);
    link_->import_progress_1 = 1;
    return;
  }
  {
    ScopedLock lock(link_->lock);
    link_->import_progress_1 = 0;
  }
  LOG(S3, INFO, "Start to count objects link={}", LockedLinkText(*link_));
  // Copied before the first page because the lister raises the link's filter time when its own
  // listing ends.
  const uint64_t filter_time = [&] {
    SharedLock lock(link_->lock);
    return link_->import_filter_time;
  }();
  tiering::ListObjectsContext ctx;
  ctx.bucket_cfg = io_->bucket_cfg;
  if (cfg.scope == kScopePrefix) ctx.prefix = cfg.prefix;
  ctx.batch = kListBatch;
  while (ops_->KeepRunning() && !ops_->AppGone()) {
    tiering::Status status;
    const PageOutcome outcome = ListPage(*ops_, *io_, ctx, "count", status);
    if (outcome == PageOutcome::kStopped) return;
    if (outcome != PageOutcome::kListed) {
      // A total that cannot be learnt means a listing that cannot be
      // trusted either: the job must not end as a complete import.
      ScopedLock lock(link_->lock);
      // A refused listing is reported as LormErr_DontExist whatever the store's status was; only
      // exhausted retries pass on the error of the status.
      link_->import_err = outcome == PageOutcome::kFailed ? LormErr_DontExist : status.ToLormErr();
      return;
    }
    uint64_t counted = 0;
    for (const tiering::ObjectMeta& object : ctx.objects) {
      // With the flag set, age does not matter. Otherwise only strictly older objects are skipped:
      // one modified exactly at the filter time counts again.
      if (!cfg.flag && static_cast<uint64_t>(object.last_modified) < filter_time) {
        LOG(S3, DBG, "This object is already imported last_modify_time={} filter_time={} key={}",
            object.last_modified, filter_time, object.key);
        continue;
      }
      if (!IsImportableKey(object.key)) continue;
      ++counted;
      LOG(S3, DBG, "Try to import file={} link={}", object.key, link_->link_id);
    }
    {
      // Added once per page, so the lock is not taken for every object.
      ScopedLock lock(link_->lock);
      link_->import_progress_1 += counted;
    }
    if (!ctx.truncated) {
      LOG(S3, INFO, "Finished count objects link={}", LockedLinkText(*link_));
      return;
    }
  }
}

}  // namespace s3link::importing
