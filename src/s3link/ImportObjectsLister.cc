/*
 * Feeds the object queue, either with the one object a pattern names or with what a walk over all
 * pages lets through. Each object from a walk carries the marker of its page, and history.total
 * grows with the queued objects. The link's filter time moves only after the last page, so an
 * import cut short does not hide what it never reached.
 */
#include "s3link/ImportObjectsLister.h"

#include <algorithm>
#include <utility>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ImportListing.h"
#include "s3link/LinkJobText.h"

namespace s3link::importing {

ObjectsLister::ObjectsLister(BucketLinkOps* ops, std::shared_ptr<tiering::S3IO> io, BucketLink* link,
                             ManyWriteManyReadQueue<tiering::ObjectMeta>* objects)
    : Thread("s3link_list"), ops_(ops), io_(std::move(io)), link_(link), objects_(objects) {
  // Done on the constructing thread, so the queue knows its producer before Run begins.
  objects_->RegisterProducer();
}

void ObjectsLister::Run() {
  RegSignalHandler();
  uint8_t scope = 0;
  {
    SharedLock lock(link_->lock);
    scope = link_->import_cfg.scope;
  }
  if (scope == kScopePattern) {
    ListPattern();
  } else {
    ListAll();
  }
  // The early returns of ListPattern and ListAll all lead here, so the producer also leaves the
  // queue after a failure or a stop.
  objects_->UnregisterProducer();
}

// Uses the pattern as one exact key and gets its metadata from a head request. Neither the flag
// nor the filter time is consulted.
void ObjectsLister::ListPattern() {
  tiering::Context ctx;
  {
    SharedLock lock(link_->lock);
    ctx.key = link_->import_cfg.pattern;
  }
  tiering::Status status = io_->HeadObject(ctx, false);
  if (!status.ok() || ctx.key.empty()) return;
  if (!IsImportableKey(ctx.key)) {
    LOG(S3, INFO, "Invalid obj path={} link={}", ctx.key, LockedLinkText(*link_));
    return;
  }
  tiering::ObjectMeta object;
  object.key = ctx.key;
  object.size = ctx.size;
  object.etag = ctx.etag;
  object.last_modified = ctx.last_modified;
  objects_->Add(object, this);
  ScopedLock lock(link_->lock);
  link_->history.total += 1;
}

void ObjectsLister::ListAll() {
  LOG(S3, INFO, "Start to list objects link={}", LockedLinkText(*link_));
  BucketLink::ImportConfig cfg;
  uint64_t filter_time = 0;
  {
    SharedLock lock(link_->lock);
    cfg = link_->import_cfg;
    filter_time = link_->import_filter_time;
  }
  // Starting from the old filter time keeps it from moving backwards. With 500 and objects of 400,
  // 500 and 700 and no flag, 400 is skipped, 500 is taken again and newest becomes 700.
  uint64_t newest = filter_time;
  tiering::ListObjectsContext ctx;
  ctx.bucket_cfg = io_->bucket_cfg;
  if (cfg.scope == kScopePrefix) ctx.prefix = cfg.prefix;
  ctx.batch = kListBatch;
  while (!ops_->AppGone() && ops_->KeepRunning()) {
    // Saved before ListPage, which leaves ctx.marker at the following page.
    const std::string page_marker = ctx.marker;
    tiering::Status status;
    const PageOutcome outcome = ListPage(*ops_, *io_, ctx, "list", status);
    if (outcome == PageOutcome::kStopped) return;
    if (outcome != PageOutcome::kListed) {
      // Ending as Imported would hide the objects never listed.
      ScopedLock lock(link_->lock);
      link_->import_err = outcome == PageOutcome::kFailed ? LormErr_DontExist : status.ToLormErr();
      return;
    }
    for (tiering::ObjectMeta& object : ctx.objects) {
      // Without the clamp a time of -1 would become the largest 64-bit value, and as the new
      // filter time it would shut out all later objects.
      const auto modified = static_cast<uint64_t>(std::max<int64_t>(object.last_modified, 0));
      if (!cfg.flag && modified < filter_time) {
        LOG(S3, DBG, "This object is already imported last_modify_time={} filter_time={} key={}",
            object.last_modified, filter_time, object.key);
        continue;
      }
      newest = std::max(newest, modified);
      if (!IsImportableKey(object.key)) {
        LOG(S3, INFO, "Invalid obj path={} link={}", object.key, LockedLinkText(*link_));
        continue;
      }
      object.marker = page_marker;
      {
        // Counted before it is queued, so no consumer can finish an object the total lacks. The
        // block releases the lock before Add.
        ScopedLock lock(link_->lock);
        link_->history.total += 1;
      }
      LOG(S3, DBG, "Try to import file={}, link={}", object.key, link_->link_id);
      objects_->Add(object, this);
      if (objects_->IsStopped()) return;
    }
    if (!ctx.truncated) {
      LOG(S3, INFO, "Finished list objects link={}", LockedLinkText(*link_));
      // Taken after the log line, because LockedLinkText locks the link itself.
      ScopedLock lock(link_->lock);
      link_->import_filter_time = newest;
      return;
    }
  }
}

}  // namespace s3link::importing
