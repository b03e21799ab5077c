// recycle::RecycleOps: the one way the recycle bin acts on the cluster. It
// keeps the bin records and creates tasks at the master management server,
// deletes or re-creates recycled files at the metadata servers -- one at a
// time, or every file under a prefix through a pipeline of threads
// (deleting::Control, recovering::Control) -- and counts a running task's
// progress for those threads.
//
// Every request goes through an RPC exchange (up to 16 tries, pauses of
// min(n - 1, 10) s, RpcSendFailed, TryAgain and, towards the management
// server, MgrNotMaster retried); a result is the answer's code when an
// answer came, else the failure of the last try.
//
// Ownership: the context's maps, nodes and queue belong to the application
// and outlive the object; the DFS is shared. A task's record and the bin
// record of a pipeline are the caller's.
//
// Threading: the pipeline threads of one task call DeleteFileByEid,
// RecoverFileByEid, TotalCountRecord and TaskProgressRecord at once. The
// task counters (and last_err through TaskProgressRecord) change only under
// progress_lock held for writing; `aborted` and `last_err` are atomics;
// `prefix` is written before a pipeline starts and only read while it runs.
// Refill swaps the context under a mutex, and every operation works on the
// context it found when it began, so a refill never changes what a running
// operation uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Required.h"
#include "net/messages/recycle/Recycle.h"
#include "net/messages/recycle/RecycleTask.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcClock.h"

class DFS;
class MultiWorkQueue;
class Node;

namespace recycle {

class RecycleTaskOpMsg;

class RecycleOps {
 public:
  // What each operation's exchanges and file-system look-ups are built from.
  struct Context {
    // The eight handles of the exchanges (master source, node stores, maps).
    ClusterMap map;
    std::shared_ptr<Node> local_node;
    // A new client per fill, so its directory cache starts empty.
    std::shared_ptr<DFS> dfs;
    // Empty in the task loop's instances.
    std::weak_ptr<MultiWorkQueue> sub_work_queue;
    // The pauses between tries: the application's clock, which its stop
    // aborts (RpcClock::NeverAborted() outside an application).
    Required<RpcClock*> clock;
    // True once the application (or the loop the operations run in) stops.
    Required<std::function<bool()>> stopping;
  };

  // Limits a bin path must keep after normalisation.
  static constexpr size_t kMaxPathLength = 1023;
  static constexpr size_t kMaxPathComponents = 16;
  // The most workers a prefix run starts, whatever a bin asks for: a count
  // from a tool that wrote -1, say, must neither leave the run without a
  // worker nor ask for more threads than the process can make.
  static constexpr uint32_t kMaxPipelineWorkers = 256;
  // The entries a prefix run's queue holds.
  static constexpr unsigned kPipelineQueueCapacity = 100000;

  explicit RecycleOps(Context context);
  RecycleOps(const RecycleOps&) = delete;
  RecycleOps& operator=(const RecycleOps&) = delete;

  // Replaces the context for operations that begin afterwards; prefix,
  // aborted and last_err stay.
  void Refill(Context context);

  // Normalises `path` ("/" + path, runs of '/' collapsed, a trailing '/'
  // dropped; empty becomes "/") and locates it. NotSupported when the
  // normal form has more than 16 components or more than 1023 bytes (path
  // unchanged); the locate's error otherwise.
  [[nodiscard]] LormErr CheckPath(std::string& path);

  // Bin records at the master. Create checks the path first and sends
  // nothing when it fails; on success the answer's first record (if any)
  // replaces `bin`. List replaces `bins` on success only.
  [[nodiscard]] LormErr Create(Recycle& bin);
  [[nodiscard]] LormErr Update(Recycle& bin);
  [[nodiscard]] LormErr Enable(uint32_t id);
  [[nodiscard]] LormErr Disable(uint32_t id);
  [[nodiscard]] LormErr List(uint32_t id, RecycleMap& bins);
  // Disables the bin, then queues a DeleteRecycle task over all of it.
  [[nodiscard]] LormErr Delete(uint32_t id);

  // Tasks at the master.
  [[nodiscard]] LormErr CreateDeleteTask(uint32_t id, const std::string& target, const std::string& eid, uint32_t owner,
                                         bool one_file);
  [[nodiscard]] LormErr CreateRecoverFilesTask(uint32_t id, const std::string& target, const std::string& eid,
                                               uint32_t owner);
  [[nodiscard]] LormErr AbortTask(uint64_t task_id);
  [[nodiscard]] LormErr ListTask(uint32_t id, std::map<uint32_t, RecycleTask>& tasks, bool inflight);
  // Stores the task's state and counters at the master (op Update, code_ver
  // 0); `feature_flags` go into the request's header.
  [[nodiscard]] LormErr ReportTask(const RecycleTask& task, uint16_t feature_flags = 0);

  // One page of the bin's recycled files, asked of every metadata server
  // (or mirror group on a mirrored root) at once on the sub-work queue and
  // merged in key order: `bin` names the bin, the listed directory (`path`,
  // empty: the whole bin) and the time marker (`expire_time`); `last` is the
  // key to continue from, `prev` lists the page before it. A whole-bin page
  // forward is the whole merge (at most 100 per target), otherwise at most
  // 100, a directory listing showing each sub-directory once. On failure
  // `files` is unchanged and last_err holds the code: the first failing
  // target's, RpcSendFailed when the application stops (or the queue ends)
  // before every target answered (noticed within 100 ms), InternalError without a sub-work queue.
  [[nodiscard]] LormErr ListFiles(const Recycle& bin, bool prev, RecycleKvMap& files, const std::string& last);

  // A task's work: one file (deletion: m_eid set; recovery: owner set), or
  // every file under m_target_path; NotSupported for neither. A prefix run
  // that itself succeeded answers last_err.
  [[nodiscard]] LormErr DeleteFiles(RecycleTask& task);
  [[nodiscard]] LormErr RecoverFiles(RecycleTask& task);
  // Runs a pipeline over the task's prefix and waits for it; DontExist when
  // the bin is gone (no thread starts).
  [[nodiscard]] LormErr DeleteFileByPrefix(RecycleTask& task);
  [[nodiscard]] LormErr RecoverFileByPrefix(RecycleTask& task);

  // One recycled file: removed at its owner, taken as a mirror group when
  // the root metadata node is mirrored.
  [[nodiscard]] LormErr DeleteFileByEid(uint32_t id, const std::string& eid, uint32_t owner);
  // Re-makes the directories on the way to `path`, then the file from its
  // recycled entry. InvalidArgument for an empty path or one with a "." or
  // ".." component (nothing is made); the failing step's error otherwise.
  [[nodiscard]] LormErr RecoverFileByEid(const std::string& path, const std::string& eid, uint32_t owner);

  // Counters of a running task.
  void TotalCountRecord(uint64_t count, RecycleTask& task);
  void TaskProgressRecord(LormErr err, RecycleTask& task);
  // The task's record with its counters read under progress_lock.
  RecycleTask Snapshot(const RecycleTask& task);

  // Workers of a prefix run over `bin`: its `threads` up to
  // kMaxPipelineWorkers, or with 0 one per metadata mirror group -- one per
  // metadata node on a cluster without mirror groups, and never none.
  uint32_t WorkerCount(const Recycle& bin);

  std::shared_ptr<const Context> context() const;

  // The prefix of the running prefix task; kept afterwards.
  std::string prefix;
  // Set once the master answers a progress report with Abort.
  std::atomic<bool> aborted{false};
  // The last failed file's or listing's code; 0 in a new instance.
  std::atomic<LormErr> last_err{LormErr_OK};
  // Guards the counters of the task being run.
  SharedMutex progress_lock;
  // How often a pipeline reports its progress.
  std::chrono::milliseconds report_interval{5000};
  // The entries a pipeline's queue holds.
  unsigned queue_capacity = kPipelineQueueCapacity;

 private:
  template <typename Pipeline>
  LormErr RunPipeline(RecycleTask& task, const char* start_text, const char* stop_text);

  mutable Mutex context_mutex_;
  // Each operation keeps the one it began with.
  std::shared_ptr<const Context> context_ GUARDED_BY(context_mutex_);
};

// One task request to the master through the retrying exchange built from
// `context`. It logs nothing of its own, so each caller writes its own line;
// on success the answer's tasks replace `*tasks` when given, which stays
// untouched on failure.
[[nodiscard]] LormErr SendTaskOp(const RecycleOps::Context& context, RecycleTaskOpMsg& request,
                                 std::map<uint32_t, RecycleTask>* tasks = nullptr);

}  // namespace recycle
