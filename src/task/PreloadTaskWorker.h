// task::PreloadTaskWorker: the work that runs one preload task on a task
// engine's worker. It brings the data of the S3-backed files under the
// task's path back onto the storage targets: one walk thread ("taskwalk")
// queues the files that belong to the task's bucket link or tiering
// configuration (the task's load_id), n preloader threads ("taskpreload")
// import each queued file's data through the chunk operations of the
// bucket-link pipeline and record its layer at its metadata server, and a
// report thread ("taskreport") sends the progress to the master every
// period and decides the final status: Success once the walk and every
// preloader are done, Abort when the engine stops, unchanged when the
// master answered a progress report with Abort.
//
// Counting: `total` counts every file the walk queues, `success` the files
// whose data was imported, `failed` the others (a file left because the
// engine stopped included); skipped files count nowhere.
//
// Ownership: borrows the engine, which outlives every work it hands out
// (its destructor joins the workers that run them); owns the task's
// threads, the queue, its own task operations, the file-system client, the
// link operations and the dynamic workers.
//
// Threading: Process runs on the engine's worker and returns after every
// thread of the task has been joined; the counters are written under the
// counter lock's write side and copied under its read side; the status is
// written by the report thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Mutex.h"
#include "common/threading/Work.h"
#include "net/messages/records/TaskRecord.h"
#include "task/TaskOps.h"

class DFS;
class S3Store;

namespace s3link {
class BucketLinkOps;
class WorkerControl;
}  // namespace s3link

namespace task {

class FilePreloader;
class FileWalk;
class Report;
class TaskEngine;

class PreloadTaskWorker : public Work {
 public:
  // The capacity of the path queue: it bounds memory while a large tree is
  // walked.
  static constexpr unsigned int kQueueCapacity = 100000;

  struct Deps {
    // The S3 configurations the link operations see; may be null.
    S3Store* s3_store = nullptr;
    // The pause between two progress reports.
    std::chrono::milliseconds report_period{5000};
    // The preloaders and dynamic workers of a task that asks for 0
    // threads; unset: the online processors (4 when unknown).
    std::function<long()> online_cpus;
  };

  PreloadTaskWorker(const Task& task, TaskEngine* engine, Deps deps);
  ~PreloadTaskWorker() override;

  void Process(char* buf_in, unsigned buf_in_len, char* buf_out, unsigned buf_out_len) override;
  std::string ClassName() override { return "PreloadTaskWorker"; }

  // What the task's threads share. The task as the engine handed it over,
  // never written: its type, load, path and thread count.
  const Task& task() const { return given_; }
  TaskEngine& engine() const { return *engine_; }
  TaskOps& ops() { return *ops_; }
  ManyWriteManyReadQueue<std::string>& queue() { return queue_; }
  const std::shared_ptr<DFS>& dfs() const { return dfs_; }
  const std::shared_ptr<s3link::BucketLinkOps>& link_ops() const { return link_ops_; }
  std::chrono::milliseconds report_period() const { return deps_.report_period; }

  // The counters, under the counter lock.
  void AddTotal();
  void AddResult(bool ok);
  // A copy of the record as it stands.
  Task Snapshot() const;
  // Written by the report thread only.
  void SetStatus(TaskStatus status);
  // True once the engine stops (the agent shuts down).
  bool EngineStopping() const;
  // Releases whoever waits on the queue and ends the walk between two
  // entries: the engine stops, so nothing more is taken from the queue and
  // a walk blocked on a full queue would otherwise wait for ever.
  void ReleaseOnEngineStop();

 private:
  unsigned PreloaderCount() const;

  // Constant after construction.
  TaskEngine* const engine_;
  const Deps deps_;
  const Task given_;

  // Status written by the report thread only.
  Task task_ GUARDED_BY(counter_lock_);
  mutable SharedMutex counter_lock_;

  // Thread-safe by themselves.
  ManyWriteManyReadQueue<std::string> queue_;
  std::unique_ptr<TaskOps> ops_;

  // Process's thread only; the task's threads borrow them while they run.
  std::shared_ptr<DFS> dfs_;
  std::shared_ptr<s3link::BucketLinkOps> link_ops_;
  std::shared_ptr<s3link::WorkerControl> workers_;
  std::unique_ptr<FileWalk> walk_;
  std::unique_ptr<Report> report_;
  std::vector<std::unique_ptr<FilePreloader>> preloaders_;
};

}  // namespace task
