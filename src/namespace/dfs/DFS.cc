#include "namespace/dfs/DFS.h"

#include <list>
#include <mutex>

#include "clustermap/StripePattern.h"
#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"
#include "common/toolkit/Path.h"
#include "namespace/MetaTools.h"
#include "net/messages/nschange/EntryResultRespMsgs.h"
#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/s3link/BucketLinkFileOpMsgs.h"
#include "net/rpc/RPC.h"

namespace {

// What every directory creation of this client carries: the file event, and
// the marks of a request built by the agent and by its file-system client.
constexpr uint16_t kMkDirFlags = MkDirMsg::kWithFileEvent | MkDirMsg::kAgentRequest | MkDirMsg::kFsClientRequest;
static_assert(kMkDirFlags == 0xC4);

void DeleteDirInfo(DFS::DirInfo* info) {
  delete info->pattern;
  delete info;
}

}  // namespace

class DFS::PathLockHold {
 public:
  PathLockHold(DFS& dfs, const std::string& path) : dfs_(dfs), path_(path), lock_(dfs.AcquirePathLock(path)) {
    lock_->lock.Lock();
  }
  ~PathLockHold() {
    lock_->lock.Unlock();
    dfs_.ReleasePathLock(path_, std::move(lock_));
  }
  PathLockHold(const PathLockHold&) = delete;
  PathLockHold& operator=(const PathLockHold&) = delete;

 private:
  DFS& dfs_;
  const std::string& path_;
  std::shared_ptr<PathLock> lock_;
};

DFS::DFS(const ClusterMap& cluster_map, Required<InodeQuotaCheck> quota_exceeded, RpcClock& clock)
    : cluster_map_(cluster_map), quota_exceeded_(std::move(quota_exceeded)), clock_(clock) {}

DFS::DirInfoPtr DFS::SearchDirInfo(std::string path) { return Search(path); }

DFS::DirInfoPtr DFS::Search(std::string_view path) {
  Cache::iterator slot;
  DirInfoPtr found;
  uint64_t epoch = 0;
  bool must_move = false;
  {
    SharedLock lock(cache_lock_);
    slot = dir_cache_.find(path);
    if (slot == dir_cache_.end()) return nullptr;
    // At most `age` entries went ahead of this one since it was last at the
    // front. Within the newest quarter it is far from eviction and the list
    // stays as it is; within the newest three quarters it is still a quarter
    // of the cache away from the next batch, so the move may wait for a
    // moment when nobody else holds the lock; further back it must move.
    const uint64_t age = lru_clock_ - slot->second.used_at;
    const size_t size = dir_cache_.size();
    if (age < size / 4) return slot->second.info;
    found = slot->second.info;
    epoch = erase_epoch_;
    must_move = age >= size - size / 4;
  }
  UniqueLock lock(cache_lock_, std::defer_lock);
  if (must_move) {
    lock.Lock();
  } else if (!lock.TryLock()) {
    return found;
  }
  // Nothing erased meanwhile: the slot found under the shared lock is still
  // the path's. Otherwise it may have been evicted or replaced, and what the
  // cache holds now counts.
  if (erase_epoch_ != epoch) {
    slot = dir_cache_.find(path);
    if (slot == dir_cache_.end()) return nullptr;
  }
  MoveToFrontLocked(slot);
  return slot->second.info;
}

DFS::DirInfoPtr DFS::AddDirInfo(std::string path, DirInfo& info, bool keep) {
  ScopedLock lock(cache_lock_);
  if (!keep) {
    auto cached = dir_cache_.find(path);
    if (cached != dir_cache_.end()) EraseLocked(cached);
  }
  if (dir_cache_.size() >= capacity_ && evict_count_ != 0) {
    for (uint64_t i = 0; i < evict_count_ && !lru_.empty(); ++i) EraseLocked(dir_cache_.find(lru_.back()));
  }
  DirInfoPtr copy(new DirInfo(info), DeleteDirInfo);
  info.pattern = nullptr;
  auto [slot, inserted] = dir_cache_.try_emplace(std::move(path));
  if (inserted) {
    slot->second.info = std::move(copy);
    lru_.push_front(slot->first);
    slot->second.lru_pos = lru_.begin();
    slot->second.used_at = ++lru_clock_;
  } else {
    MoveToFrontLocked(slot);
  }
  return slot->second.info;
}

void DFS::MoveToFrontLocked(Cache::iterator slot) {
  lru_.splice(lru_.begin(), lru_, slot->second.lru_pos);
  slot->second.used_at = ++lru_clock_;
}

void DFS::EraseLocked(Cache::iterator slot) {
  lru_.erase(slot->second.lru_pos);
  dir_cache_.erase(slot);
  ++erase_epoch_;
}

void DFS::ClearCache() {
  ScopedLock lock(cache_lock_);
  lru_.clear();
  dir_cache_.clear();
  ++erase_epoch_;
}

DFS::CacheSizes DFS::Sizes() const {
  SharedLock lock(cache_lock_);
  return {dir_cache_.size(), lru_.size()};
}

LormErr DFS::Locate(std::string path, DirInfo& out) {
  Path walk(path);
  NodeRef owner;
  const LormErr err =
      MetaTools::RefOwnerMDS(cluster_map_.meta_mirror, cluster_map_.meta_nodes, &walk, false, owner, &out.entry);
  out.owner = out.entry.owner_id;
  if (err != LormErr_OK && err != LormErr_DontExist)
    LOG(S3, WARN, "Failed to find dir={} err={}", path, LormErrToStr(err));
  return err;
}

LormErr DFS::IsFile(std::string path, bool& is_file) {
  DirInfo info;
  const LormErr err = Locate(path, info);
  if (err != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to locate fpath={} err={}", path, LormErrToStr(err));
    return err;
  }
  is_file = info.entry.entry_type == EntryInfo::kTypeRegular;
  return LormErr_OK;
}

std::shared_ptr<DFS::PathLock> DFS::AcquirePathLock(const std::string& path) {
  {
    SharedLock lock(path_locks_lock_);
    auto found = path_locks_.find(path);
    if (found != path_locks_.end()) {
      // The lock cannot leave the map while path_locks_lock_ is held.
      found->second->users.fetch_add(1);
      return found->second;
    }
  }
  ScopedLock lock(path_locks_lock_);
  auto [found, inserted] = path_locks_.try_emplace(path);
  if (inserted) found->second = std::make_shared<PathLock>();
  found->second->users.fetch_add(1);
  return found->second;
}

void DFS::ReleasePathLock(const std::string& path, std::shared_ptr<PathLock> lock) {
  ScopedLock guard(path_locks_lock_);
  // Only the last user erases: a waiter and a newcomer always share one
  // lock object.
  if (lock->users.fetch_sub(1) == 1) {
    auto found = path_locks_.find(path);
    if (found != path_locks_.end() && found->second == lock) path_locks_.erase(found);
  }
}

namespace {

// The log line and result of a location that did not find a directory.
LormErr LocateFailed(const std::string& path, LormErr err) {
  if (err == LormErr_DontExist) {
    LOG(S3, INFO, "Failed to locate dir={} err={}", path, LormErrToStr(err));
  } else {
    LOG(S3, WARN, "Failed to locate dir={} err={}", path, LormErrToStr(err));
  }
  return err;
}

}  // namespace

std::pair<LormErr, DFS::DirInfoPtr> DFS::CreateAndCacheDir(const EntryInfo* parent, uint32_t parent_owner,
                                                           std::string path, bool use_cache, uint64_t project_id,
                                                           uint32_t preferred_mds, uint32_t link_id) {
  if (use_cache) {
    if (DirInfoPtr hit = Search(path)) return {LormErr_OK, std::move(hit)};
  }
  PathLockHold hold(*this, path);
  // Another caller may have created and cached it while this one waited.
  if (use_cache) {
    if (DirInfoPtr hit = Search(path)) return {LormErr_OK, std::move(hit)};
  }

  DirInfo local;
  LormErr err = Locate(path, local);
  // Whether the entry must be located (again) before its details are read:
  // a created directory's owner is known only by locating it.
  bool locate_again = false;
  if (parent && parent->owner_id != 0 && err == LormErr_DontExist) {
    if (project_id != 0 && quota_exceeded_.get()(project_id)) {
      LOG(S3, DBG, "Failed to create dir={} parent_mds={} project_id={} err={}", path, parent_owner, project_id,
          LormErrToStr(LormErr_QuotaExceeded));
      return {LormErr_QuotaExceeded, nullptr};
    }
    err = CreateDir(parent_owner, parent, Path(path).back(), path, local.entry, preferred_mds, link_id);
    if (err != LormErr_OK && err != LormErr_AlreadyExist) {
      LOG(S3, WARN, "Failed to create dir={} parent_mds={}", path, parent_owner);
      return {err, nullptr};
    }
    if (err == LormErr_AlreadyExist) local.owner = 0;
    if (local.entry.entry_type != EntryInfo::kTypeDirectory) return {LormErr_AlreadyExist, nullptr};
    locate_again = local.owner == 0;
  } else {
    if (err != LormErr_OK) return {LocateFailed(path, err), nullptr};
    if (local.entry.entry_type != EntryInfo::kTypeDirectory) return {LormErr_AlreadyExist, nullptr};
    locate_again = local.owner == 0;
  }
  if (locate_again) {
    err = Locate(path, local);
    if (err != LormErr_OK) return {LocateFailed(path, err), nullptr};
    if (local.entry.entry_type != EntryInfo::kTypeDirectory) return {LormErr_AlreadyExist, nullptr};
  }

  GetEntryInfoMsg request;
  request.feature_flags = GetEntryInfoMsg::kEntryDisplay;
  request.entry_info.ref = &local.entry;
  RPC<GetEntryInfoRespMsg> rpc(cluster_map_, GetEntryInfoRespMsg::kType, clock_);
  err = rpc.SendWithRetry(request, NODETYPE_Meta, local.owner, local.entry.IsMirrored(), false);
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to get ei path={} owner={} err={}", path, local.owner, LormErrToStr(err));
    return {err, nullptr};
  }
  if (const StripePattern* pattern = rpc.resp->pattern.Get()) local.pattern = pattern->clone().release();
  local.project_id = rpc.resp->project_id;
  return {LormErr_OK, AddDirInfo(path, local, use_cache)};
}

LormErr DFS::CreateDir(uint32_t parent_owner, const EntryInfo* parent, std::string name, const std::string& path,
                       EntryInfo& out, uint32_t preferred_mds, uint32_t link_id) {
  std::list<uint16_t> preferred;
  if (preferred_mds != 0) preferred.push_back(static_cast<uint16_t>(preferred_mds));
  MkDirMsg request;
  request.name = StrView::Of(name);
  request.parent_info.ref = parent;
  request.uid = 0;
  request.gid = 0;
  request.mode = kDirMode;
  request.umask = 0;
  request.file_event.type = FileEvent::kMkDir;
  request.file_event.path = path;
  request.preferred_nodes.ref = &preferred;
  request.feature_flags = kMkDirFlags;
  if (link_id != 0) {
    request.feature_flags |= MkDirMsg::kWithBucketLink;
    request.bucket_link_id = link_id;
  }
  RPC<MkDirRespMsg> rpc(cluster_map_, MkDirRespMsg::kType, clock_);
  const LormErr err = rpc.SendWithRetry(request, NODETYPE_Meta, parent_owner, parent->IsMirrored(), false);
  if (rpc.resp) out = rpc.resp->entry_info;
  return err;
}

std::string DFS::GenS3KeyFromPath(const std::string& path, const std::string& root) {
  Assert(path.starts_with(root), path);
  const size_t start = root.size() + 1;
  if (path.size() <= start) return "";
  return path.substr(start);
}
