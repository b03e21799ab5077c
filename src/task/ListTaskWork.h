// ListTaskWork: the work of the Task service's ListTask. It refuses a
// load_id or type of 0, lists the tasks of that load and type at the
// master through task::TaskOps and writes each into the response's
// task_map in the API's form: the enumerations by their texts, the times
// as local date and time (a time not set prints the epoch), every
// sub-message present whatever the op. The service's error word is left
// alone, so the call answers OK.
//
// Built by the API's Task service, run once by a worker of the API request
// queue; it counts the counter on every path.
//
// Threading: as AdminWork; the operations object is this call's snapshot.
#pragma once

#include <memory>

#include "admin/AdminWork.h"
#include "proto/task.pb.h"
#include "task/TaskOps.h"

class ListTaskWork : public AdminWork {
 public:
  ListTaskWork(PaskAgent::ListTaskRequest request, PaskAgent::ListTaskResponse* response, LormErr* status,
               SynchronizedCounter* counter, std::shared_ptr<task::TaskOps> ops)
      : AdminWork(response->mutable_result(), counter),
        request_(std::move(request)),
        response_(response),
        status_(status),
        ops_(std::move(ops)) {}

  // The API form of one record.
  static void ToApi(const task::Task& task, PaskAgent::TaskInfo* info);

 private:
  void Run() override;
  void ClearPartialAnswer() override { response_->clear_task_map(); }

  const PaskAgent::ListTaskRequest request_;
  PaskAgent::ListTaskResponse* const response_;
  // Not written: the outcome travels in the ResMes alone.
  [[maybe_unused]] LormErr* const status_;
  const std::shared_ptr<task::TaskOps> ops_;
};
