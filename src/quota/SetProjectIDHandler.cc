/*
 * Takes entries off the walk's shared page slot and sends a project-id request for each. Run hands
 * over to requestLoop, which claims one entry under the walk's mutex, wakes another setter if
 * entries remain, and calls SetItem with the mutex released. SetItem repeats the exchange with a
 * newly looked-up directory and owner until it gets an answer that needs no resend or gives up.
 * Failures end in the log and do not stop the loop.
 */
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

namespace set_project_id_handler {
namespace {

// Longer exchanges are logged with their duration.
constexpr int64_t kSlowMs = 1000;

}  // namespace
}  // namespace set_project_id_handler

// The ids are copied here while the rest is reached through pointers into the walk, so the walk
// must have its final ids before it builds a setter.
SetProjectIDHandler::SetProjectIDHandler(ProjectIdWalk* work, unsigned long index,
                                         std::chrono::milliseconds look_interval)
    : Thread("projectquotastat" + std::to_string(index)),
      work_(work),
      page_(&work->page_),
      page_next_(&work->page_next_),
      items_mutex_(&work->items_mutex_),
      handlers_running_(&work->handlers_running_),
      items_cv_(&work->items_cv_),
      drained_cv_(&work->drained_cv_),
      set_count_(&work->set_count_),
      project_id_(work->project_id_),
      old_project_id_(work->old_project_id_),
      look_interval_(look_interval) {}

void SetProjectIDHandler::Run() {
  Thread::RegSignalHandler();
  requestLoop();
  LOG(QUOTA, DBG, "Module stopped");
}

void SetProjectIDHandler::requestLoop() {
  for (;;) {
    ProjectIdItem item;
    bool more = false;
    {
      UniqueLock lock(*items_mutex_);
      if (!*handlers_running_) {
        LOG(QUOTA, INFO, "Running is false, quit");
        return;
      }
      // The wait can end by a wake, by the interval or spuriously, and another setter may have
      // emptied the slot first, so both the flag and the slot are tested again.
      while (!*page_) {
        drained_cv_->notify_one();
        items_cv_->wait_for(lock.Native(), look_interval_);
        if (!*handlers_running_) {
          LOG(QUOTA, INFO, "Running is false, quit");
          return;
        }
      }
      // The item shares ownership of the page, which therefore outlives the reset of the slot.
      // With three entries, indexes 0 and 1 leave more behind; taking 2 moves the next index to 3
      // and empties the slot. A page must hold at least one entry, as the index is taken before
      // the size is compared.
      item.page = *page_;
      item.index = (*page_next_)++;
      more = *page_next_ < item.page->size();
      if (!more) {
        // The walker waits for the slot to empty before it hands out more
        // or moves on; it need not wait for this exchange as well.
        page_->reset();
        drained_cv_->notify_one();
      }
      // Counts entries taken, whatever their outcome; resends add nothing.
      ++*set_count_;
    }
    // The next setter is woken by this one, outside the mutex it takes
    // first; a setter still busy finds the entry when it comes back.
    if (more) items_cv_->notify_one();
    SetItem(item);
  }
}

void SetProjectIDHandler::SetItem(const ProjectIdItem& item) {
  const WorkEnv& env = work_->env_;
  const ProjectIdPage& page = *item.page;
  const std::string& dir_path = page.dir_path;
  // Only the log lines that are written need the whole path.
  auto full_path = [&] { return dir_path + "/" + item.name(); };
  // The directory as the walker listed it, until a lost exchange looks it
  // up again.
  const EntryInfo* parent = &page.dir;
  Node* owner = page.owner.get();
  EntryInfo looked_up_parent;
  NodeRef looked_up_owner;
  bool looked_up = false;
  for (int tries = 1;; ++tries) {
    LOG(QUOTA, DBG, "Start to set project id. path={}", full_path());
    const int64_t start = env.clock->NowMs();
    SetProjectIDMsg request;
    request.entry.ref = parent;
    request.project_id = project_id_;
    request.old_project_id = old_project_id_;
    request.name = item.name();
    request.entry_type = item.type();
    request.entry_id = item.eid();
    request.ignore_existing = work_->config_.ignore_existing != 0;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, SetProjectIDRespMsg::kType, kDefaultRpcTimeout);
    const auto* answer = dynamic_cast<const SetProjectIDRespMsg*>(ctx.resp_msg);
    bool resend = false;
    // An answer of another message type is treated like a lost exchange.
    if (ctx.err != LormErr_OK || !answer) {
      LOG(QUOTA, DBG, "Communicate with server failed node={}", owner->ToStr());
      resend = true;
    } else {
      const int64_t took = env.clock->NowMs() - start;
      if (took > set_project_id_handler::kSlowMs)
        LOG(QUOTA, DBG, "Set project id process time={} path={}", took, full_path());
      // The inode result is only logged; the chunk result alone decides on a resend.
      const auto inode = static_cast<LormErr>(answer->result);
      if (inode == LormErr_OK)
        LOG(QUOTA, DBG, "Success to set inode project id. path={}", full_path());
      else if (inode == LormErr_NotEmpty)
        LOG(QUOTA, DBG, "path={} has exist different project id", full_path());
      else
        LOG(QUOTA, DBG, "Failed to set inode project id path={} err={}", full_path(), LormErrToStr(inode));
      const auto chunk = static_cast<LormErr>(answer->chunk_result);
      if (chunk == LormErr_OK) {
        LOG(QUOTA, DBG, "Success to set chunkfile project id. path={}", full_path());
      } else if (chunk == LormErr_DontExist) {
        LOG(QUOTA, DBG, "Failed to set chunkfile project id. path={}, ret={}", full_path(), LormErrToStr(chunk));
      } else {
        LOG(QUOTA, DBG, "Failed to set chunkfile project id. path={} err={}", full_path(), LormErrToStr(chunk));
        resend = chunk == LormErr_RpcSendFailed || chunk == LormErr_RpcTimedout || chunk == LormErr_UnknownOsd;
      }
    }
    if (!resend) return;
    // An entry whose servers stay unreachable must not hold the walk, nor
    // the application's stop.
    if (tries >= kMaxTries || env.IsStopping()) {
      // Tested before the lookup, so the sixteenth failed send ends the entry without another one.
      LOG(QUOTA, WARN, "Failed to set project id, give up. path={} tries={}", full_path(), tries);
      return;
    }
    Path dir(dir_path);
    // False for the first lookup, which follows the loss at once; true for each later one.
    const bool pause = looked_up;
    if (!looked_up) {
      // The page is const and shared with other setters, so the lookup works on this setter's own
      // copies, and a later lookup starts from the previous one's result.
      looked_up_parent = page.dir;
      looked_up_owner = page.owner;
    }
    looked_up = true;
    LormErr err = ManageHelper::GetEntryAndOwnerFromPathSync(env, &looked_up_parent, looked_up_owner, dir, pause);
    if (err != LormErr_OK) {
      LOG(QUOTA, DBG, "Failed to get entry and owner, path={} err={} name={}", dir_path, LormErrToStr(err),
          item.name());
      return;
    }
    // Both point into locals declared outside the loop, so they stay valid for the next send.
    parent = &looked_up_parent;
    owner = looked_up_owner.get();
  }
}
