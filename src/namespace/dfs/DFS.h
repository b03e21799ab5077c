// DFS: the agent's in-process client of the file system. It finds and
// creates entries purely with protocol messages to the metadata servers, with
// no client mount; paths are paths inside the file system, "/" its root.
// Beyond directories it creates data-less files for S3 objects, describes
// and removes files, removes emptied directories upward to a root, asks a
// file's owner to drop its clean data or whether it is in use, and scans
// trees (DFSEntryOps.cc, DFSScanDir.cc).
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
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include "clustermap/StripePattern.h"
#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Required.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcClock.h"

class ListPrefetcher;

class DFS {
 public:
  // Whether a project has used up its inode quota (the application's list
  // of such projects).
  using InodeQuotaCheck = std::function<bool(uint64_t project_id)>;
  // The check of a caller without project quotas: no project is over its
  // quota.
  static InodeQuotaCheck NoQuotaCheck() {
    return [](uint64_t) { return false; };
  }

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

  // The description of one file, as FillFileInfo reads it (and
  // OpsHelper::GetPathInfo partly). The defaults are those of a file not yet
  // described; the fields FillFileInfo does not fill keep them.
  struct FileInfo {
    EntryInfo entry;
    // The file's stripe pattern, owned by the record.
    std::unique_ptr<StripePattern> pattern;
    // The number the owner sends ahead of the parent entry id.
    uint32_t path_info = 0;
    // The parent entry id as the owner reports it.
    std::string peid;
    int64_t size = -1;
    // The bucket the caller works for, and a second bucket number.
    uint32_t bucket_id = 0;
    uint32_t bucket_id2 = 0;
    // 1 ManuallyUp, 2 ManuallyDown, 3 up, 4 down.
    uint8_t bucket_state = 3;
    // 0 clean, 1 and 2 rebuild, 3 warning.
    uint8_t bucket_health = 0;
    // 1 when the file's data lies (also) on S3.
    uint32_t ons3 = 0;
    // The bucket-link id recorded on the file.
    uint32_t link = 0;
    // The chunk size of the file's stripe pattern.
    uint32_t strip = 0;
    // The S3 object key and ETag recorded on the file (an ETag is carried as
    // the owner recorded it).
    std::string key;
    std::string etag;
    int64_t s3size = -1;
    int64_t s3off = -1;
    // The size of the data held locally.
    int64_t hot_size = 0;
    uint64_t proj = 0;
    uint32_t tiering = 0;
    // The owner id the file was reached through.
    uint32_t owner_mds = 0;
    // The owner's optional extra size.
    uint64_t aux = 0;
    // An S3 size the callers keep.
    int64_t s3_size = -1;

    // The log form: the bucket part, the S3 part, the entry part.
    std::string ToStr() const;
  };

  // The cursor of a tree scan: it describes the directory being listed and,
  // after a scan, the last directory visited.
  struct ScanDirArgs {
    // The directory to scan, a path inside the file system.
    std::string path;
    // The owner id of the directory's entry (node or mirror group).
    uint32_t owner = 0;
    // The directory queue takes only the leaves that accepted files.
    bool leaf_dirs = false;
    // `owner` and `entry` are valid for `path`; otherwise the scan locates.
    bool located = false;
    // The listing position as the owner returns it; 0 from the start.
    int64_t offset = 0;
    EntryInfo entry;
    // Passed to the owner's listing as its filter mode.
    uint32_t list_option = 0;
    // The listing's hot-size and cold filters; -1 disables one. A set cold
    // filter ends the scan when the file queue is full.
    int64_t hotsize = -1;
    int64_t cold = -1;
  };

  // The outputs of one scan, shared by all its directories.
  struct ScanDirOut {
    // Files accepted (callback OK or 1); never reset by the scan.
    uint64_t count = 0;
    // The optional members are not owned and outlive the scan.
    uint64_t* total = nullptr;
    ManyWriteManyReadQueue<std::string>* files = nullptr;
    ManyWriteManyReadQueue<std::string>* dirs = nullptr;
    void* unused = nullptr;
    // The owner's two per-entry numbers of each file handed on (0 for an
    // entry the answer carries no number for).
    std::vector<uint64_t>* extra1 = nullptr;
    std::vector<uint64_t>* extra2 = nullptr;
  };

  // The callback's answers about one file.
  static constexpr LormErr kScanAccept = LormErr_OK;
  static constexpr LormErr kScanUnclear = static_cast<LormErr>(1);
  static constexpr LormErr kScanIgnore = LormErr_Ignore;
  using ScanCallback = std::function<LormErr(std::string&)>;

  // `quota_exceeded` answers the project-quota test of directory creation
  // (the application's check, WorkEnv::inode_quota); the caller names it,
  // NoQuotaCheck() when it has no quotas. Sends nothing, starts nothing.
  // `clock` paces every retry (not owned; it outlives the client).
  DFS(const ClusterMap& cluster_map, Required<InodeQuotaCheck> quota_exceeded, RpcClock& clock);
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

  // Creates the file `name` without data in the located directory `dir`,
  // with the S3 identity (link_id, key, size, etag) recorded on it, the
  // file event for `path` and, when `path` is given, the full path; the two
  // flags are passed on as the preload marks. Result: the exchange's code.
  [[nodiscard]] LormErr CreateFile(DirInfo& dir, std::string name, std::string key, uint32_t link_id, int64_t size,
                                   std::string etag, bool flag_a, bool flag_b, std::string path);

  // Locates the file at `path` and reads its description into `info` for
  // `bucket_id`; on failure (logged) `info` is untouched.
  [[nodiscard]] LormErr FillFileInfo(std::string path, uint32_t bucket_id, FileInfo& info);

  // Removes the file at `path`. A file already gone counts as removed; a
  // missing parent directory answers DontExist. A path without '/' answers
  // InvalidArgument and sends nothing.
  [[nodiscard]] LormErr UnlinkFile(std::string path);

  // Removes the directory `path` and then each parent that became empty,
  // up to but never including `root`. Both are normalised first; a path
  // that is neither `root` nor below it, or that holds a "." or ".."
  // component, answers InvalidArgument and sends nothing. A level already
  // gone is passed over. Results: OK; NotEmpty when a level still holds
  // entries (the normal end for callers that prune); another level's code.
  [[nodiscard]] LormErr UnlinkDir(std::string path, std::string root);

  // Asks the file's owner to drop its local (clean) data, keeping the S3
  // copy. A file already gone counts as done. No '/' as in UnlinkFile.
  [[nodiscard]] LormErr DropFileData(std::string path);

  // Whether the file at `path` is unused: OK, InUse or another code from
  // its owner, following one redirect to the entry that holds the file. No
  // '/' as in UnlinkFile.
  [[nodiscard]] LormErr CheckFileUnused(std::string path);

  // Whether the located directory `dir` holds no entry; any failure answers
  // false.
  bool CheckPathIsEmpty(DirInfo& dir);

  // Walks the tree below args.path depth-first, one directory after the
  // other: its pages, its directory-queue entries, then each sub-directory
  // in listing order, with heap-held state so that deep trees cost no
  // stack. Files are handed to `callback` (OK accepts and queues, 1 accepts
  // without queueing, Ignore skips); the text it leaves is what is queued.
  // `run` is read once per listed entry. The next page of a directory is
  // asked while its current page is handled, so a stop or a full-queue end
  // in the middle of a directory may have listed one page that is never
  // handed on; the scan returns only after that exchange has ended.
  // Results: OK after the tree or after
  // a full-queue stop; Interrupted once `run` dropped or the file queue was
  // stopped (a walk waiting for room in it returns then); the code of a failed
  // location or listing of the starting directory (a sub-directory's is
  // logged and skipped).
  [[nodiscard]] LormErr ScanDir(ScanDirArgs& args, ScanDirOut& out, std::atomic<bool>& run,
                                ScanCallback callback);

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
    SharedMutex lock;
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

  // One directory of a scan: location, pages, directory queue. Its
  // sub-directories to descend into go to `subdirs` (none after a failure
  // or a full-queue stop). A directory of more than one page lists its next
  // page through `prefetcher` (made on first need, shared by the scan's
  // directories) while the current one is handled.
  [[nodiscard]] LormErr ScanOneDir(ScanDirArgs& args, ScanDirOut& out, std::atomic<bool>& run,
                                   const ScanCallback& callback, std::vector<std::string>& subdirs,
                                   std::unique_ptr<ListPrefetcher>& prefetcher);
  // The location with the scan's retry of undelivered walks.
  [[nodiscard]] LormErr LocateForScan(ScanDirArgs& args);
  // Splits `path` into parent and name and locates the parent; a path
  // without '/' answers InvalidArgument.
  [[nodiscard]] LormErr LocateParent(const std::string& path, DirInfo& parent, std::string& name);
  // Sends one in-use check or data drop about `name` in `parent`.
  [[nodiscard]] LormErr FileOp(uint32_t op, const DirInfo& parent, const std::string& name,
                               const EntryInfo* target, uint32_t target_owner, EntryInfo* holder);

  std::shared_ptr<PathLock> AcquirePathLock(const std::string& path);
  void ReleasePathLock(const std::string& path, std::shared_ptr<PathLock> lock);

  // SearchDirInfo without a copy of the path.
  DirInfoPtr Search(std::string_view path);
  void MoveToFrontLocked(Cache::iterator slot) REQUIRES(cache_lock_);
  void EraseLocked(Cache::iterator slot) REQUIRES(cache_lock_);

  // Constant after construction.
  const uint64_t capacity_ = kCapacity;
  const uint64_t evict_count_ = kEvictCount;
  const ClusterMap cluster_map_;
  const uint32_t list_page_size_ = kListPageSize;
  const Required<InodeQuotaCheck> quota_exceeded_;
  RpcClock& clock_;

  SharedMutex path_locks_lock_;
  std::map<std::string, std::shared_ptr<PathLock>, std::less<>> path_locks_ GUARDED_BY(path_locks_lock_);

  mutable SharedMutex cache_lock_;
  Cache dir_cache_ GUARDED_BY(cache_lock_);
  // Each element views the key of one dir_cache_ entry.
  std::list<std::string_view> lru_ GUARDED_BY(cache_lock_);
  // Counts the moves to the front (and insertions) of lru_.
  uint64_t lru_clock_ GUARDED_BY(cache_lock_) = 0;
  // Counts the erasures from dir_cache_: while it stands still, iterators
  // into dir_cache_ stay valid across a release of cache_lock_.
  uint64_t erase_epoch_ GUARDED_BY(cache_lock_) = 0;
};
