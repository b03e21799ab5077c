// s3link::BucketLinkOps: the agent's gateway to the bucket-link records the
// master management server keeps. Each request builds one BucketLinkOpMsg
// (2183) on the caller's stack and reads the BucketLinkOpRespMsg (2184) that
// answers it; the answer's result is a Linux error number, converted to a
// LormErr by the request exchange (RPC). The exchange resolves the master
// afresh on every try and retries passing failures up to its budget.
//
// Every request sends a copy of the caller's record taken when the request
// is built; a request leaves the caller's objects unchanged on failure
// unless told otherwise.
//
// Creating a link also prepares and marks its root directory on the
// directory's owner metadata node (BucketLinkOpsCreate.cc); deleting one
// clears those marks.
//
// The object is also the context a link job shares between its threads:
// the file-system client, the S3 configurations and clients, the local
// node, and the keep-running flag and runtime error through which the
// job's threads learn that they must stop and what went wrong.
//
// Ownership: the cluster map's stores, the clock, the S3 store, the client
// pool and the local node belong to the builder and outlive the object;
// the file-system client is shared.
//
// Threading: requests take no lock; any number of threads may send through
// one object. The map a listing fills belongs to the caller alone during
// the call. The flag and the error are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/toolkit/LormErr.h"
#include "common/toolkit/Required.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/records/BucketLink.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcClock.h"
#include "s3link/BucketLinkAdminOp.h"
#include "s3link/BucketLinkExportHint.h"

class AwsS3ClientPool;
class DFS;
class Node;
class S3Store;

namespace tiering {
class S3IO;
}

namespace s3link {

struct BucketLinkFileOp;
class WorkerControl;

class BucketLinkOps {
 public:
  // The page size of the paged listing, also the most links the
  // management server sends in one answer.
  static constexpr uint32_t kListPageSize = 8000;
  // The most items each hand-over queue of a job holds.
  static constexpr unsigned kJobQueueCapacity = 100000;

  // `inode_quota` tells whether a project has used up its inode quota: the
  // file-system client refuses directories in such a project, and the jobs
  // skip its files (the application's check, WorkEnv::inode_quota;
  // DFS::NoQuotaCheck() for a user without quotas). `s3_store`, `s3_pool`
  // and `local_node` may be null for users that run no link job.
  // `job_queue_capacity` bounds the hand-over queues of the jobs this
  // object runs.
  BucketLinkOps(const ClusterMap& map, Required<DFS::InodeQuotaCheck> inode_quota, RpcClock& clock,
                S3Store* s3_store = nullptr, AwsS3ClientPool* s3_pool = nullptr, Node* local_node = nullptr,
                unsigned job_queue_capacity = kJobQueueCapacity);
  ~BucketLinkOps();
  BucketLinkOps(const BucketLinkOps&) = delete;
  BucketLinkOps& operator=(const BucketLinkOps&) = delete;

  // Replaces `links` by the links the server lists for `id` (0: all, links
  // in state Deleted included). When that answer was full (kListPageSize
  // entries) the listing goes on with ListPartLinks, page 2, 3, ..., adding
  // each page's links, for as long as a page comes back full on the wire
  // (its Deleted links counted) with at least one link id not listed
  // before, up to the last page number the request can carry. The total
  // the server reports is not consulted: whether it counts Deleted links is
  // the server's choice. The first failing page ends the paging and keeps
  // what was gathered. The result is that of the first request; `links` is
  // untouched when it failed.
  [[nodiscard]] LormErr ListLinks(std::map<unsigned int, BucketLink>& links, unsigned int id);
  // Page `page` (from 1) of `size` links, filtered by `key` when it is not
  // empty. On success every link of the page that is not Deleted and whose
  // id `links` does not hold yet is added, and `total` is the server's
  // count of links. On failure nothing changes.
  [[nodiscard]] LormErr ListPartLinks(std::map<unsigned int, BucketLink>& links, unsigned int& total, unsigned int page,
                                      unsigned int size, std::string key);

  // The link as the server holds it (one link asked by id). A link in state
  // Deleted is copied into `link` all the same and answers DontExist; so
  // does a successful answer that holds no link, which leaves `link`.
  [[nodiscard]] LormErr StatLink(BucketLink& link);
  // Sends `link` with the sub-operation of `op` (UpdateLink); `force` asks
  // for a forced update.
  [[nodiscard]] LormErr UpdateLink(BucketLink& link, BucketLinkOp op, bool force);
  // Marks `link` awaiting confirmation, then sends it with the confirming
  // event's bucket and object; `flag` is the request's subscribe flag.
  [[nodiscard]] LormErr SubscribeLink(BucketLink& link, bool flag);
  // Clears `link`'s subscription (state, prefix, server type), then sends it.
  [[nodiscard]] LormErr UnSubscribeLink(BucketLink& link);
  // The link and its past runs of one kind (import or export). An answer
  // without the link answers DontExist and changes nothing.
  [[nodiscard]] LormErr HistoryLink(BucketLink& link, std::deque<LinkHistory>& history, bool import);
  // Asks the server to clean the link's hot layer now.
  [[nodiscard]] LormErr CleanLink(BucketLink& link);
  // Ends the running import or export of `link` as failed: the state and
  // the history entry move to ImportFailed or ExportFailed (end time now)
  // and both are sent. A link that runs no job answers FatalError and
  // sends nothing.
  [[nodiscard]] LormErr UpdateStateToFailed(BucketLink& link);

  // Creation and deletion of a link with its directory marks.
  //
  // The smallest chunk size a link root keeps, and the size a smaller one
  // is raised to.
  static constexpr uint32_t kMinLinkChunkSize = 0x500000;
  static constexpr uint32_t kRaisedLinkChunkSize = 0x4000000;
  // Creates the link of `link`'s root directory and buckets: the root must
  // be an existing empty directory other than "/" (InvalidArgument for "/"
  // and for an empty root, NotEmpty for a directory with entries, the
  // lookup's code otherwise); its chunk size is raised (SetStripSize), the
  // server creates the link, and the root's entry in its parent and the
  // root itself are marked with the new id. The pair is the result and the
  // new id (0 unless OK). A server answering id 0 is an InternalError. When
  // a step after the server created the link fails, the new link is
  // deleted again (forced) and the step's code is returned: no link is left
  // whose id nobody learns.
  [[nodiscard]] std::pair<LormErr, uint32_t> CreateLink(BucketLink& link);
  // Raises the chunk size of the root's stripe pattern to
  // kRaisedLinkChunkSize when it is below kMinLinkChunkSize.
  [[nodiscard]] LormErr SetStripSize(BucketLink& link);
  // Deletes the link of `link`'s id (DontExist when the server does not
  // list it); `force` asks the server to delete it whatever its state.
  // Once the server has accepted, the marks of the root directory are
  // cleared when it still exists and is empty (a root gone counts as
  // done). `link` takes the listed root directory.
  [[nodiscard]] LormErr DeleteLink(BucketLink& link, bool force);

  // Administrative requests carried out here, never sent
  // (BucketLinkOpsAdmin.cc).
  //
  // AdminListFiles: lists the files below `link`'s root directory, starting
  // at `op.offset` of the root's listing, into `op.paths` (replaced), at
  // most `op.count` of them. The scan ends at the end of the listing page
  // on which it met a file past the count: Interrupted then tells that
  // more files remain; OK that the tree held no more; a failed location or
  // listing of the root answers its code.
  // AdminExportFile: exports the one file of `op.paths` as an
  // administrative single-file run (nothing uploaded, the link's state and
  // history left alone) and answers ExportLink's result; any other number
  // of paths answers InvalidArgument and exports nothing.
  // Any other sub-operation or operation answers NotSupported.
  [[nodiscard]] LormErr AdminLink(BucketLink& link, BucketLinkAdminOp& op);

  // The keep-running flag back to true, the runtime error back to OK.
  void Reset();
  void SetStopRunning() { keep_running_.exchange(false); }
  void SetRuntimeErr(LormErr err) { runtime_err_.exchange(err); }
  bool KeepRunning() const { return keep_running_.load(); }
  LormErr RuntimeErr() const { return runtime_err_.load(); }

  // Chunk operations and the import job (BucketLinkOpsImport.cc).
  //
  // One batch of `op` on the storage targets of the file `info` describes:
  // one chunk request per chunk of the batch (import, upload) or per target
  // that holds data (the checks), sent through the dynamic workers, waited
  // for and merged into `op`. Requires a WorkerControl whose workers run.
  // `info.s3off` is left at the offset of the last chunk queued. A pattern
  // without targets answers InvalidArgument and sends nothing; a stopping
  // application answers Abort (after the queued works ended).
  void OperateFileChunks(const BucketLink& link, DFS::FileInfo& info, BucketLinkFileOp& op);
  // Imports all of the file's data, batch after batch of the link's
  // strips; the first batch error is returned, nothing is retried.
  [[nodiscard]] LormErr ImportFile(BucketLink& link, DFS::FileInfo& info);
  // Runs the import job of `link` (the caller's copy, which the job
  // updates) to its end: Imported, or ImportFailed through
  // UpdateStateToFailed. `force` goes to the state change and the first
  // state update. Results: OK; QuotaExceeded after a quota stop;
  // Interrupted, Abort or the import's error for a failed job;
  // InternalError, PermissionDenied, NotSupported or a request's error when
  // the job could not start.
  [[nodiscard]] LormErr ImportLink(BucketLink& link, bool force);

  // Object upload and the export job (BucketLinkOpsExport.cc).
  //
  // One part per chunk, and S3 takes at most this many parts.
  static constexpr int64_t kMaxExportParts = 10000;
  // The export types: what a file's S3 information records after upload.
  static constexpr uint32_t kSameKey = 0;
  static constexpr uint32_t kNewKey = 1;
  static constexpr uint32_t kOtherBucket = 2;
  // The user metadata that marks an object written by an export: the
  // file's recorded ETag followed by its entry id.
  static constexpr const char* kOldEtagMeta = "lorm-old-etag-eid";
  // Uploads the file at `path` as one object of the export bucket; on
  // success `new_etag` and `new_key` hold what the file's S3 information
  // must record (untouched for a file of no link).
  [[nodiscard]] LormErr ExportFile(BucketLink& link, const std::string& path, DFS::FileInfo& info,
                                   std::string& new_etag, std::string& new_key);
  // OK when the object at `key` may be overwritten: absent, recorded ETag
  // unknown or equal, written by an earlier export of this file, or the
  // scope does not check. RemoteChanged, or InternalError when the lookup
  // failed.
  [[nodiscard]] LormErr CheckS3FileChanged(const DFS::FileInfo& info, const std::string& key, uint8_t etag_scope);
  // A zero-length object at `key`, sent from memory, without metadata.
  [[nodiscard]] LormErr UploadZeroObjDirectly(const BucketLink& link, const DFS::FileInfo& info,
                                              const std::string& key, std::string& new_etag, std::string& new_key);
  // A multipart upload whose parts the storage targets send, one per chunk.
  [[nodiscard]] LormErr UploadObjectByMultipart(const BucketLink& link, DFS::FileInfo& info, const std::string& key,
                                                std::string& new_etag, std::string& new_key);
  [[nodiscard]] uint32_t GetExportType(const BucketLink& link, const std::string& key, const DFS::FileInfo& info);
  // OK: export the file; Ignore: out of scope; 1: in scope but clean;
  // InvalidArgument for an unknown scope; a failed dirty check's code.
  [[nodiscard]] LormErr IsInExportScope(BucketLink& link, const std::string& path, DFS::FileInfo& info);
  [[nodiscard]] LormErr NeedDoUpload(BucketLink& link, const std::string& path, DFS::FileInfo& info) {
    return IsInExportScope(link, path, info);
  }
  // Tells the file's storage targets that its chunks need no upload.
  [[nodiscard]] LormErr SetFileDontUpload(BucketLink& link, const std::string& path, DFS::FileInfo& info);
  // (failed, exported) as the storage targets report the file.
  std::pair<bool, bool> CheckFileExported(BucketLink& link, const std::string& path, DFS::FileInfo& info);
  // Runs the export job of `link` to its end (Exported, or ExportFailed
  // through UpdateStateToFailed). `force` goes to the starting state change
  // and update.
  [[nodiscard]] LormErr ExportLink(BucketLink& link, const BucketLinkExportHint& hint, bool force);
  // The keep-running flag itself, for scans that test it as they go.
  std::atomic<bool>& keep_running_flag() { return keep_running_; }

  // What the application tells the job: whether it is stopping. Set before
  // a job runs.
  void SetAppHooks(std::function<bool()> stopping) { app_stopping_ = std::move(stopping); }
  // No application to work for, or it is stopping: every job winds down.
  bool AppGone() const { return map_.app == nullptr || (app_stopping_ && app_stopping_()); }
  bool IsExceededInodeProjQuota(uint64_t project_id) const { return inode_quota_.get()(project_id); }

  // The job's dynamic workers and S3 I/O object; replaced by the job that
  // starts, read by its threads while it runs.
  void SetWorkerControl(std::shared_ptr<WorkerControl> control) { worker_control_ = std::move(control); }
  const std::shared_ptr<WorkerControl>& worker_control() const { return worker_control_; }
  void SetS3IO(std::shared_ptr<tiering::S3IO> io) { s3io_ = std::move(io); }
  const std::shared_ptr<tiering::S3IO>& s3io() const { return s3io_; }
  const ClusterMap& cluster_map() const { return map_; }
  RpcClock& clock() const { return clock_; }

  const std::shared_ptr<DFS>& dfs() const { return dfs_; }
  S3Store* s3_store() const { return s3_store_; }
  AwsS3ClientPool* s3_pool() const { return s3_pool_; }
  Node* local_node() const { return local_node_; }
  unsigned job_queue_capacity() const { return job_queue_capacity_; }

 private:
  // ListPartLinks, also giving (when `carried` is not null) the ids of all
  // the entries the page carried, Deleted ones included.
  LormErr ListPage(std::map<unsigned int, BucketLink>& links, unsigned int& total, unsigned int page, unsigned int size,
                   const std::string& key, std::vector<unsigned int>* carried);

  // Sends `request` to the master with retries; the answer stays in `rpc`.
  template <typename Rpc, typename Msg>
  LormErr Send(Rpc& rpc, Msg& request);

  std::atomic<bool> keep_running_{true};
  std::atomic<LormErr> runtime_err_{LormErr_OK};
  // Constant after construction.
  const ClusterMap map_;
  RpcClock& clock_;
  const std::shared_ptr<DFS> dfs_;
  S3Store* const s3_store_;
  AwsS3ClientPool* const s3_pool_;
  Node* const local_node_;
  const unsigned job_queue_capacity_;
  // The same check as the file-system client's.
  const Required<DFS::InodeQuotaCheck> inode_quota_;
  // Set before a job runs (SetAppHooks).
  std::function<bool()> app_stopping_;
  // Written by the job's starting thread before its threads run.
  std::shared_ptr<WorkerControl> worker_control_;
  std::shared_ptr<tiering::S3IO> s3io_;
};

}  // namespace s3link
