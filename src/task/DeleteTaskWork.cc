/*
 * Deletes the task named by id and type, keeping a failure's code but not its text.
 */
#include "task/DeleteTaskWork.h"

void DeleteTaskWork::Run() {
  task::TaskResult done = ops_->DeleteTask(request_.id(), static_cast<task::TaskType>(request_.type()));
  if (done.first != LormErr_OK) {
    SetResult(done.first, "Task Failed, please check id or type");
    return;
  }
  SetResult(LormErr_OK, "Task successfully");
}
