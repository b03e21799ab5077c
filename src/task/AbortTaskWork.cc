/*
 * Sends one abort through the operations object and turns its code into one of two fixed answers.
 */
#include "task/AbortTaskWork.h"

void AbortTaskWork::Run() {
  task::TaskResult done = ops_->AbortTask(request_.id(), static_cast<task::TaskType>(request_.type()));
  if (done.first != LormErr_OK) {
    SetResult(done.first, "Task Failed, please check id or type");
    return;
  }
  SetResult(LormErr_OK, "Task successfully");
}
