/*
 * Turns recycle-bin operations into request messages for the master and the metadata servers, and
 * builds the longer jobs out of them. Bin and task requests fill one message and go through
 * ToMaster or SendTaskOp, while a listing fans out one work per target and merges the pages.
 * DeleteFiles and RecoverFiles choose between a single file and a prefix run, whose threads call
 * back into the same object for each file. Those threads return nothing, so last_err carries their
 * failures to the method that started the run.
 */
#include "recycle/RecycleOps.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "clustermap/MirrorMapper.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"
#include "net/rpc/RPC.h"
#include "nodes/NodeStoreServers.h"
#include "recycle/DeletingControl.h"
#include "recycle/FilesLister.h"
#include "recycle/ListRecycleFilesWork.h"
#include "recycle/RecoveringControl.h"

namespace recycle {
namespace {

// One request to the master management server; `on_ok` reads the answer
// of a successful exchange.
template <typename Resp, typename Msg, typename OnOk>
LormErr ToMaster(const RecycleOps::Context& context, Msg& msg, const char* failure_text, OnOk on_ok) {
  RPC<Resp> rpc(context.map, Resp::kType, *context.clock);
  const LormErr err = rpc.SendWithRetry(msg, NODETYPE_Mgmt, 0, false, false);
  if (err != LormErr_OK) {
    LOG(RECYCLE, WARN, "{} err={}", failure_text, LormErrToStr(err));
    return err;
  }
  on_ok(*rpc.resp);
  return LormErr_OK;
}

LormErr BinRequest(const RecycleOps::Context& context, uint32_t op, const Recycle& bin, const char* failure_text,
                   RecycleMap* answer = nullptr) {
  RecycleMsg msg;
  msg.op = op;
  msg.recycle = bin;
  // answer is null for operations that need only the result code; otherwise the records are moved
  // out of the response, which dies with the exchange.
  return ToMaster<RecycleRespMsg>(context, msg, failure_text, [answer](RecycleRespMsg& resp) {
    if (answer) *answer = std::move(resp.recycles);
  });
}

Recycle BinById(uint32_t id) {
  Recycle bin;
  bin.id = id;
  return bin;
}

// "Failed to creare delete files task" is the text every task request of
// this class logs, whichever it is.
constexpr const char* kTaskFailure = "Failed to creare delete files task";

}  // namespace

RecycleOps::RecycleOps(Context context) : context_(std::make_shared<const Context>(std::move(context))) {}

void RecycleOps::Refill(Context context) {
  // Built before the lock is taken, so the mutex is not held for the allocation. Operations that
  // already took the old pointer keep that context alive until they finish.
  auto fresh = std::make_shared<const Context>(std::move(context));
  ScopedLock lock(context_mutex_);
  context_ = std::move(fresh);
}

std::shared_ptr<const RecycleOps::Context> RecycleOps::context() const {
  ScopedLock lock(context_mutex_);
  return context_;
}

// The "/" is added unconditionally and the collapse removes a doubled one: "a//b/" becomes
// "/a//b/", then "/a/b/", then "/a/b". An empty path becomes "/", loses it as a trailing slash and
// is set back to "/" at the end. When only the locate fails, path already holds the normal form.
LormErr RecycleOps::CheckPath(std::string& path) {
  const std::string raw = "/" + path;
  std::string normal;
  normal.reserve(raw.size());
  for (char c : raw) {
    if (c == '/' && !normal.empty() && normal.back() == '/') continue;
    normal.push_back(c);
  }
  if (!normal.empty() && normal.back() == '/') normal.pop_back();
  if (!normal.empty()) {
    // Each component of the normal form starts with one '/', so slashes count components: "/a/b"
    // has 2.
    size_t components = 0;
    for (char c : normal) components += c == '/';
    if (components > kMaxPathComponents || normal.size() > kMaxPathLength) {
      LOG(RECYCLE, WARN, "Failed: limit(dir_len <= 1024, dir_layer <= 16) to set tiering path");
      return LormErr_NotSupported;
    }
  }
  path = normal.empty() ? "/" : normal;
  const auto context = this->context();
  DFS::DirInfo located;
  const LormErr err = context->dfs->Locate(path, located);
  if (err != LormErr_OK) {
    LOG(RECYCLE, WARN, "Failed to locate fpath={} err={}", path, LormErrToStr(err));
    return err;
  }
  return LormErr_OK;
}

LormErr RecycleOps::Create(Recycle& bin) {
  if (LormErr err = CheckPath(bin.path); err != LormErr_OK) return err;
  RecycleMap answer;
  // The request carries the path as CheckPath rewrote it. The temporary from context() lives until
  // this statement ends and keeps the context valid through the exchange, even if Refill swaps it
  // meanwhile.
  const LormErr err = BinRequest(*context(), RecycleOp::kCreate, bin, "Failed to Create", &answer);
  if (err == LormErr_OK && !answer.empty()) bin = answer.begin()->second;
  return err;
}

LormErr RecycleOps::Update(Recycle& bin) {
  return BinRequest(*context(), RecycleOp::kUpdate, bin, "Failed to Update");
}

LormErr RecycleOps::Enable(uint32_t id) {
  return BinRequest(*context(), RecycleOp::kEnable, BinById(id), "Failed to Enable");
}

LormErr RecycleOps::Disable(uint32_t id) {
  return BinRequest(*context(), RecycleOp::kDisable, BinById(id), "Failed to Disable");
}

LormErr RecycleOps::List(uint32_t id, RecycleMap& bins) {
  RecycleMap answer;
  const LormErr err = BinRequest(*context(), RecycleOp::kList, BinById(id), "Failed to List", &answer);
  if (err == LormErr_OK) bins = std::move(answer);
  return err;
}

LormErr RecycleOps::Delete(uint32_t id) {
  // No delete task is created for a bin that could not be disabled. If creating the task fails
  // afterwards, the bin stays disabled, as nothing here enables it again.
  if (LormErr err = Disable(id); err != LormErr_OK) {
    LOG(RECYCLE, WARN, "Failed to Disable recycle befor delete files err={}", LormErrToStr(err));
    return err;
  }
  // A target of "/" with an empty eid is the form for which DeleteFiles chooses the prefix run.
  const LormErr err = CreateDeleteTask(id, "/", "", 0, false);
  if (err != LormErr_OK) LOG(RECYCLE, WARN, "Failed to Create Delete Task err={}", LormErrToStr(err));
  return err;
}

namespace {

LormErr CreateTask(const RecycleOps::Context& context, uint32_t id, const std::string& target, const std::string& eid,
                   uint32_t owner, uint8_t type) {
  RecycleTaskOpMsg msg;
  msg.op = RecycleTaskOpMsg::kCreate;
  msg.task.recycle_id = id;
  msg.task.target_path = target;
  msg.task.eid = eid;
  msg.task.owner_mds_id = owner;
  msg.task.task_type = type;
  return ToMaster<RecycleTaskOpRespMsg>(context, msg, kTaskFailure, [](RecycleTaskOpRespMsg&) {});
}

}  // namespace

LormErr RecycleOps::CreateDeleteTask(uint32_t id, const std::string& target, const std::string& eid, uint32_t owner,
                                     bool one_file) {
  return CreateTask(*context(), id, target, eid, owner,
                    one_file ? RecycleTask::kDeleteFile : RecycleTask::kDeleteRecycle);
}

LormErr RecycleOps::CreateRecoverFilesTask(uint32_t id, const std::string& target, const std::string& eid,
                                           uint32_t owner) {
  return CreateTask(*context(), id, target, eid, owner, RecycleTask::kRecover);
}

LormErr SendTaskOp(const RecycleOps::Context& context, RecycleTaskOpMsg& request,
                   std::map<uint32_t, RecycleTask>* tasks) {
  RPC<RecycleTaskOpRespMsg> rpc(context.map, RecycleTaskOpRespMsg::kType, *context.clock);
  const LormErr err = rpc.SendWithRetry(request, NODETYPE_Mgmt, 0, false, false);
  if (err == LormErr_OK && tasks) *tasks = std::move(rpc.resp->tasks);
  return err;
}

LormErr RecycleOps::AbortTask(uint64_t task_id) {
  RecycleTaskOpMsg msg;
  msg.op = RecycleTaskOpMsg::kAbort;
  msg.task.task_id = task_id;
  const LormErr err = SendTaskOp(*context(), msg);
  if (err != LormErr_OK) LOG(S3, WARN, "{} err={}", kTaskFailure, LormErrToStr(err));
  return err;
}

LormErr RecycleOps::ListTask(uint32_t id, std::map<uint32_t, RecycleTask>& tasks, bool inflight) {
  RecycleTaskOpMsg msg;
  msg.op = RecycleTaskOpMsg::kList;
  msg.inflight = inflight;
  msg.task.recycle_id = id;
  const LormErr err = SendTaskOp(*context(), msg, &tasks);
  if (err != LormErr_OK) LOG(S3, WARN, "{} err={}", kTaskFailure, LormErrToStr(err));
  return err;
}

// Copies the record without taking progress_lock, so a task whose threads are still counting has
// to come through Snapshot, as PipelineControl::Join does it.
LormErr RecycleOps::ReportTask(const RecycleTask& task, uint16_t feature_flags) {
  RecycleTaskOpMsg msg;
  msg.op = RecycleTaskOpMsg::kUpdate;
  msg.inflight = false;
  msg.task = task;
  msg.task.code_ver = 0;
  msg.feature_flags = feature_flags;
  return SendTaskOp(*context(), msg);
}

// Works in three phases: queue one work per target, wait while merging what has arrived, then
// check the errors and cut the page. A target's page, error and answered flag share one index, so
// the three vectors must grow together.
LormErr RecycleOps::ListFiles(const Recycle& bin, bool prev, RecycleKvMap& files, const std::string& last) {
  const auto context = this->context();
  const FilesLister::Targets targets = FilesLister::ChooseTargets(*this);
  // Shared with the works: a wait given up at shutdown leaves them counting
  // and writing into state that lives on without this frame.
  auto counter = std::make_shared<SynchronizedCounter>();
  std::vector<std::shared_ptr<RecycleKvMap>> pages;
  std::vector<std::shared_ptr<LormErr>> errs;
  std::vector<std::shared_ptr<std::atomic<bool>>> answered;
  {
    // This strong reference ends with the block, before the wait starts; held any longer, it would
    // keep the queue alive and the expired() test below could never be true.
    std::shared_ptr<MultiWorkQueue> queue = context->sub_work_queue.lock();
    if (!queue) {
      if (targets.ids.empty()) return LormErr_OK;
      LOG(RECYCLE, WARN, "Failed to list recycle files as the sub work queue is gone");
      last_err = LormErr_InternalError;
      return LormErr_InternalError;
    }
    for (uint16_t target : targets.ids) {
      pages.push_back(std::make_shared<RecycleKvMap>());
      errs.push_back(std::make_shared<LormErr>(LormErr_OK));
      answered.push_back(std::make_shared<std::atomic<bool>>(false));
      queue->AddDirectWork(new ListRecycleFilesWork(bin, last, prev, target, context, counter, pages.back(),
                                                    errs.back(), answered.back()));
    }
  }
  const int expected = static_cast<int>(targets.ids.size());
  RecycleKvMap merged;
  // Pages merge while slower targets are still out, in target order (a key
  // met before keeps the earlier target's entry): each wake merges the
  // answered targets up to the first one still out, so that little of the
  // merge is left once the last one answers. A failed target ends the
  // merging; its code is answered below.
  size_t next_merge = 0;
  // With three targets of which the second and third answer first, next_merge stays 0 and nothing
  // merges; once the first answers, one call merges all three. The acquire load keeps the reads of
  // a page and its error behind the check of the flag.
  auto merge_answered = [&] {
    while (next_merge < pages.size() && answered[next_merge]->load(std::memory_order_acquire) &&
           *errs[next_merge] == LormErr_OK) {
      merged.merge(*pages[next_merge]);
      ++next_merge;
    }
  };
  // seen jumps to the current count: if two of three targets finish before the first wake, it goes
  // from 0 to 2 and the next wait is for 3. Only a wait that times out reaches the shutdown test.
  for (int seen = 0; seen < expected;) {
    if (counter->TimedWaitForCount(seen + 1, std::chrono::milliseconds(100))) {
      seen = counter->Count();
      merge_answered();
      continue;
    }
    // The works share all they touch with this call, so the wait may end as
    // soon as the application stops, whoever still holds the queue (its
    // workers hold it while they run, a hung exchange included); a queue no
    // one holds any more runs none of the works still in it.
    const bool stopping = context->stopping.get()();
    if (stopping || context->sub_work_queue.expired()) {
      LOG(GENERAL, WARN, "Failed to list recycle files as app is shutting down");
      last_err = LormErr_RpcSendFailed;
      return LormErr_RpcSendFailed;
    }
  }
  // Picks the first failure in target order, not in time. One failed target discards the pages of
  // all the others.
  for (const auto& err : errs) {
    if (*err != LormErr_OK) {
      last_err = *err;
      return *err;
    }
  }
  merge_answered();
  CutRecyclePage(std::move(merged), prev, bin.path, files);
  return LormErr_OK;
}

// A non-empty eid wins over target_path. RunPipeline returns OK even when single files failed, so
// last_err is what turns such a run into a failure. Nothing in this class clears last_err, so a
// code stored earlier on the same instance is answered too.
LormErr RecycleOps::DeleteFiles(RecycleTask& task) {
  LOG(RECYCLE, INFO, "DeleteFiles. task={}", task.ToStr());
  LormErr err = LormErr_NotSupported;
  if (!task.eid.empty()) {
    err = DeleteFileByEid(task.recycle_id, task.eid, task.owner_mds_id);
  } else if (!task.target_path.empty()) {
    err = DeleteFileByPrefix(task);
  }
  return err != LormErr_OK ? err : last_err.load();
}

// Here the owner decides, not the eid as in DeleteFiles: a task with an eid but owner 0 runs over
// target_path as a prefix.
LormErr RecycleOps::RecoverFiles(RecycleTask& task) {
  LOG(RECYCLE, INFO, "RecoverFiles. task={}", task.ToStr());
  LormErr err = LormErr_NotSupported;
  if (task.owner_mds_id != 0) {
    err = RecoverFileByEid(task.target_path, task.eid, task.owner_mds_id);
  } else if (!task.target_path.empty()) {
    err = RecoverFileByPrefix(task);
  }
  return err != LormErr_OK ? err : last_err.load();
}

// With threads=4 the answer is 4, with 4294967295 it is 256. With 0, three mirror groups give 3,
// no groups but five metadata nodes give 5, and neither gives 1. The limit applies to the bin's
// own number only, not to the group or node count.
uint32_t RecycleOps::WorkerCount(const Recycle& bin) {
  if (bin.threads != 0) return std::min(bin.threads, kMaxPipelineWorkers);
  const ClusterMap& map = context()->map;
  size_t count = map.meta_mirror ? map.meta_mirror->GetSize() : 0;
  // Without mirror groups every metadata node holds recycled files of its
  // own: a worker per node, so that a bin with the default of 0 threads is
  // never left without a worker to drain its queue.
  if (count == 0 && map.meta_nodes) count = map.meta_nodes->GetSize();
  return count == 0 ? 1 : static_cast<uint32_t>(count);
}

// A failed List leaves bins empty and therefore ends in DontExist, just like a bin that is gone.
// OK means only that the pipeline ran to its end; failed files show in the task's counters and
// last_err.
template <typename Pipeline>
LormErr RecycleOps::RunPipeline(RecycleTask& task, const char* start_text, const char* stop_text) {
  RecycleMap bins;
  (void)List(task.recycle_id, bins);
  auto found = bins.find(task.recycle_id);
  if (found == bins.end()) return LormErr_DontExist;
  Recycle bin = found->second;
  const uint32_t threads = WorkerCount(bin);
  if (threads != bin.threads && bin.threads != 0)
    LOG(RECYCLE, WARN, "Recycle bin threads={} is above the limit, the run has threads={}", bin.threads, threads);
  prefix = task.target_path;
  LOG(RECYCLE, INFO, "{} task={} threads={}", start_text, task.ToStr(), threads);
  {
    // The pipeline keeps pointers to the local bin and to task. The inner block destroys it, with
    // its queue and threads, while both still exist.
    Pipeline pipeline(this, &bin, static_cast<int>(threads), &task, queue_capacity);
    pipeline.Start();
    pipeline.Join();
  }
  LOG(RECYCLE, INFO, "{} task={} threads={}", stop_text, task.ToStr(), threads);
  return LormErr_OK;
}

LormErr RecycleOps::DeleteFileByPrefix(RecycleTask& task) {
  return RunPipeline<deleting::Control>(task, "Start deleting with multi threads.",
                                        "Stopped delete with multi threads.");
}

LormErr RecycleOps::RecoverFileByPrefix(RecycleTask& task) {
  return RunPipeline<recovering::Control>(task, "Start recovering with multi threads.",
                                          "Stopped recover with multi threads.");
}

LormErr RecycleOps::DeleteFileByEid(uint32_t id, const std::string& eid, uint32_t owner) {
  const auto context = this->context();
  RecycleDeleteFileMsg msg;
  msg.recycle_id = id;
  msg.eid = eid;
  // Owners are mirror groups only on a mirrored cluster, as the listings
  // that named them are.
  const bool by_group = context->map.meta_nodes && context->map.meta_nodes->IsRootMirrored();
  RPC<RecycleDeleteFileRespMsg> rpc(context->map, RecycleDeleteFileRespMsg::kType, *context->clock);
  return rpc.SendWithRetry(msg, NODETYPE_Meta, owner, by_group, false);
}

// Walks down the path one directory at a time, each made under the entry and owner of the one
// before. For the pieces a, b, f it makes "a", then "a/b", and re-makes f there. Directories
// already made stay when a later step fails.
LormErr RecycleOps::RecoverFileByEid(const std::string& path, const std::string& eid, uint32_t owner) {
  if (path.empty()) {
    LOG(RECYCLE, WARN, "Failed to create file. path size={}", path.size());
    return LormErr_InvalidArgument;
  }
  std::vector<std::string> pieces;
  StringTk::explode(path, '/', &pieces);
  // A "." or ".." would make the directories somewhere else than the path
  // the file was recycled from; such a path is refused before anything is
  // made.
  for (const std::string& piece : pieces) {
    if (piece == "." || piece == "..") {
      LOG(RECYCLE, WARN, "Failed to create file. path={} has a relative component", path);
      return LormErr_InvalidArgument;
    }
  }
  if (pieces.empty()) {
    LOG(RECYCLE, WARN, "Failed to create file. path size={}", path.size());
    return LormErr_InvalidArgument;
  }
  const std::string file_name = pieces.back();
  pieces.pop_back();
  // A file directly under the root has no directory piece; one empty piece makes the loop run
  // once, so that a parent is still looked up.
  if (pieces.empty()) pieces.emplace_back();

  const auto context = this->context();
  DFS& dfs = *context->dfs;
  EntryInfo parent;
  uint32_t parent_owner = 0;
  std::string dir_path;
  for (size_t k = 0; k < pieces.size(); ++k) {
    dir_path += pieces[k];
    // Only the last directory, the file's direct parent, is requested with the file's owner as
    // preferred; those above it pass 0.
    const uint32_t preferred = k + 1 == pieces.size() ? owner : 0;
    auto [err, dir] = dfs.CreateAndCacheDir(&parent, parent_owner, dir_path, true, 0, preferred, 0);
    if (err != LormErr_OK) {
      LOG(RECYCLE, INFO, "CreateAndCacheDir failed dir={} file_name={} err={}", dir_path, file_name, LormErrToStr(err));
      // Only the first directory gets a second try: "/" is made and becomes the parent in place of
      // the empty entry, then the same directory is tried once more. Deeper failures are answered
      // at once.
      if (err == LormErr_DontExist && k == 0) {
        auto [root_err, root] = dfs.CreateAndCacheDir(&parent, parent_owner, "/", true, 0, preferred, 0);
        if (root_err != LormErr_OK) {
          LOG(RECYCLE, WARN, "Failed to recover file for / not found");
          return root_err;
        }
        parent = root->entry;
        parent_owner = root->owner;
        std::tie(err, dir) = dfs.CreateAndCacheDir(&parent, parent_owner, dir_path, true, 0, preferred, 0);
      }
      if (err != LormErr_OK) {
        LOG(RECYCLE, WARN, "Failed to recover file={} dir_rpath={} err={}", file_name, dir_path, LormErrToStr(err));
        return err;
      }
    }
    parent = dir->entry;
    parent_owner = dir->owner;
    dir_path += "/";
  }
  dir_path.pop_back();

  DFS::DirInfoPtr dir = dfs.SearchDirInfo(dir_path);
  if (!dir) {
    // Just made and cached above; only an eviction by a concurrent creator
    // can have taken it out.
    Assert(false, "");
    return LormErr_InternalError;
  }
  EntryInfo file;
  file.owner_id = 0;
  file.parent_entry_id = dir->entry.entry_id;
  file.entry_id = eid;
  file.entry_type = EntryInfo::kTypeInvalid;
  file.feature_flags = dir->entry.IsMirrored() ? EntryInfo::kFlagMirrored : 0;

  ReMkFileFromRecyclingMsg msg;
  // The message only points at file, which must therefore outlive the send.
  msg.ei.ref = &file;
  msg.file = file_name;
  msg.dir_owner_id = dir->owner;
  msg.path = path;
  msg.feature_flags = ReMkFileFromRecyclingMsg::kWithPath;
  RPC<ReMkFileFromRecyclingRespMsg> rpc(context->map, ReMkFileFromRecyclingRespMsg::kType, *context->clock);
  // owner is addressed as a mirror group when the parent directory is mirrored, whereas
  // DeleteFileByEid decides by the root node.
  const LormErr err = rpc.SendWithRetry(msg, NODETYPE_Meta, owner, dir->entry.IsMirrored(), false);
  if (err != LormErr_OK) LOG(RECYCLE, WARN, "Failed to comm with mds. node_id={} file={}", owner, path);
  return err;
}

void RecycleOps::TotalCountRecord(uint64_t count, RecycleTask& task) {
  ScopedLock lock(progress_lock);
  task.total += count;
}

// Called by many workers at once; the write lock keeps increments from being lost and lets
// Snapshot see last_err's task counters between updates, never halfway through one.
void RecycleOps::TaskProgressRecord(LormErr err, RecycleTask& task) {
  ScopedLock lock(progress_lock);
  if (err != LormErr_OK) {
    last_err = err;
    ++task.failed;
  } else {
    ++task.succeed;
  }
}

// Copies the whole record under the shared lock, so total, succeed and failed belong to the same
// moment.
RecycleTask RecycleOps::Snapshot(const RecycleTask& task) {
  SharedLock lock(progress_lock);
  return task;
}

}  // namespace recycle
