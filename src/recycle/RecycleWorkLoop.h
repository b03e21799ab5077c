// recycle::RecycleWorkLoop: the agent's recycle task loop, the module thread
// "recycle_loop". Pass after pass it fetches at most one task for this agent
// from the master management server, runs it with a RecycleOps of its own
// (a prefix task blocks the pass in its pipeline), and reports the task's
// end state back. With no task, after a failed fetch and while no master is
// known, it waits its idle time (5 s) before the next pass; a stop wakes the
// wait, so an idle loop ends at once. A running task is never interrupted:
// the loop ends at the first check after the task's report.
//
// Ownership: the maps, stores and master source of the deps belong to the
// application and outlive the loop; each pass's RecycleOps is kept in
// `ops` until the next pass replaces it.
//
// Threading: one thread; TerminateSelf from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/threading/Thread.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/recycle/RecycleTask.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcClock.h"

class DFS;
class Node;

namespace recycle {

class RecycleOps;

class RecycleWorkLoop : public Thread {
 public:
  static constexpr std::chrono::milliseconds kIdleWait{5000};

  struct Deps {
    // The eight handles; map.app hands out the master management node.
    ClusterMap map;
    // The agent's own node and its numeric id, put into every fetch.
    std::shared_ptr<Node> local_node;
    uint32_t agent_id = 0;
    // A new file-system client for each pass's RecycleOps.
    std::function<std::shared_ptr<DFS>()> make_dfs;
    // The pauses between the tries of every exchange of the loop and of its
    // tasks; null: the loop's own, whose pauses a stop cuts short, so that
    // a stopping agent never waits out the retries of an exchange that can
    // no longer succeed.
    RpcClock* clock = nullptr;
    // Waits the idle time, woken by a stop; answers whether the loop is to
    // stop. Unset: the thread's own stop-waking wait.
    std::function<bool(std::chrono::milliseconds)> idle_wait;
    // Wall-clock milliseconds since the epoch for a task's end time; unset:
    // the system clock.
    std::function<uint64_t()> wall_ms;
    // The progress interval of the pipelines the loop runs.
    std::chrono::milliseconds report_interval{5000};
  };

  explicit RecycleWorkLoop(Deps deps);

  // The pass's operations, kept until the next pass replaces them.
  std::shared_ptr<RecycleOps> ops;

  // Ends a task: the status from its counters (normally) or Failed, the end
  // time, and for a single-file task the counters of its one file.
  static void EndTask(RecycleTask& task, bool failed, LormErr err, uint64_t now_ms);

 protected:
  void Run() override;

 private:
  void Loop();
  // Whether to stop after waiting the idle time.
  bool Idle();
  // Runs the fetched task and answers whether it failed, with the error.
  LormErr RunTask(RecycleTask& task, bool& failed);
  uint64_t NowMs() const;

  // Pauses on the loop's own stop-waking wait; once the loop stops, no
  // exchange of it is retried.
  class StopClock : public RpcClock {
   public:
    explicit StopClock(RecycleWorkLoop& loop) : loop_(loop) {}
    void SleepSeconds(int seconds) override;
    bool Aborted() const override { return loop_.IsTerminating(); }

   private:
    RecycleWorkLoop& loop_;
  };

  StopClock stop_clock_{*this};
  const Deps deps_;
  RpcClock* const clock_;
};

}  // namespace recycle
