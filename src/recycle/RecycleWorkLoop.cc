/*
 * Runs one agent's recycle tasks on a single thread: Run guards Loop, and each pass of Loop builds
 * new operations, fetches from the master, hands the first task to RunTask, settles its end state
 * in EndTask and reports it. Passes without a task wait in Idle, while a finished task is followed
 * by the next fetch at once. The thread's stop state is read by Loop, by the operations'
 * `stopping` callback and by StopClock.
 */
#include "recycle/RecycleWorkLoop.h"

#include <exception>
#include <utility>

#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"
#include "net/rpc/RPC.h"
#include "recycle/RecycleOps.h"

namespace recycle {

// `clock_` reads the member `deps_`, not the moved-from argument; this works because the class
// declares `stop_clock_` and `deps_` before `clock_`.
RecycleWorkLoop::RecycleWorkLoop(Deps deps)
    : Thread("recycle_loop"), deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &stop_clock_) {}

void RecycleWorkLoop::StopClock::SleepSeconds(int seconds) {
  // The wait's answer is dropped because a stop is told through Aborted.
  if (seconds > 0) (void)loop_.WaitForTerminate(std::chrono::seconds(seconds));
}

void RecycleWorkLoop::Run() {
  RegSignalHandler();
  try {
    Loop();
  } catch (std::exception& e) {
    if (ThreadingApp* app = CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "Recycle loop ended by exception={}", e.what());
    }
  }
}

bool RecycleWorkLoop::Idle() {
  if (deps_.idle_wait) return deps_.idle_wait(kIdleWait);
  return WaitForTerminate(kIdleWait);
}

uint64_t RecycleWorkLoop::NowMs() const {
  if (deps_.wall_ms) return deps_.wall_ms();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

void RecycleWorkLoop::Loop() {
  for (;;) {
    if (IsTerminating()) return;
    // `stopping` holds a bare `this`, so operations shared beyond a pass must not call it once the
    // loop is destroyed.
    RecycleOps::Context context{.map = deps_.map,
                                .local_node = deps_.local_node,
                                .dfs = deps_.make_dfs ? deps_.make_dfs() : nullptr,
                                .clock = clock_,
                                .stopping = [this] { return IsTerminating(); }};
    ops = std::make_shared<RecycleOps>(std::move(context));
    ops->report_interval = deps_.report_interval;

    // Every pass that finds nothing to do waits before the next one, so
    // that a master that is missing or refuses the fetch is not asked in a
    // tight loop.
    if (!deps_.map.app || !deps_.map.app->RefMasterMgrWithin(0)) {
      LOG(RECYCLE, WARN, "Failed to ref mgr");
      if (Idle()) return;
      continue;
    }
    RecycleTaskOpMsg fetch;
    fetch.op = RecycleTaskOpMsg::kFetch;
    fetch.inflight = false;
    fetch.task.agent_id = deps_.agent_id;
    RPC<RecycleTaskOpRespMsg> rpc(deps_.map, RecycleTaskOpRespMsg::kType, *clock_);
    const LormErr fetched = rpc.SendWithRetry(fetch, NODETYPE_Mgmt, 0, false, false);
    // DontExist is not logged as a failure; the test for an empty answer below decides what
    // follows.
    if (fetched != LormErr_OK && fetched != LormErr_DontExist) {
      LOG(S3, WARN, "Failed to Fetch task err={}", LormErrToStr(fetched));
      if (Idle()) return;
      continue;
    }
    if (!rpc.resp || rpc.resp->tasks.empty()) {
      if (Idle()) return;
      continue;
    }
    // A copy, since RunTask and EndTask change the task before it is reported.
    RecycleTask task = rpc.resp->tasks.begin()->second;
    LOG(RECYCLE, INFO, "Fetched recycle task={}", task.ToStr());
    bool failed = false;
    const LormErr err = RunTask(task, failed);
    EndTask(task, failed, err, NowMs());
    if (LormErr reported = ops->ReportTask(task); reported != LormErr_OK)
      LOG(RECYCLE, WARN, "Failed to update task err={}", LormErrToStr(reported));
  }
}

LormErr RecycleWorkLoop::RunTask(RecycleTask& task, bool& failed) {
  failed = false;
  switch (task.task_type) {
    case RecycleTask::kDeleteFile:
    case RecycleTask::kDeleteRecycle: {
      // The files go first: the bin's record is deleted only after DeleteFiles succeeded, so a
      // failed run leaves the record in place.
      LormErr err = ops->DeleteFiles(task);
      if (err != LormErr_OK) {
        LOG(RECYCLE, WARN, "Failed to delete file for task={}", task.ToStr());
        failed = true;
        return err;
      }
      if (task.task_type != RecycleTask::kDeleteRecycle) return LormErr_OK;
      RecycleMsg del;
      del.op = RecycleOp::kDelete;
      del.recycle.id = task.recycle_id;
      RPC<RecycleRespMsg> rpc(deps_.map, RecycleRespMsg::kType, *clock_);
      err = rpc.SendWithRetry(del, NODETYPE_Mgmt, 0, false, false);
      if (err != LormErr_OK) {
        LOG(RECYCLE, INFO, "Failed to Delete err={}", LormErrToStr(err));
        failed = true;
      }
      return err;
    }
    case RecycleTask::kRecover: {
      const LormErr err = ops->RecoverFiles(task);
      if (err != LormErr_OK) {
        LOG(RECYCLE, WARN, "Failed to recover file for task={}", task.ToStr());
        failed = true;
      }
      return err;
    }
    default:
      return LormErr_OK;
  }
}

void RecycleWorkLoop::EndTask(RecycleTask& task, bool failed, LormErr err, uint64_t now_ms) {
  task.end_time = now_ms;
  // Taken from the counters as the run left them, before the one-file values below: 10 of 10 gives
  // kSuccess, 9 of 10 gives kFailed, and so does a set `failed` whatever the counters say.
  task.task_status = !failed && task.total == task.succeed ? RecycleTask::kSuccess : RecycleTask::kFailed;
  const bool one_file = task.target_path.empty() || task.target_path.back() != '/';
  if (!one_file) return;
  // One file ends as 1 of 1 succeeded or 1 of 1 failed, except that a failure with DontExist keeps
  // the counters as they were.
  if (!failed) {
    task.total = 1;
    task.succeed = 1;
  } else if (err != LormErr_DontExist) {
    task.total = 1;
    task.failed = 1;
  }
}

}  // namespace recycle
