// AbortTaskWork: the work of the Task service's AbortTask. It passes the
// request's id and type to task::TaskOps::AbortTask; any failure answers
// its code with the fixed text "Task Failed, please check id or type" (the
// operation's own text is not passed on), success "Task successfully". The
// service's error word is left alone, so the call answers OK.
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

class AbortTaskWork : public AdminWork {
 public:
  AbortTaskWork(PaskAgent::AbortTaskRequest request, PaskAgent::AbortTaskResponse* response, LormErr* status,
                SynchronizedCounter* counter, std::shared_ptr<task::TaskOps> ops)
      : AdminWork(response->mutable_result(), counter),
        request_(std::move(request)),
        status_(status),
        ops_(std::move(ops)) {}

 private:
  void Run() override;

  const PaskAgent::AbortTaskRequest request_;
  // Not written: the outcome travels in the ResMes alone.
  [[maybe_unused]] LormErr* const status_;
  const std::shared_ptr<task::TaskOps> ops_;
};
