/*
 * Keeps background tasks in a map ordered by id and runs the agent's task operations on it. TaskOp
 * is the single entry for requests: it records an update, then lets a scripted result end the
 * request, and otherwise changes or reads the map under the mutex and copies the tasks concerned
 * into the reply. Seed and Add fill the same map from outside through AddLocked, which alone hands
 * out ids, and the getters return copies, so a caller never holds a reference into guarded state.
 */
#include "cluster-sim/SimTaskTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/toolkit/LormErr.h"
#include "net/messages/task/TaskOpMsg.h"
#include "net/messages/task/TaskOpRespMsg.h"

namespace sim {

using task::Task;
using task::TaskMsgOp;
using task::TaskStatus;

void SimTaskTable::Seed(const std::vector<Task>& tasks) {
  std::lock_guard lock(mutex_);
  if (tasks == seeded_) return;
  seeded_ = tasks;
  // next_id_ is not reset: after tasks 1 to 3, a new seed with id 0 becomes task 4, so an agent's
  // old id cannot hit a new task by chance.
  tasks_.clear();
  for (const Task& t : tasks) (void)AddLocked(t);
}

uint64_t SimTaskTable::Add(Task task) {
  std::lock_guard lock(mutex_);
  return AddLocked(std::move(task));
}

uint64_t SimTaskTable::AddLocked(Task task) {
  if (task.id == 0) task.id = next_id_;
  // The counter moves past explicit ids and never back: with next_id_ 4, adding id 10 makes it 11,
  // while adding id 2 leaves it at 4. An id already held has its task replaced.
  next_id_ = std::max(next_id_, task.id + 1);
  const uint64_t id = task.id;
  tasks_[id] = std::move(task);
  return id;
}

std::map<uint64_t, Task> SimTaskTable::Tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

std::optional<Task> SimTaskTable::Get(uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = tasks_.find(id);
  if (found == tasks_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::pair<task::TaskType, uint32_t>> SimTaskTable::Reconnects() const {
  std::lock_guard lock(mutex_);
  return reconnects_;
}

std::vector<Task> SimTaskTable::Updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

void SimTaskTable::Install(ClusterSim& cluster) {
  cluster.SetHandler(task::TaskOpMsg::kType, [this](const SimRequest& req) { return TaskOp(req); });
}

void SimTaskTable::SetRequestLog(std::string path) {
  std::lock_guard lock(mutex_);
  request_log_ = std::move(path);
}

void SimTaskTable::LogLocked(const char* what, const Task& record) const {
  if (request_log_.empty()) return;
  // The file is opened and closed for each line, so a reader in another process sees the line at
  // once. When it cannot be opened the line is dropped and the request goes on.
  FILE* out = std::fopen(request_log_.c_str(), "a");
  if (!out) return;
  const auto at_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::fprintf(
      out, "%s id=%llu type=%u op=%u status=%u load_id=%u total=%llu success=%llu failed=%llu end=%lld at_ms=%lld\n",
      what, static_cast<unsigned long long>(record.id), static_cast<unsigned>(record.type),
      static_cast<unsigned>(record.op), static_cast<unsigned>(record.status), unsigned{record.load_id},
      static_cast<unsigned long long>(record.total), static_cast<unsigned long long>(record.success),
      static_cast<unsigned long long>(record.failed), static_cast<long long>(record.end),
      static_cast<long long>(at_ms));
  std::fclose(out);
}

namespace sim_task_table {
namespace {

bool TaskEnded(TaskStatus status) {
  return status == TaskStatus::kSuccess || status == TaskStatus::kFailed || status == TaskStatus::kAbort;
}

}  // namespace
}  // namespace sim_task_table

std::unique_ptr<NetMessage> SimTaskTable::TaskOp(const SimRequest& req) {
  const auto* ask = req.As<task::TaskOpMsg>();
  if (!ask) return nullptr;
  auto resp = std::make_unique<task::TaskOpRespMsg>();
  resp->op = static_cast<uint32_t>(ask->op);
  if (ask->op == TaskMsgOp::kUpdate) {
    // This lock has its own scope because the mutex is taken again below and is not recursive.
    // Recording comes before the script is asked, so an update that gets a scripted result is
    // still kept and logged.
    std::lock_guard lock(mutex_);
    updates_.push_back(ask->task);
    LogLocked("update", ask->task);
  }
  if (auto scripted = script_.Take(task::TaskOpMsg::kType, static_cast<int32_t>(ask->op))) {
    resp->result = *scripted;
    return resp;
  }
  std::lock_guard lock(mutex_);
  const Task& record = ask->task;
  auto found = tasks_.find(record.id);
  // Delete and abort need the type to match as well as the id; update looks at the id alone.
  const bool known = found != tasks_.end() && found->second.type == record.type;
  switch (ask->op) {
    case TaskMsgOp::kCreate: {
      Task stored = record;
      // A zero id makes AddLocked assign the next one, whatever id the request carried.
      stored.id = 0;
      stored.status = TaskStatus::kWait;
      stored.agent_id = 0;
      const uint64_t id = AddLocked(stored);
      resp->tasks[id] = tasks_[id];
      LogLocked("create", tasks_[id]);
      break;
    }
    case TaskMsgOp::kDelete:
      if (!known) {
        resp->result = LormErr_DontExist;
      } else {
        // The task is copied into the reply first, since erase invalidates `found`.
        resp->tasks[found->first] = found->second;
        tasks_.erase(found);
      }
      break;
    case TaskMsgOp::kList:
      for (const auto& [id, t] : tasks_) {
        if (t.type == record.type && (record.load_id == 0 || t.load_id == record.load_id)) resp->tasks[id] = t;
      }
      break;
    case TaskMsgOp::kUpdate:
      if (found == tasks_.end()) {
        // The reply's result tells the agent that its report was not stored.
        resp->result = LormErr_DontExist;
      } else if (found->second.status == TaskStatus::kAbort) {
        // The held task keeps its Abort status, so a late report cannot bring it back to life; the
        // agent learns of the abort from this result.
        resp->result = LormErr_Abort;
      } else {
        found->second = record;
        resp->tasks[found->first] = found->second;
      }
      break;
    case TaskMsgOp::kFetch:
      // The map iterates by ascending id, so the first match is the oldest id. The break below
      // leaves this loop after one task, so one fetch hands out one task.
      for (auto& [id, t] : tasks_) {
        if (t.type != record.type || t.status != TaskStatus::kWait) continue;
        t.status = TaskStatus::kRunning;
        t.agent_id = record.agent_id;
        resp->tasks[id] = t;
        LogLocked("fetch", t);
        break;
      }
      break;
    case TaskMsgOp::kAbort:
      if (!known) {
        resp->result = LormErr_DontExist;
      } else if (sim_task_table::TaskEnded(found->second.status)) {
        resp->result = LormErr_NotSupported;
      } else {
        found->second.status = TaskStatus::kAbort;
        resp->tasks[found->first] = found->second;
      }
      break;
    case TaskMsgOp::kReconnect:
      // Repeated reconnects of one engine are all kept.
      reconnects_.emplace_back(record.type, record.agent_id);
      break;
    default:
      resp->result = LormErr_InvalidArgument;
  }
  return resp;
}

}  // namespace sim
