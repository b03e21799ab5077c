// CreateTaskWork: the work of the Task service's CreateTask. It builds the
// task record from the request, checks the op against the type (a preload's
// thread count, then the ops each type has), runs the quota pre-check for
// an AddQuota task, and creates the task at the master through
// task::TaskOps. Every outcome goes into the response's ResMes; the
// response's load_id is the record's after the create was tried. The
// service's error word is left alone, so the call answers OK.
//
// The pre-check runs the quota pre-work on this work's own worker instead of
// queueing it: the pre-work would wait for a second worker of the API
// request queue, and when every worker holds a CreateTask waiting for its
// pre-work, none would ever run.
//
// Built by the API's Task service, run once by a worker of the API request
// queue; it counts the counter on every path.
//
// Threading: as AdminWork; the operations object is this call's own
// snapshot, shared with nothing that changes it.
#pragma once

#include <memory>

#include "admin/AdminWork.h"
#include "proto/task.pb.h"
#include "task/QuotaPreWork.h"
#include "task/TaskOps.h"

class CreateTaskWork : public AdminWork {
 public:
  // The most threads a preload task may ask for.
  static constexpr uint32_t kMaxPreloadThreads = 512;

  CreateTaskWork(PaskAgent::CreateTaskRequest request, PaskAgent::CreateTaskResponse* response, LormErr* status,
                 SynchronizedCounter* counter, std::shared_ptr<task::TaskOps> ops, task::QuotaPreWorkMaker pre_work)
      : AdminWork(response->mutable_result(), counter),
        request_(std::move(request)),
        response_(response),
        status_(status),
        ops_(std::move(ops)),
        pre_work_(std::move(pre_work)) {}

  // The record a request asks for; the fields it does not name as in a new
  // record.
  static task::Task RecordOf(const PaskAgent::CreateTaskRequest& request);

  // Runs the quota pre-work for `task` (type ProjectQuota, op AddQuota) and
  // on success sets its load_id to the stored quota record's id. Refuses
  // another type ("Unknown task type") or op ("No taskop found"), both
  // NotSupported; without a pre-work maker, NotSupported as well.
  task::TaskResult PreCheckQuotaTask(task::Task& task);

 private:
  void Run() override;

  const PaskAgent::CreateTaskRequest request_;
  PaskAgent::CreateTaskResponse* const response_;
  // Not written: the outcome travels in the ResMes alone.
  [[maybe_unused]] LormErr* const status_;
  const std::shared_ptr<task::TaskOps> ops_;
  const task::QuotaPreWorkMaker pre_work_;
};
