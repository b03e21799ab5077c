// task::TaskEngine: the module thread "taskengine" that runs the background
// tasks of one task type on this agent. It announces itself to the master
// management server (Reconnect), asks it for the next task of its type
// assigned to this agent (FetchTask), and hands each task as direct work to
// a pool of workers of its own ("TaskWork1", "TaskWork2", ...), keeping the
// number of running tasks under the limit configured for its type. After its
// tasks have drained it announces itself again before the next fetch, so
// the master learns that the engine is free.
//
// The works an engine hands out receive the task and the engine; each one
// calls SubCount in its destructor, which the worker runs after the work's
// processing, so a slot frees exactly when its task is over.
//
// Which op an engine runs is decided by its own type, never by the fetched
// record's: the Bucketlink and Tiering engines run Preload, the ProjectQuota
// engine AddQuota and DeleteQuota. The works are made through the makers of
// Deps; an op whose maker is unset is not run: it is logged and dropped, as
// is any other op. An engine with no maker for any op of its type does not
// fetch at all, so the master keeps its tasks waiting for an engine that
// can run them.
//
// Ownership: borrows the work environment and the configuration, which
// outlive it; owns its workers and their queue.
//
// Threading: Run on the engine thread; AddCount and SubCount from any
// thread. The workers outlive the request loop: they finish the work in hand
// and stop only in the destructor, which wakes and joins them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/threading/Thread.h"
#include "net/messages/records/TaskRecord.h"
#include "task/TaskOps.h"

class AgentConfig;
class MultiWorkQueue;
class Node;
class Work;
class Worker;
struct WorkEnv;

namespace task {

class TaskEngine : public Thread {
 public:
  // Makes the work that runs `task` on `engine`.
  using MakeWork = std::function<std::unique_ptr<Work>(const Task& task, TaskEngine& engine)>;

  struct Deps {
    // The cluster map, the map refresh, the local node's id and the clock.
    const WorkEnv* env = nullptr;
    std::shared_ptr<Node> local_node;
    // The task limits; null: a limit of 1.
    const AgentConfig* config = nullptr;
    MakeWork preload;
    MakeWork add_quota;
    MakeWork delete_quota;
    // The pause before the next fetch after a dispatch, and after an empty
    // or failed fetch or while the limit is reached.
    std::chrono::milliseconds short_wait{100};
    std::chrono::milliseconds long_wait{1000};
    // Replaces the request loop's timed wait, answering whether the engine
    // is stopping; lets tests step the loop. Unset: the wait on the thread's
    // condition variable, which TerminateSelf ends early.
    std::function<bool(std::chrono::milliseconds)> wait;
  };

  TaskEngine(TaskType type, Deps deps);
  ~TaskEngine() override;

  TaskType type() const { return type_; }

  void AddCount() { running_.fetch_add(1); }
  void SubCount() { running_.fetch_sub(1); }
  uint32_t Running() const { return running_.load(); }
  uint32_t Limit() const { return limit_; }
  TaskType Type() const { return type_; }
  uint32_t AgentId() const { return agent_id_; }
  // The engine's task operations; the project-quota works use them too.
  TaskOps& Ops() { return *ops_; }
  const WorkEnv& Env() const { return *deps_.env; }
  const std::shared_ptr<Node>& LocalNode() const { return deps_.local_node; }
  // The agent's configuration; null in tests that give none.
  const AgentConfig* Config() const { return deps_.config; }

  // The configured limit of `type`'s engine: tiering_task_limit,
  // projectquota_task_limit, any other type bucketlink_task_limit.
  static uint32_t LimitOf(const AgentConfig& config, TaskType type);

 protected:
  void Run() override;

 private:
  void RequestLoop();
  // Whether a maker is set for an op of the engine's type.
  bool RunsAnyOp() const;
  // Hands `task` to the workers or drops it; true when it was handed out.
  bool Dispatch(const Task& task);
  void HandOut(std::unique_ptr<Work> work);

  const TaskType type_;
  const Deps deps_;

  // Written by Run before the workers start, read-only afterwards.
  uint32_t agent_id_ = 0;
  uint32_t limit_ = 1;
  std::shared_ptr<MultiWorkQueue> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
  // Made at the start of the request loop; keeps no mutable state.
  std::unique_ptr<TaskOps> ops_;

  // Thread-safe by itself.
  std::atomic<uint32_t> running_{0};
};

}  // namespace task
