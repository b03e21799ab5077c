// task::TaskOps: the agent's client for the task records the master
// management server keeps. Each operation builds one task::TaskOpMsg (1220),
// sends it to the master through a retrying exchange (16 tries, pauses of
// min(n, 10) s; RpcSendFailed, TryAgain and MgrNotMaster retried) and turns
// the outcome into a code and a result text. The task service's works
// create, list, abort and delete tasks through it; task engines announce
// themselves and fetch tasks; running tasks report their progress.
//
// The checks an operation makes before sending (a zero id or type, a create
// whose path does not fit its type) answer at once and send nothing.
// Failures are logged on the task topic at WARN, except those id and type
// checks.
//
// Ownership: the cluster map's stores and maps, and the clock, belong to
// the application (or the test) and outlive the object; the local node is
// shared.
//
// Threading: the operations keep no mutable state: each call builds its own
// message and exchange, so any number of threads may call them at once on
// one object. The abort and scan flags are atomics that the operations
// neither read nor write; they belong to the running tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/toolkit/LormErr.h"
#include "net/messages/records/TaskRecord.h"
#include "net/rpc/ClusterMap.h"
#include "net/rpc/RpcClock.h"

class Node;

namespace task {

// A result code and its text.
using TaskResult = std::pair<LormErr, std::string>;

class TaskOps {
 public:
  TaskOps(const ClusterMap& map, std::shared_ptr<Node> local_node, RpcClock& clock)
      : map_(map), local_node_(std::move(local_node)), clock_(clock) {}
  TaskOps(const TaskOps&) = delete;
  TaskOps& operator=(const TaskOps&) = delete;

  // Sends the whole record (message operation create). Refused before
  // sending: op 0 ("Unknown task op"); a path that does not resolve in the
  // file system (its code, "Failed to find dir"); a Bucketlink task whose
  // path has no link or another link than load_id, a Tiering task whose
  // path has no tiering or another one than load_id, a ProjectQuota task
  // with an op other than AddQuota or DeleteQuota, any other type (all
  // NotSupported with their texts).
  [[nodiscard]] TaskResult CreateTask(Task& task);
  // The tasks the master lists for the filter record (load_id and type);
  // `tasks` is replaced only on success.
  [[nodiscard]] TaskResult ListTask(Task& filter, std::map<uint64_t, Task>& tasks);
  // InvalidArgument "Invalid task id" for id 0, then "Invalid task type" for
  // type 0; NotSupported from the master means the task already ended.
  [[nodiscard]] TaskResult AbortTask(uint64_t id, TaskType type);
  [[nodiscard]] TaskResult DeleteTask(uint64_t id, TaskType type);
  // Asks for a task of the record's type for its agent_id. The entry of
  // the smallest task id is copied into `task` whole; an answer without
  // tasks gives DontExist "No task found" and leaves `task` as it was.
  [[nodiscard]] TaskResult FetchTask(Task& task);
  [[nodiscard]] TaskResult UpdateTask(const Task& task);
  [[nodiscard]] TaskResult Reconnect(TaskType type, uint32_t agent_id);

  const ClusterMap& map() const { return map_; }
  const std::shared_ptr<Node>& local_node() const { return local_node_; }

  // Set by a preload task when the master answers its progress with Abort.
  std::atomic<bool> abort{false};
  // A preload task's directory walk runs while this is set.
  std::atomic<bool> scan{true};

 private:
  // Constant after construction.
  const ClusterMap map_;
  const std::shared_ptr<Node> local_node_;
  RpcClock& clock_;
};

}  // namespace task
