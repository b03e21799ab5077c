/*
 * Answers a history request by asking the master for the tasks of one bin and copying them, one
 * entry per task, into the protobuf response. Run checks the id, sends a list request through
 * SendTaskOp, fills the entries and last sets the result through the base's Answer. Each early
 * return happens before the first entry is added, so a refused or failed request carries a result
 * but no history.
 */
#include "recycle/ShowHistoryOfRecycleWork.h"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"

namespace recycle {

ShowHistoryOfRecycleWork::ShowHistoryOfRecycleWork(SynchronizedCounter* counter,
                                                   PaskAgent::ShowHistoryOfRecycleResponse* response,
                                                   std::shared_ptr<RecycleOps> ops, bool is_inflight, uint32_t id)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)),
      response_(response),
      is_inflight_(is_inflight),
      id_(id) {}

const char* ShowHistoryOfRecycleWork::TypeText(uint8_t type) {
  switch (type) {
    case RecycleTask::kRecover:
      return "Recover";
    case RecycleTask::kDeleteFile:
    case RecycleTask::kDeleteRecycle:
      return "Delete";
    case RecycleTask::kUnknownType:
      return "Unknown";
    default:
      return "Invalid";
  }
}

void ShowHistoryOfRecycleWork::Run() {
  LOG_AT(LogSite::Named("Process"), RECYCLE, DBG, "Incoming rpc request show history of recycle id={}", id_);
  if (id_ == 0) {
    LOG_AT(LogSite::Named("Process"), RECYCLE, WARN, "Failed to list task of recycle for id must be specified");
    Answer(LormErr_InvalidArgument, "Failed to list task of recycle for id must be specified.");
    return;
  }
  RecycleTaskOpMsg request;
  request.op = RecycleTaskOpMsg::kList;
  request.inflight = is_inflight_;
  // The bin's id travels in the task's recycle_id; no task id is set, as the request is about a
  // bin.
  request.task.recycle_id = id_;
  std::map<uint32_t, RecycleTask> tasks;
  if (const LormErr err = SendTaskOp(*ops_->context(), request, &tasks); err != LormErr_OK) {
    const std::string text = fmt::format("Failed to list task err={}", LormErrToStr(err));
    LOG_AT(LogSite::Named("Process"), RECYCLE, WARN, "{}", text);
    Answer(err, text);
    return;
  }
  // The map yields the tasks in ascending order of their keys. With no tasks the loop adds nothing
  // and the answer is still OK.
  for (const auto& [key, task] : tasks) {
    PaskAgent::RecycleHistoryInfo* info = response_->add_history_info();
    info->set_id(static_cast<uint32_t>(task.task_id));
    info->set_type(TypeText(task.task_type));
    info->set_status(RecycleTask::StatusToStr(task.task_status));
    info->set_src_path(task.target_path);
    info->set_total(task.total);
    info->set_succeed(task.succeed);
    info->set_failed(task.failed);
    info->set_begin_time(task.begin_time);
    info->set_end_time(task.end_time);
    info->set_key(task.last_key);
    info->set_mds_id(task.owner_mds_id);
    info->set_eid(task.eid);
  }
  Answer(LormErr_OK, "Show history of recycle successfully");
}

}  // namespace recycle
