#include "quota/SetProjectIDHandler.h"

#include <chrono>
#include <utility>

#include "common/toolkit/Log.h"
#include "common/toolkit/LormErr.h"
#include "namespace/ManageHelper.h"
#include "net/messages/quota/ProjectIdMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "quota/ProjectIdWalk.h"

namespace {

// Longer exchanges are logged with their duration.
constexpr int64_t kSetProjectIdSlowMs = 1000;
// How long a setter waits for items before it looks at the run flag again.
constexpr auto kSetProjectIdWaitSlice = std::chrono::seconds(1);

}  // namespace

SetProjectIDHandler::SetProjectIDHandler(ProjectIdWalk* work, unsigned long index)
    : Thread("projectquotastat" + std::to_string(index)),
      work_(work),
      items_(&work->items_),
      items_mutex_(&work->items_mutex_),
      handlers_running_(&work->handlers_running_),
      items_cv_(&work->items_cv_),
      drained_cv_(&work->drained_cv_),
      current_dir_(&work->current_dir_),
      set_count_(&work->set_count_),
      project_id_(work->project_id_),
      old_project_id_(work->old_project_id_) {}

void SetProjectIDHandler::Run() {
  Thread::RegSignalHandler();
  requestLoop();
  LOG(QUOTA, DBG, "Module stopped");
}

void SetProjectIDHandler::requestLoop() {
  for (;;) {
    ProjectIdItem item;
    std::string dir_path;
    {
      std::unique_lock lock(*items_mutex_);
      if (!*handlers_running_) {
        LOG(QUOTA, INFO, "Running is false, quit");
        return;
      }
      while (items_->empty()) {
        drained_cv_->notify_one();
        items_cv_->wait_for(lock, kSetProjectIdWaitSlice);
        if (!*handlers_running_) {
          LOG(QUOTA, INFO, "Running is false, quit");
          return;
        }
      }
      item = std::move(items_->front());
      items_->pop_front();
      // The walker waits for the list to empty before it hands out more or
      // moves on; it need not wait for this exchange as well.
      if (items_->empty()) drained_cv_->notify_one();
      dir_path = *current_dir_;
      ++*set_count_;
    }
    SetItem(item, dir_path);
  }
}

void SetProjectIDHandler::SetItem(ProjectIdItem& item, const std::string& dir_path) {
  const WorkEnv& env = work_->env_;
  const std::string full_path = dir_path + "/" + item.name;
  bool looked_up = false;
  for (int tries = 1;; ++tries) {
    LOG(QUOTA, DBG, "Start to set project id. path={}", full_path);
    const int64_t start = env.clock->NowMs();
    SetProjectIDMsg request;
    request.entry.ref = &item.parent;
    request.project_id = project_id_;
    request.old_project_id = old_project_id_;
    request.name = item.name;
    request.entry_type = item.type;
    request.entry_id = item.eid;
    request.ignore_existing = work_->config_.ignore_existing != 0;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*item.owner, &request, SetProjectIDRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const SetProjectIDRespMsg*>(ctx.resp_msg);
    bool resend = false;
    if (ctx.err != LormErr_OK || !answer) {
      LOG(QUOTA, DBG, "Communicate with server failed node={}", item.owner->ToStr());
      resend = true;
    } else {
      const int64_t took = env.clock->NowMs() - start;
      if (took > kSetProjectIdSlowMs) LOG(QUOTA, DBG, "Set project id process time={} path={}", took, full_path);
      const auto inode = static_cast<LormErr>(answer->result);
      if (inode == LormErr_OK)
        LOG(QUOTA, DBG, "Success to set inode project id. path={}", full_path);
      else if (inode == LormErr_NotEmpty)
        LOG(QUOTA, DBG, "path={} has exist different project id", full_path);
      else
        LOG(QUOTA, DBG, "Failed to set inode project id path={} err={}", full_path, LormErrToStr(inode));
      const auto chunk = static_cast<LormErr>(answer->chunk_result);
      if (chunk == LormErr_OK) {
        LOG(QUOTA, DBG, "Success to set chunkfile project id. path={}", full_path);
      } else if (chunk == LormErr_DontExist) {
        LOG(QUOTA, DBG, "Failed to set chunkfile project id. path={}, ret={}", full_path, LormErrToStr(chunk));
      } else {
        LOG(QUOTA, DBG, "Failed to set chunkfile project id. path={} err={}", full_path, LormErrToStr(chunk));
        resend = chunk == LormErr_RpcSendFailed || chunk == LormErr_RpcTimedout || chunk == LormErr_UnknownOsd;
      }
    }
    if (!resend) return;
    // An entry whose servers stay unreachable must not hold the walk, nor
    // the application's stop.
    if (tries >= kMaxTries || env.IsStopping()) {
      LOG(QUOTA, WARN, "Failed to set project id, give up. path={} tries={}", full_path, tries);
      return;
    }
    Path dir(dir_path);
    const bool pause = looked_up;
    looked_up = true;
    LormErr err = ManageHelper::GetEntryAndOwnerFromPathSync(env, &item.parent, item.owner, dir, pause);
    if (err != LormErr_OK) {
      LOG(QUOTA, DBG, "Failed to get entry and owner, path={} err={} name={}", dir_path, LormErrToStr(err), item.name);
      return;
    }
  }
}
