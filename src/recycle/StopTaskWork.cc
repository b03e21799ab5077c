/*
 * Passes a stop request on to the master as a kAbort operation that names the task by its id. Run
 * refuses id 0 before anything is sent, and it answers with the master's error code if the
 * exchange fails.
 */
#include "recycle/StopTaskWork.h"

#include <utility>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"

namespace recycle {

StopTaskWork::StopTaskWork(SynchronizedCounter* counter, PaskAgent::StopMissionResponse* response,
                           std::shared_ptr<RecycleOps> ops, uint32_t id_of_mission)
    : RecycleWork(counter, response->mutable_result(), std::move(ops)), id_of_mission_(id_of_mission) {}

void StopTaskWork::Run() {
  LOG_AT(LogSite::Named("Process"), RECYCLE, INFO, "Incoming rpc request stop mission id={}", id_of_mission_);
  if (id_of_mission_ == 0) {
    const char* text = "Failed to stop mission of recycle for id must be specified";
    Answer(LormErr_InvalidArgument, text);
    LOG_AT(LogSite::Named("Process"), RECYCLE, WARN, "{}", text);
    return;
  }
  RecycleTaskOpMsg request;
  request.op = RecycleTaskOpMsg::kAbort;
  request.task.task_id = id_of_mission_;
  if (const LormErr err = SendTaskOp(*ops_->context(), request); err != LormErr_OK) {
    const std::string text = fmt::format("Failed to stop mission id={}", id_of_mission_);
    Answer(err, text);
    LOG_AT(LogSite::Named("Process"), RECYCLE, WARN, "{}, err={}", text, LormErrToStr(err));
    return;
  }
  // OK means that the abort request went through, not that the task has ended: its agent learns of
  // the abort only when it next reports progress.
  Answer(LormErr_OK, fmt::format("Stop mission successfully, id={}", id_of_mission_));
}

}  // namespace recycle
