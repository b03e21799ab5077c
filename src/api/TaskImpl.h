// TaskImpl: the Task service of the management API: create, list, abort and
// delete background tasks at the master management node. Each method
// refreshes the service's task::TaskOps from the application (SetTaskOps),
// hands the request with that snapshot to its work on the API request queue
// and waits for it; the work fills the whole response (HandOverCancelOnError).
// The task works never set the error word, so every answer is status OK
// with the outcome in the ResMes.
//
// Each call gets an operations object of its own: a later refresh replaces
// the service's reference and never changes or frees what a running work
// uses, and the local node a work holds stays alive with it.
//
// Threading: called on many gRPC request threads at once; the held
// reference changes only under the mutex. The environment outlives the
// object.
#pragma once

#include <memory>
#include <utility>

#include "api/ApiEnv.h"
#include "common/threading/Mutex.h"
#include "proto/task.grpc.pb.h"
#include "task/QuotaPreWork.h"
#include "task/TaskOps.h"

class TaskImpl : public PaskAgent::Task::Service {
 public:
  // `pre_work` makes the pre-work of AddQuota tasks; empty: such tasks are
  // refused.
  explicit TaskImpl(ApiEnv& env, task::QuotaPreWorkMaker pre_work = {})
      : env_(env), pre_work_(std::move(pre_work)) {}

  grpc::Status CreateTask(grpc::ServerContext* context, const PaskAgent::CreateTaskRequest* request,
                          PaskAgent::CreateTaskResponse* response) override;
  grpc::Status ListTask(grpc::ServerContext* context, const PaskAgent::ListTaskRequest* request,
                        PaskAgent::ListTaskResponse* response) override;
  grpc::Status AbortTask(grpc::ServerContext* context, const PaskAgent::AbortTaskRequest* request,
                         PaskAgent::AbortTaskResponse* response) override;
  grpc::Status DeleteTask(grpc::ServerContext* context, const PaskAgent::DeleteTaskRequest* request,
                          PaskAgent::DeleteTaskResponse* response) override;

  // Replaces the held operations object with one made afresh from the
  // application's stores, maps and local node, and returns it: the snapshot
  // of the call that refreshed.
  std::shared_ptr<task::TaskOps> SetTaskOps();

 private:
  // Constant after construction.
  ApiEnv& env_;
  const task::QuotaPreWorkMaker pre_work_;

  Mutex ops_mutex_;
  std::shared_ptr<task::TaskOps> ops_ GUARDED_BY(ops_mutex_);
};
