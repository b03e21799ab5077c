/*
 * Validates the request, lists the matching tasks through the operations object and converts each
 * record with ToApi. Refusals and a failed listing return before the response's map is touched, so
 * only a successful listing fills it; ClearPartialAnswer can empty it again.
 */
#include "task/ListTaskWork.h"

#include <map>

using task::Task;

void ListTaskWork::ToApi(const Task& task, PaskAgent::TaskInfo* info) {
  info->set_id(task.id);
  info->set_load_id(task.load_id);
  info->set_agent_id(task.agent_id);
  info->set_code_ver(static_cast<uint32_t>(task.code_ver));
  info->set_threads(task.threads);
  info->set_path(task.path);
  // Status, op and type go out as text, while the quota op further down is cast back to the API's
  // own enumeration.
  info->set_status(task::ToStr(task.status));
  info->set_op(task::ToStr(task.op));
  info->set_type(task::ToStr(task.type));
  PaskAgent::TaskProgress* progress = info->mutable_progress();
  progress->set_total(task.total);
  progress->set_success(task.success);
  progress->set_failed(task.failed);
  progress->set_start(task::FormatTaskTime(task.start));
  progress->set_end(task::FormatTaskTime(task.end));
  PaskAgent::AddProjectQuota* add = info->mutable_add_projectquota();
  add->set_op(static_cast<PaskAgent::AddProjectQuota::QuotaOp>(task.add_quota.op));
  add->set_path(task.add_quota.path);
  add->set_space_limit(task.add_quota.space_limit);
  add->set_inode_limit(task.add_quota.inode_limit);
  add->set_recursive(task.add_quota.recursive);
  add->set_ignore_existing(task.add_quota.ignore_existing);
  add->set_project_continue(task.add_quota.project_continue);
  PaskAgent::DeleteProjectQuota* del = info->mutable_delete_projectquota();
  del->set_path(task.delete_quota.path);
  del->set_eid(task.delete_quota.eid);
  del->set_force(task.delete_quota.force);
}

void ListTaskWork::Run() {
  if (request_.load_id() == 0) {
    SetResult(LormErr_InvalidArgument, "Task Failed, Invalid task load_id");
    return;
  }
  if (request_.type() == PaskAgent::TYPE_UNKNOW) {
    SetResult(LormErr_InvalidArgument, "Task Failed, Invalid task type");
    return;
  }
  // Only load_id and type are set; the other fields keep a new record's defaults.
  Task filter;
  filter.load_id = request_.load_id();
  filter.type = static_cast<task::TaskType>(request_.type());
  std::map<uint64_t, Task> tasks;
  task::TaskResult listed = ops_->ListTask(filter, tasks);
  if (listed.first != LormErr_OK) {
    SetResult(listed.first, listed.second);
    return;
  }
  auto& out = *response_->mutable_task_map();
  // The answer is keyed by the record's own id, not by the listing's key; operator[] creates the
  // entry that ToApi then fills in place.
  for (const auto& [key, record] : tasks) ToApi(record, &out[record.id]);
  SetResult(LormErr_OK, "Task successfully");
}
