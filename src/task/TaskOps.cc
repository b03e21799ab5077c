/*
 * Turns each task operation into one message to the management server, and the outcome into a code
 * and a text. An operation first makes its local checks, then SendTaskOp runs the exchange and
 * lets a callback read the answer, and TaskOpOutcome picks the text and logs a failure. Abort,
 * delete and fetch sort out some codes of their own before that common tail. Server codes pass
 * through unchanged, so callers can act on them, as the progress reporter does on Abort.
 */
#include "task/TaskOps.h"

#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"
#include "common/toolkit/Path.h"
#include "namespace/MetaTools.h"
#include "namespace/OpsHelper.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/task/TaskOpMsg.h"
#include "net/messages/task/TaskOpRespMsg.h"
#include "net/rpc/RPC.h"
#include "nodes/Node.h"

namespace task {
namespace task_ops {
namespace {

// The texts of one operation's outcomes; the log lines add "task={} err={}".
struct TaskOpTexts {
  // The operations fill this struct by position, so the order of the fields must stay: the success
  // text, then a returned text and a log text for each of the two kinds of failure.
  const char* ok;
  const char* no_contact;
  const char* no_contact_log;
  const char* failed;
  const char* failed_log;
};

// Sends `msg` to the master; `on_ok(resp)` reads the answer of a successful
// exchange before the exchange object releases it.
template <typename OnOk>
LormErr SendTaskOp(const ClusterMap& map, RpcClock& clock, TaskOpMsg& msg, OnOk&& on_ok) {
  RPC<TaskOpRespMsg> rpc(map, TaskOpRespMsg::kType, clock);
  const LormErr err = rpc.SendWithRetry(msg, NODETYPE_Mgmt, 0, false, false);
  // Without an answer object the callback is skipped but the code stays OK, so a caller that needs
  // data from the answer must note for itself whether the callback ran.
  if (err == LormErr_OK && rpc.resp) on_ok(*rpc.resp);
  return err;
}

// The common tail of every operation: OK, a failed exchange, any other
// refusal.
TaskResult TaskOpOutcome(LormErr err, const TaskOpMsg& msg, const TaskOpTexts& texts) {
  if (err == LormErr_OK) return {LormErr_OK, texts.ok};
  // Only this code counts as no contact with the server; any other error is reported as a failed
  // operation.
  if (err == LormErr_RpcSendFailed) {
    LOG(TASK, WARN, "{} task={} err={}", texts.no_contact_log, msg.task.ToStr(), LormErrToStr(err));
    return {err, texts.no_contact};
  }
  LOG(TASK, WARN, "{} task={} err={}", texts.failed_log, msg.task.ToStr(), LormErrToStr(err));
  return {err, texts.failed};
}

// A record that carries only an id and a type.
Task IdAndType(uint64_t id, TaskType type) {
  // The remaining fields keep the record's defaults, so the server has just the id and the type to
  // go by.
  Task task;
  task.id = id;
  task.type = type;
  return task;
}

// Returned before a message is built, and without a log line.
const TaskResult kInvalidTaskId{LormErr_InvalidArgument, "Invalid task id"};
const TaskResult kInvalidTaskType{LormErr_InvalidArgument, "Invalid task type"};

}  // namespace
}  // namespace task_ops

TaskResult TaskOps::CreateTask(Task& task) {
  // Tested before the path lookup, so a record without an op costs no exchange.
  if (task.op == TaskOp{0}) {
    LOG(S3, WARN, "Unkown task op");
    return {LormErr_InvalidArgument, "Unknown task op"};
  }
  Path path(task.path);
  EntryInfo entry;
  NodeRef owner;
  // The owner lookup needs both metadata maps; if either is unset it is not tried and the create
  // ends as an unknown node.
  LormErr err = (map_.meta_mirror && map_.meta_nodes)
                    ? MetaTools::RefOwnerMDS(map_.meta_mirror, map_.meta_nodes, &path, false, owner, &entry)
                    : LormErr_UknownNode;
  if (err != LormErr_OK || !owner) {
    // A lookup that reports OK but yields no owner must not return OK with a failure text.
    if (err == LormErr_OK) err = LormErr_UknownNode;
    LOG(TASK, WARN, "Failed to find dir={} err={}", task.path, LormErrToStr(err));
    return {err, "Failed to find dir"};
  }
  // A failed description keeps the defaults: no link, no tiering.
  DFS::FileInfo described;
  // The outcome is not checked: with the defaults left in place, a bucket-link or tiering create
  // is refused below, while a project-quota create does not look at the description.
  OpsHelper::GetPathInfo(*owner, &entry, described);
  // Any other code has returned above, so this is the text of OK; the refusals below log it beside
  // the task and return NotSupported.
  const std::string lookup = LormErrToStr(err);
  switch (task.type) {
    case TaskType::kBucketlink:
      if (described.link == 0) {
        LOG(TASK, WARN, "No bucketlink found on path task={} err={}", task.ToStr(), lookup);
        return {LormErr_NotSupported, "No bucketlink found on path"};
      }
      // Zero was ruled out first, so a path without a link never matches a load_id of 0. With link
      // 7, a load_id of 9 is refused and 7 goes on.
      if (described.link != task.load_id) {
        LOG(TASK, WARN, "LinkID of path not matching load_id task={} err={}", task.ToStr(), lookup);
        return {LormErr_NotSupported, "LinkID of path not matching load_id"};
      }
      break;
    case TaskType::kTiering:
      if (described.tiering == 0) {
        LOG(TASK, WARN, "No tiering found on path task={} err={}", task.ToStr(), lookup);
        return {LormErr_NotSupported, "No tiering found on path"};
      }
      // Same order as for links: a tiering id of 0 has already been refused, so only a real
      // configuration can match.
      if (described.tiering != task.load_id) {
        LOG(TASK, WARN, "TieringID of path not matching load_id task={} err={}", task.ToStr(), lookup);
        return {LormErr_NotSupported, "TieringID of path not matching load_id"};
      }
      break;
    case TaskType::kProjectQuota:
      // For quota tasks the op decides, not the path's link or tiering; the path only had to
      // resolve.
      if (task.op != TaskOp::kAddQuota && task.op != TaskOp::kDeleteQuota) {
        LOG(TASK, WARN, "Giving an unknown task op type task={} err={}", task.ToStr(), lookup);
        return {LormErr_NotSupported, "No taskop found on path"};
      }
      break;
    default:
      LOG(TASK, WARN, "Giving an unknown task type task={} err={}", task.ToStr(), lookup);
      return {LormErr_NotSupported, "Unknown task type"};
  }
  TaskOpMsg msg(TaskMsgOp::kCreate, task);
  return task_ops::TaskOpOutcome(
      task_ops::SendTaskOp(map_, clock_, msg, [](TaskOpRespMsg&) {}), msg,
      {"Create task successfully", "Create task failed to communicate with mgr",
       "Create task failed to communicate with mgr", "Create task failed", "Failed to create"});
}

TaskResult TaskOps::ListTask(Task& filter, std::map<uint64_t, Task>& tasks) {
  TaskOpMsg msg(TaskMsgOp::kList, filter);
  return task_ops::TaskOpOutcome(
      task_ops::SendTaskOp(map_, clock_, msg, [&](TaskOpRespMsg& resp) { tasks = resp.tasks; }), msg,
      {"List task successfully", "List task failed to communicate with mgr", "List task failed to communicate with mgr",
       "List task failed", "Failed to list"});
}

TaskResult TaskOps::AbortTask(uint64_t id, TaskType type) {
  if (id == 0) return task_ops::kInvalidTaskId;
  if (type == TaskType{0}) return task_ops::kInvalidTaskType;
  TaskOpMsg msg(TaskMsgOp::kAbort, task_ops::IdAndType(id, type));
  const LormErr err = task_ops::SendTaskOp(map_, clock_, msg, [](TaskOpRespMsg&) {});
  // Taken out before the common tail, which would give only the general failure text.
  if (err == LormErr_DontExist) {
    LOG(TASK, WARN, "Abort task failed to find task id task={} err={}", msg.task.ToStr(), LormErrToStr(err));
    return {err, "Abort task failed to find task id"};
  }
  if (err == LormErr_NotSupported) {
    LOG(TASK, WARN, "Failed to abort finished task task={} err={}", msg.task.ToStr(), LormErrToStr(err));
    return {err, "Abort task failed, task is already finished"};
  }
  return task_ops::TaskOpOutcome(err, msg,
                                 {"Abort task successfully", "Abort task failed to communicate with mgr",
                                  "Abort task failed to communicate with mgr", "Abort task failed", "Failed to abort"});
}

TaskResult TaskOps::DeleteTask(uint64_t id, TaskType type) {
  if (id == 0) return task_ops::kInvalidTaskId;
  if (type == TaskType{0}) return task_ops::kInvalidTaskType;
  TaskOpMsg msg(TaskMsgOp::kDelete, task_ops::IdAndType(id, type));
  const LormErr err = task_ops::SendTaskOp(map_, clock_, msg, [](TaskOpRespMsg&) {});
  // Only a missing task has its own text here; NotSupported, which abort explains separately,
  // falls to the general failure.
  if (err == LormErr_DontExist) {
    LOG(TASK, WARN, "Delete task failed to find task={} err={}", msg.task.ToStr(), LormErrToStr(err));
    return {err, "Delete task failed to find this task id"};
  }
  return task_ops::TaskOpOutcome(
      err, msg,
      {"Delete task successfully", "Delete task failed to communicate with mgr",
       "Delete task failed to communicate with mgr", "Delete task failed", "Failed to delete"});
}

TaskResult TaskOps::FetchTask(Task& task) {
  if (task.type == TaskType{0}) return task_ops::kInvalidTaskType;
  // A fresh record, so nothing else the caller has in `task` reaches the server.
  Task ask;
  ask.type = task.type;
  ask.agent_id = task.agent_id;
  TaskOpMsg msg(TaskMsgOp::kFetch, ask);
  bool found = false;
  const LormErr err = task_ops::SendTaskOp(map_, clock_, msg, [&](TaskOpRespMsg& resp) {
    if (resp.tasks.empty()) return;
    // Copied here because the answer goes away with the exchange. The map is ordered by id, so
    // with tasks 12, 5 and 9 the caller gets 5.
    task = resp.tasks.begin()->second;
    found = true;
  });
  // Not logged: an idle engine gets this answer on every poll.
  if (err == LormErr_OK && !found) return {LormErr_DontExist, "No task found"};
  return task_ops::TaskOpOutcome(err, msg,
                                 {"Fetch task successfully", "Fetch task failed to communicate with mgr",
                                  "Fetch task failed to communicate with mgr", "Fetch task failed", "Failed to fetch"});
}

TaskResult TaskOps::UpdateTask(const Task& task) {
  // Sends the full record, counters and status included, as the caller's copy holds them.
  TaskOpMsg msg(TaskMsgOp::kUpdate, task);
  return task_ops::TaskOpOutcome(
      task_ops::SendTaskOp(map_, clock_, msg, [](TaskOpRespMsg&) {}), msg,
      {"Update task successfully", "Update task failed to communicate with mgr",
       "Update task failed to communicate with mgr", "Update task failed", "Failed to update"});
}

TaskResult TaskOps::Reconnect(TaskType type, uint32_t agent_id) {
  if (type == TaskType{0}) return task_ops::kInvalidTaskType;
  Task ask;
  ask.type = type;
  ask.agent_id = agent_id;
  TaskOpMsg msg(TaskMsgOp::kReconnect, ask);
  return task_ops::TaskOpOutcome(
      task_ops::SendTaskOp(map_, clock_, msg, [](TaskOpRespMsg&) {}), msg,
      {"Reconnect task successfully", "Reconnect task failed to communicate with mgr",
       "Reconnect task failed to communicate with mgr", "Reconnect task failed", "Failed to reconnect"});
}

}  // namespace task
