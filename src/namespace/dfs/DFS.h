// DFS: the agent's in-process client of the file system. It finds and
// creates entries purely with protocol messages to the metadata servers, with
// no client mount; paths are paths inside the file system, "/" its root.
//
// It keeps a cache of located directories (their entry, owner, stripe
// pattern and project id) so that the files created in a directory already
// seen cost neither an owner walk nor an entry read, and one creation lock
// per path so that concurrent creators of one missing directory create it
// once. The cache is never invalidated: a directory removed or moved by
// others stays cached until it is evicted or replaced (`use_cache` false).
// It holds at most kCapacity entries; a full cache evicts the kEvictCount
// least recently used at once, so that a full cache does not pay for one
// eviction per insertion.
//
// Recency is kept in a list whose front is the most recently used entry. A
// hit on an entry that already sits among the most recent quarter of the
// list leaves the list as it is, so that hits on a warm cache need only the
// shared lock; a hit in the next half moves the entry to the front when the
// exclusive lock is free at once, so that hits do not queue behind each
// other; a hit further back always moves it. An entry just found is
// therefore never among the next entries evicted.
//
// Ownership: built with std::make_shared and shared by every user (all
// threads of one bucket-link job, a background task, the recycle bin); it
// copies the ClusterMap, whose objects the application owns and which
// outlive it. Cached records are shared with the callers that received them
// and stay valid after their eviction.
//
// Threading: every operation runs on the calling thread and any number of
// threads call any operation at once. cache_lock_ is held only inside the
// cache operations and never across a message; path_locks_lock_ only while a
// path's lock is looked up, taken into use, or released, never together
// with a path lock. A path lock is held across the messages of one
// CreateAndCacheDir; lock order is path lock, then cache_lock_.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/toolkit/LormErr.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/ClusterMap.h"

class StripePattern;

class DFS {
 public:
  // Whether a project has used up its inode quota (the application's list
  // of such projects).
  using InodeQuotaCheck = std::function<bool(uint64_t project_id)>;

  static constexpr uint64_t kCapacity = 100000;
  static constexpr uint64_t kEvictCount = 100;
  static constexpr uint32_t kListPageSize = 500;
  // The new directory's mode: a directory with permissions 0755.
  static constexpr int32_t kDirMode = 040755;

  // One located directory (also the parent directory of a file).
  struct DirInfo {
    // The metadata node that owns the entry, or its mirror group when the
    // entry is mirrored; 0 while not known.
    uint32_t owner = 0;
    EntryInfo entry;
    // Null in records filled only by Locate. A cached record owns it and
    // frees it with itself; a record handed to AddDirInfo gives it up.
    StripePattern* pattern = nullptr;
    // As the owner reports it; 0 when not reported.
    uint64_t project_id = 0;
  };
  using DirInfoPtr = std::shared_ptr<const DirInfo>;

  // `quota_exceeded` answers the project-quota test of directory creation;
  // unset, no project is ever over its quota. Sends nothing, starts nothing.
  explicit DFS(const ClusterMap& cluster_map, InodeQuotaCheck quota_exceeded = {});
  DFS(const DFS&) = delete;
  DFS& operator=(const DFS&) = delete;

  // The cached record of `path` (the text as given, not normalised), or
  // empty on a miss. A hit counts as a use for the eviction order.
  DirInfoPtr SearchDirInfo(std::string path);

  // Caches a heap copy of `info` under `path` and answers the record now
  // cached there. The copy takes over info.pattern (left null in `info`).
  // With `keep` an entry already cached under the path stays and the copy
  // is dropped; without, the copy replaces it. A full cache first evicts its
  // kEvictCount least recently used entries.
  DirInfoPtr AddDirInfo(std::string path, DirInfo& info, bool keep);

  // Locates the entry at `path` ("/" and "" are the root; runs of '/'
  // collapse, a trailing '/' is dropped) into out.entry and sets out.owner
  // from it whatever the result (after a failure out.entry keeps what the
  // caller put there). Leaves out.pattern and out.project_id alone and
  // neither reads nor fills the cache. Results: OK, DontExist, and the owner
  // walk's other codes (logged).
  [[nodiscard]] LormErr Locate(std::string path, DirInfo& out);

  // Whether `path` is a regular file; on failure `is_file` is untouched.
  [[nodiscard]] LormErr IsFile(std::string path, bool& is_file);

  // The cached record of the directory at `path`, created first when it
  // does not exist and a parent (with a non-zero owner) is given. `path` is
  // the cache key as given; callers pass normalised absolute paths. With
  // `use_cache` false the cache is not consulted and the record read anew
  // replaces a cached one. A non-zero `project_id` over its inode quota
  // refuses the creation; `preferred_mds` (0: none) and `link_id` (0: none)
  // go into the creation request. Concurrent callers for one path are
  // serialised and send one creation between them. Results: OK with the
  // record; DontExist (missing and no parent); AlreadyExist (the path is
  // not a directory); QuotaExceeded; the failing exchange's code. The
  // record is empty unless the code is OK; nothing is cached on failure.
  [[nodiscard]] std::pair<LormErr, DirInfoPtr> CreateAndCacheDir(const EntryInfo* parent, uint32_t parent_owner,
                                                                 std::string path, bool use_cache,
                                                                 uint64_t project_id, uint32_t preferred_mds,
                                                                 uint32_t link_id);

  // Sends one MkDirMsg for `name` below `parent` to its owner
  // `parent_owner` and copies the entry an answer carries into `out`, also
  // from a failing answer. Results: the exchange's code, the answer's result
  // when there is one.
  [[nodiscard]] LormErr CreateDir(uint32_t parent_owner, const EntryInfo* parent, std::string name,
                                  const std::string& path, EntryInfo& out, uint32_t preferred_mds,
                                  uint32_t link_id);

  // The object key of a file below a bucket-link root: `path` after `root`
  // and the '/' that follows it; "" when `path` is not longer than that.
  // A path outside `root` is logged and cut the same way.
  static std::string GenS3KeyFromPath(const std::string& path, const std::string& root);

  // Drops every cached record (callers keep theirs).
  void ClearCache();

  // Entries of the cache and of the recency list; equal at any time.
  struct CacheSizes {
    size_t entries = 0;
    size_t lru = 0;
  };
  CacheSizes Sizes() const;

  uint64_t capacity() const { return capacity_; }
  uint64_t evict_count() const { return evict_count_; }
  uint32_t list_page_size() const { return list_page_size_; }
  const ClusterMap& cluster_map() const { return cluster_map_; }

 private:
  // One path's creation lock and the callers that use it.
  struct PathLock {
    std::shared_mutex lock;
    // Taken into use under path_locks_lock_ held shared (whence atomic),
    // given back under it held exclusively: the last user erases the lock.
    std::atomic<uint64_t> users{0};
  };
  // Holds the path lock of one CreateAndCacheDir and releases it on every
  // exit.
  class PathLockHold;

  struct CacheSlot {
    DirInfoPtr info;
    std::list<std::string_view>::iterator lru_pos;
    // lru_clock_ when the entry last went to the front.
    uint64_t used_at = 0;
  };
  using Cache = std::map<std::string, CacheSlot, std::less<>>;

  std::shared_ptr<PathLock> AcquirePathLock(const std::string& path);
  void ReleasePathLock(const std::string& path, std::shared_ptr<PathLock> lock);

  // SearchDirInfo without a copy of the path.
  DirInfoPtr Search(std::string_view path);
  // With cache_lock_ held exclusively.
  void MoveToFrontLocked(Cache::iterator slot);
  void EraseLocked(Cache::iterator slot);

  // Constant after construction.
  const uint64_t capacity_ = kCapacity;
  const uint64_t evict_count_ = kEvictCount;
  const ClusterMap cluster_map_;
  const uint32_t list_page_size_ = kListPageSize;
  const InodeQuotaCheck quota_exceeded_;

  // Guards path_locks_.
  std::shared_mutex path_locks_lock_;
  std::map<std::string, std::shared_ptr<PathLock>, std::less<>> path_locks_;

  // Guards dir_cache_, lru_, lru_clock_ and erase_epoch_.
  mutable std::shared_mutex cache_lock_;
  Cache dir_cache_;
  // Each element views the key of one dir_cache_ entry.
  std::list<std::string_view> lru_;
  // Counts the moves to the front (and insertions) of lru_.
  uint64_t lru_clock_ = 0;
  // Counts the erasures from dir_cache_: while it stands still, iterators
  // into dir_cache_ stay valid across a release of cache_lock_.
  uint64_t erase_epoch_ = 0;
};
