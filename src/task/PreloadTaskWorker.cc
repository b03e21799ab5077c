#include "task/PreloadTaskWorker.h"

#include <utility>

#include "common/threading/MultiWorkQueue.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/SysInfo.h"
#include "namespace/WorkEnv.h"
#include "namespace/dfs/DFS.h"
#include "nodes/Node.h"
#include "s3link/BucketLinkOps.h"
#include "s3link/WorkerControl.h"
#include "task/FilePreloader.h"
#include "task/FileWalk.h"
#include "task/Report.h"
#include "task/TaskEngine.h"

namespace task {

namespace {

// The preloaders of a task that leaves the number to the host and the host
// cannot tell.
constexpr long kPreloadFallbackThreads = 4;

}  // namespace

PreloadTaskWorker::PreloadTaskWorker(const Task& task, TaskEngine* engine, Deps deps)
    : engine_(engine),
      deps_(std::move(deps)),
      given_(task),
      task_(task),
      queue_(kQueueCapacity),
      ops_(std::make_unique<TaskOps>(engine->Env().Map(), engine->LocalNode(), *engine->Env().clock)) {}

PreloadTaskWorker::~PreloadTaskWorker() {
  // The engine's slot frees exactly when the task is over: the worker
  // destroys the work right after Process returned.
  engine_->SubCount();
  preloaders_.clear();
  report_.reset();
  walk_.reset();
}

unsigned PreloadTaskWorker::PreloaderCount() const {
  if (given_.threads != 0) return given_.threads;
  const long cpus = deps_.online_cpus ? deps_.online_cpus() : SysInfo::NrOnlineCPU();
  return static_cast<unsigned>(cpus > 0 ? cpus : kPreloadFallbackThreads);
}

void PreloadTaskWorker::Process(char*, unsigned, char*, unsigned) {
  const WorkEnv& env = engine_->Env();
  const ClusterMap map = env.Map();
  // Both file-system clients refuse directories in a project over its inode
  // quota.
  dfs_ = std::make_shared<DFS>(map, env.inode_quota, *env.clock);
  link_ops_ = std::make_shared<s3link::BucketLinkOps>(map, env.inode_quota, *env.clock, deps_.s3_store, env.s3_pool,
                                                      engine_->LocalNode().get());
  // The chunk operations give up once the engine or the agent stops, so a
  // preloader sees the stop after the file in hand.
  link_ops_->SetAppHooks([this] { return EngineStopping() || engine_->Env().IsStopping(); });
  const unsigned n = PreloaderCount();
  workers_ = std::make_shared<s3link::WorkerControl>(std::make_shared<MultiWorkQueue>(0, 1000));
  link_ops_->SetWorkerControl(workers_);
  workers_->FillWorkerList(n);
  LOG(S3, INFO, "TieringTask start task={}", given_.ToStr());
  workers_->StartWorkers();

  walk_ = std::make_unique<FileWalk>(this);
  report_ = std::make_unique<Report>(this);
  for (unsigned i = 0; i < n; ++i) preloaders_.push_back(std::make_unique<FilePreloader>(this));
  // Registered before any preloader runs, so that none takes the empty
  // queue of a walk not yet started for a finished one.
  queue_.RegisterProducer();
  walk_->Start();
  report_->Start();
  for (auto& preloader : preloaders_) preloader->Start();

  walk_->Join();
  for (auto& preloader : preloaders_) preloader->Join();
  report_->Finish();
  report_->Join();
  workers_->StopWorkers();
}

void PreloadTaskWorker::AddTotal() {
  ScopedLock lock(counter_lock_);
  task_.total += 1;
}

void PreloadTaskWorker::AddResult(bool ok) {
  ScopedLock lock(counter_lock_);
  if (ok) {
    task_.success += 1;
  } else {
    task_.failed += 1;
  }
}

Task PreloadTaskWorker::Snapshot() const {
  SharedLock lock(counter_lock_);
  return task_;
}

void PreloadTaskWorker::SetStatus(TaskStatus status) {
  ScopedLock lock(counter_lock_);
  task_.status = status;
}

bool PreloadTaskWorker::EngineStopping() const { return engine_->IsTerminating(); }

void PreloadTaskWorker::ReleaseOnEngineStop() {
  queue_.Stop();
  ops_->scan.store(false);
}

}  // namespace task
