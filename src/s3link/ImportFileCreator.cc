/*
 * Turns listed objects into files of the link, several threads working from one object queue. For
 * each object Run calls CreateOne, which asks the bucket whether it is still there and retries
 * CreateOneMeta, the maker of directories and file; FileCreateRecord then books the outcome in the
 * link. The link's lock is taken to copy fields or to count, not across these requests. A creator
 * must be registered as a producer of the path queue before it starts, because Run unregisters it
 * on leaving.
 */
#include "s3link/ImportFileCreator.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "namespace/dfs/DFS.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/ImportListing.h"
#include "s3link/LinkJobText.h"

namespace s3link::importing {

namespace import_file_creator {
namespace {

// The non-empty components of `path`.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  // For "/a//b/" the ends found are 0, 2, 3 and 5; only 2 and 5 lie past their begin, which gives
  // "a" and "b".
  size_t begin = 0;
  while (begin < path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

}  // namespace
}  // namespace import_file_creator

FileCreator::FileCreator(int index, BucketLinkOps* ops, std::shared_ptr<tiering::S3IO> io, std::shared_ptr<DFS> dfs,
                         BucketLink* link, ManyWriteManyReadQueue<tiering::ObjectMeta>* objects,
                         ManyWriteManyReadQueue<std::string>* paths)
    : Thread("s3link_io" + std::to_string(index)),
      ops_(ops),
      io_(std::move(io)),
      dfs_(std::move(dfs)),
      link_(link),
      objects_(objects),
      paths_(paths) {}

void FileCreator::Run() {
  RegSignalHandler();
  while (!ops_->AppGone() && ops_->KeepRunning()) {
    std::vector<tiering::ObjectMeta> got = objects_->Fetch(1, this);
    if (got.empty()) break;
    const LormErr r = CreateOne(got.front());
    // Booked before the quota check, so the object that hit the quota counts as failed too.
    FileCreateRecord(r);
    if (r == LormErr_QuotaExceeded) {
      LOG(S3, INFO, "Stop creating file, because project quota inode limit reached");
      objects_->Stop();
      ops_->SetRuntimeErr(LormErr_QuotaExceeded);
      break;
    }
  }
  // A creator that leaves early (the job or the agent stops) releases a
  // lister waiting for room in the object queue.
  if (!ops_->KeepRunning() || ops_->AppGone()) objects_->Stop();
  // Reached on every way out of the loop: a creator that stayed registered would keep the
  // preloaders waiting for paths.
  paths_->UnregisterProducer();
}

LormErr FileCreator::CreateOne(tiering::ObjectMeta& object) {
  // Stands until a creation is tried, so a bad key or an object whose first head fails returns it.
  LormErr result = LormErr_InvalidArgument;
  uint8_t load_type = 0;
  std::string root;
  {
    SharedLock lock(link_->lock);
    load_type = link_->import_cfg.load_type;
    root = link_->root_dir;
  }
  if (load_type == kLoadDataAsync) object.async_data = true;
  if (load_type == kLoadMetaData) object.meta_and_data = true;
  // The lister passes only importable keys; a key from elsewhere is
  // checked here all the same, as it becomes a path below the root.
  if (!IsImportableKey(object.key)) {
    LOG(S3, INFO, "Invalid obj path={} link={}", object.key, LockedLinkText(*link_));
    return result;
  }
  // Each round asks for the head again, as the object may be deleted during a pause. A lasting
  // communication failure takes 21 attempts and 20 pauses: 1 to 9 seconds, then eleven of 10, 155
  // seconds in all.
  for (int k = 1;; ++k) {
    if (ops_->AppGone()) return LormErr_RpcSendFailed;
    tiering::Context head;
    head.key = object.key;
    tiering::Status status = io_->HeadObject(head, false);
    if (status.code() == tiering::Status::kNotFound) {
      LOG(S3, DBG, "S3 file={} was deleted, so ignore this create. link={}", object.key, LockedLinkText(*link_));
      break;
    }
    if (!status.ok()) {
      LOG(S3, ERR, "Failed to head object, file={} link={} err={}", object.key, LockedLinkText(*link_), status.ToStr());
      break;
    }
    result = CreateOneMeta(object, true);
    if (result == LormErr_RpcSendFailed || result == LormErr_RpcTimedout) {
      LOG(S3, WARN, "Create meta failed link={} obj={} err={} retried={}", LockedLinkText(*link_), object.key,
          LormErrToStr(result), k - 1);
      if (k >= kMaxAttempts) {
        LOG(S3, WARN, "Stop retry to create meta link={} obj={} err={}", LockedLinkText(*link_), object.key,
            LormErrToStr(result));
        break;
      }
      ops_->clock().SleepSeconds(std::min(k, kMaxPauseSeconds));
      continue;
    }
    if (result == LormErr_AlreadyExist) {
      LOG(S3, INFO, "File already exist link={} obj={}", LockedLinkText(*link_), object.key);
    } else if (result != LormErr_OK) {
      LOG(S3, WARN, "Failed to create meta link={} obj={} err={}", LockedLinkText(*link_), object.key,
          LormErrToStr(result));
    } else {
      LOG(S3, DBG, "Successed to import file={}, link={}", object.key, link_->link_id);
    }
    break;
  }
  // A stop seen here overrides even a finished creation: the path is not queued and Run counts the
  // object as failed.
  if (ops_->AppGone()) return LormErr_RpcSendFailed;
  // A file already there is queued too; the preloader decides by the file's info whether there is
  // data to load.
  if (load_type == kLoadMetaData && (result == LormErr_OK || result == LormErr_AlreadyExist)) {
    paths_->Add(root + "/" + object.key, this);
  }
  return result;
}

LormErr FileCreator::CreateOneMeta(tiering::ObjectMeta& object, bool use_cache) {
  std::string root;
  uint32_t link_id = 0;
  {
    SharedLock lock(link_->lock);
    root = link_->root_dir;
    link_id = link_->link_id;
  }
  const std::string path = root + "/" + object.key;
  std::vector<std::string> parts = import_file_creator::PathParts(path);
  if (parts.empty()) return LormErr_InvalidArgument;
  const std::string name = parts.back();
  parts.pop_back();
  DFS::DirInfoPtr parent;
  std::string dir_path;
  // Works from the top down, each directory handing its entry, owner and project to the next. For
  // root "/r" and key "a/f" it makes "/r" and "/r/a", leaving "f" as the file's name.
  for (const std::string& part : parts) {
    dir_path += "/" + part;
    auto [err, dir] = dfs_->CreateAndCacheDir(parent ? &parent->entry : nullptr, parent ? parent->owner : 0, dir_path,
                                              use_cache, parent ? parent->project_id : 0, 0, link_id);
    if (err != LormErr_OK) return err;
    parent = dir;
  }
  const uint64_t project_id = parent ? parent->project_id : 0;
  if (project_id != 0 && ops_->IsExceededInodeProjQuota(project_id)) {
    LOG(S3, WARN, "Failed to create file={} project_id={} err={}", object.key, project_id,
        LormErrToStr(LormErr_QuotaExceeded));
    return LormErr_QuotaExceeded;
  }
  // Looked up afresh instead of using `parent`, so a directory that has left the cache meanwhile
  // ends in DontExist.
  DFS::DirInfoPtr cached = dfs_->SearchDirInfo(dir_path);
  if (!cached) {
    LOG(S3, WARN, "SearchDirInfo failed maybe deleted dir={} key={}", dir_path, object.key);
    return LormErr_DontExist;
  }
  // A shallow copy: `cached` keeps the pattern it points to alive.
  DFS::DirInfo dir = *cached;
  return dfs_->CreateFile(dir, name, object.key, link_id, static_cast<int64_t>(object.size), object.etag,
                          object.async_data, object.meta_and_data, path);
}

// One new file, one already there and one failure leave import_progress_2 at 2 and meta_success,
// skipped and meta_failed at 1 each: failures do not move the progress.
void FileCreator::FileCreateRecord(LormErr r) {
  ScopedLock lock(link_->lock);
  if (r != LormErr_OK && r != LormErr_AlreadyExist) {
    link_->history.meta_failed += 1;
    return;
  }
  link_->import_progress_2 += 1;
  if (r == LormErr_OK) {
    link_->history.meta_success += 1;
  } else {
    link_->history.skipped += 1;
  }
}

}  // namespace s3link::importing
