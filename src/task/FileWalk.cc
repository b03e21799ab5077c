#include "task/FileWalk.h"

#include "common/toolkit/Log.h"
#include "namespace/dfs/DFS.h"
#include "task/PreloadTaskWorker.h"

namespace task {

FileWalk::FileWalk(PreloadTaskWorker* worker) : Thread("taskwalk"), worker_(worker) {}

void FileWalk::Run() {
  RegSignalHandler();
  LOG(S3, INFO, "Start to walk");
  Walk();
}

void FileWalk::Walk() {
  const Task& task = worker_->task();
  ManyWriteManyReadQueue<std::string>& queue = worker_->queue();
  DFS& dfs = *worker_->dfs();
  DFS::DirInfo located;
  if (dfs.Locate(task.path, located) != LormErr_OK) {
    LOG(TASK, WARN, "No such file or path={}", task.ToStr());
    queue.UnregisterProducer();
    return;
  }
  if (located.entry.entry_type == EntryInfo::kTypeDirectory) {
    DFS::ScanDirArgs args;
    args.path = task.path;
    DFS::ScanDirOut out;
    out.files = &queue;
    // Its failures are logged where they happen; the walk ends with what
    // was queued.
    (void)dfs.ScanDir(args, out, worker_->ops().scan, [this](std::string& path) { return Accept(path); });
    queue.UnregisterProducer();
    LOG(S3, INFO, "Finished to walk , total={}", worker_->Snapshot().total);
    return;
  }
  // A single file: the preloader makes its own checks.
  queue.Add(task.path);
  worker_->AddTotal();
  queue.UnregisterProducer();
}

LormErr FileWalk::Accept(std::string& path) {
  const Task& task = worker_->task();
  DFS::FileInfo info;
  if (worker_->dfs()->FillFileInfo(path, 0, info) != LormErr_OK) {
    LOG(S3, WARN, "Failed to fill file info ignored fpath={}", path);
    return LormErr_Ignore;
  }
  if (info.entry.entry_type == EntryInfo::kTypeSymlink) {
    LOG(S3, INFO, "Skip symlink file={}", path);
    return LormErr_Ignore;
  }
  const uint32_t id = task.type == TaskType::kTiering ? info.tiering : info.link;
  if (info.ons3 == 0 || id != task.load_id) {
    LOG(S3, INFO, "Skip local file={}", path);
    return LormErr_Ignore;
  }
  // A stopped queue drops the path: it is not handed on, so not counted.
  if (worker_->queue().IsStopped()) return LormErr_Ignore;
  worker_->AddTotal();
  return LormErr_OK;
}

}  // namespace task
