#include "task/TaskEngine.h"

#include <string>
#include <utility>

#include "common/config/AgentConfig.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/ThreadingApp.h"
#include "common/threading/Work.h"
#include "common/threading/Worker.h"
#include "common/toolkit/Log.h"
#include "namespace/WorkEnv.h"

namespace task {

namespace task_engine {
namespace {

// The workers' input and output buffers.
constexpr uint64_t kWorkerBufLen = 1048576;

}  // namespace
}  // namespace task_engine

TaskEngine::TaskEngine(TaskType type, Deps deps) : Thread("taskengine"), type_(type), deps_(std::move(deps)) {}

TaskEngine::~TaskEngine() {
  for (auto& worker : workers_) worker->TerminateSelf();
  // A worker blocked on the empty queue sees its stop flag only once it
  // wakes: one harmless work per worker wakes each of them.
  for (auto& worker : workers_) {
    if (std::shared_ptr<MultiWorkQueue> queue = worker->GetQueue().lock()) queue->AddDirectWork(new DummyWork());
  }
  for (auto& worker : workers_) {
    if (worker->IsStarted()) worker->Join();
  }
  workers_.clear();
  queue_.reset();
}

uint32_t TaskEngine::LimitOf(const AgentConfig& config, TaskType type) {
  switch (type) {
    case TaskType::kTiering:
      return config.tiering_task_limit.Val();
    case TaskType::kProjectQuota:
      return config.projectquota_task_limit.Val();
    default:
      return config.bucketlink_task_limit.Val();
  }
}

void TaskEngine::Run() {
  try {
    agent_id_ = deps_.env->local_node_id;
    // Read once: a later change of the setting applies to the next start.
    limit_ = deps_.config ? LimitOf(*deps_.config, type_) : 1;
    queue_ = std::make_shared<MultiWorkQueue>(0, 1000);
    LOG(TASK, INFO, "Init workers with limit={}", limit_);
    for (uint32_t i = 1; i <= limit_; ++i) {
      auto worker = std::make_unique<Worker>("TaskWork" + std::to_string(i), queue_, QueueWorkType_DIRECT);
      worker->SetBufferLengths(task_engine::kWorkerBufLen, task_engine::kWorkerBufLen, 0);
      workers_.push_back(std::move(worker));
    }
    for (auto& worker : workers_) worker->Start();
    RegSignalHandler();
    RequestLoop();
    LOG(TASK, INFO, "Module stopped");
  } catch (std::exception& e) {
    if (ThreadingApp* app = Thread::CurrentApp()) app->HandleModuleException(e);
  }
}

void TaskEngine::RequestLoop() {
  const WorkEnv& env = *deps_.env;
  // Its outcome does not matter: the fetch goes through the master lookup
  // whatever the map holds.
  env.InitCommon();
  ops_ = std::make_unique<TaskOps>(env.Map(), deps_.local_node, *env.clock);
  (void)ops_->Reconnect(type_, agent_id_);
  bool dispatched = false;
  std::chrono::milliseconds wait = deps_.short_wait;
  auto stopping_after = [this](std::chrono::milliseconds ms) {
    return deps_.wait ? deps_.wait(ms) : WaitForTerminate(ms);
  };
  while (!stopping_after(wait)) {
    // An engine without a maker for the ops of its type would fetch tasks
    // only to drop them, leaving them Running at the master with nobody
    // working on them: it waits as if it were full.
    if (running_.load() >= limit_ || !RunsAnyOp()) {
      wait = deps_.long_wait;
      continue;
    }
    // The master hands this engine new tasks only once it has announced
    // itself free again.
    if (running_.load() == 0 && dispatched) {
      (void)ops_->Reconnect(type_, agent_id_);
      dispatched = false;
    }
    Task task;
    task.type = type_;
    task.agent_id = agent_id_;
    if (ops_->FetchTask(task).first != LormErr_OK) {
      wait = deps_.long_wait;
      continue;
    }
    if (Dispatch(task)) dispatched = true;
    wait = deps_.short_wait;
  }
}

bool TaskEngine::RunsAnyOp() const {
  if (type_ == TaskType::kProjectQuota) return deps_.add_quota || deps_.delete_quota;
  return static_cast<bool>(deps_.preload);
}

bool TaskEngine::Dispatch(const Task& task) {
  if (type_ == TaskType::kProjectQuota) {
    const MakeWork* maker = nullptr;
    if (task.op == TaskOp::kAddQuota) maker = &deps_.add_quota;
    if (task.op == TaskOp::kDeleteQuota) maker = &deps_.delete_quota;
    if (!maker || !*maker) {
      LOG(TASK, WARN, "Fetch a un support task op={}", ToStr(task.op));
      return false;
    }
    AddCount();
    HandOut((*maker)(task, *this));
    return true;
  }
  if (task.op != TaskOp::kPreload || !deps_.preload) {
    LOG(TASK, WARN, "Fetch a un support task={}", task.ToStr());
    return false;
  }
  // Counted before the work exists: its destructor gives the slot back.
  AddCount();
  HandOut(deps_.preload(task, *this));
  return true;
}

void TaskEngine::HandOut(std::unique_ptr<Work> work) {
  // A maker that made nothing leaves no work whose destructor frees the slot.
  if (!work) {
    SubCount();
    return;
  }
  queue_->AddDirectWork(work.release());
}

}  // namespace task
