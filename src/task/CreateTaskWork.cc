/*
 * Checks a create request step by step and sends it to the master only when no check refused it.
 * Run turns the request into one mutable Task; the quota pre-check may write into that record, and
 * the same record then goes to the create and supplies the answer's load_id. A refusal returns
 * early with its own code and text, before the create and without setting the response's load_id.
 */
#include "task/CreateTaskWork.h"

#include "common/toolkit/Log.h"

using task::Task;
using task::TaskOp;
using task::TaskResult;
using task::TaskType;

// An unset quota sub-message reads as protobuf's default instance, so both quota parts are copied
// without asking which op is wanted.
Task CreateTaskWork::RecordOf(const PaskAgent::CreateTaskRequest& request) {
  Task task;
  task.load_id = request.load_id();
  task.type = static_cast<TaskType>(request.type());
  task.op = static_cast<TaskOp>(request.op());
  task.path = request.path();
  task.threads = request.threads();
  const PaskAgent::AddProjectQuota& add = request.add_projectquota();
  task.add_quota.op = static_cast<uint32_t>(add.op());
  task.add_quota.path = add.path();
  task.add_quota.space_limit = add.space_limit();
  task.add_quota.inode_limit = add.inode_limit();
  task.add_quota.recursive = add.recursive();
  task.add_quota.ignore_existing = add.ignore_existing();
  task.add_quota.project_continue = add.project_continue();
  const PaskAgent::DeleteProjectQuota& del = request.delete_projectquota();
  task.delete_quota.path = del.path();
  task.delete_quota.eid = del.eid();
  task.delete_quota.force = del.force();
  return task;
}

TaskResult CreateTaskWork::PreCheckQuotaTask(Task& task) {
  if (task.type != TaskType::kProjectQuota) {
    LOG(TASK, WARN, "Giving an unknown task type task={}", task.ToStr());
    return {LormErr_NotSupported, "Unknown task type"};
  }
  if (task.op != TaskOp::kAddQuota && task.op != TaskOp::kDeleteQuota) {
    LOG(TASK, WARN, "Giving an unknown task op type task={}", task.ToStr());
    return {LormErr_NotSupported, "No taskop found"};
  }
  if (!pre_work_) {
    LOG(TASK, WARN, "No project quota pre-work to check task={}", task.ToStr());
    return {LormErr_NotSupported, "Project quota tasks are not served"};
  }
  // The pre-work reports through these locals, so it must be done with them before this method
  // returns; Process is called directly and the counter is not waited on.
  SynchronizedCounter counter;
  LormErr err = LormErr_OK;
  std::string result;
  uint64_t quota_id = 0;
  std::unique_ptr<Work> work = pre_work_(task::QuotaPreWorkSlots{&result, &err, &counter, &task, &quota_id});
  if (!work) return {LormErr_InternalError, "Project quota tasks are not served"};
  work->Process(nullptr, 0, nullptr, 0);
  if (err == LormErr_OK) task.load_id = static_cast<uint32_t>(quota_id);
  return {err, result};
}

void CreateTaskWork::Run() {
  Task task = RecordOf(request_);
  const bool quota = task.type == TaskType::kProjectQuota;
  const bool preload_type = task.type == TaskType::kBucketlink || task.type == TaskType::kTiering;
  if (task.op == TaskOp::kPreload) {
    // Threads are judged before the type, so a quota preload with 0 threads gets the threads text,
    // not the op text.
    if (task.threads < 1 || task.threads > kMaxPreloadThreads) {
      SetResult(LormErr_InvalidArgument, "Task Failed, please check threads [1-512]");
      return;
    }
    if (quota) {
      SetResult(LormErr_InvalidArgument, "Task Failed, Invalid task op for project quota task");
      return;
    }
  } else if (preload_type) {
    // Bucket link and tiering tasks have preload as their one op.
    SetResult(LormErr_InvalidArgument, "Task Failed, Invalid task op");
    return;
  } else if (quota && task.op == TaskOp::kAddQuota) {
    TaskResult checked = PreCheckQuotaTask(task);
    if (checked.first != LormErr_OK) {
      LOG(TASK, WARN, "Failed to check task type={} err={}", static_cast<uint32_t>(task.type),
          LormErrToStr(checked.first));
      SetResult(checked.first, checked.second);
      return;
    }
  } else if (quota && task.op != TaskOp::kDeleteQuota) {
    SetResult(LormErr_InvalidArgument, "Task Failed, Invalid task op for project quota task");
    return;
  }
  // Comes after the pre-check because an AddQuota record must already carry the quota id when it
  // is sent.
  TaskResult created = ops_->CreateTask(task);
  SetResult(created.first, created.second);
  response_->set_load_id(task.load_id);
}
