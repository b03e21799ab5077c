/*
 * Builds the one-line text of a task record. Task::ToStr() turns away an unknown type first, then
 * joins the common fields, taking enumeration names from the ToStr overloads and times from
 * FormatTaskTime(), and last appends the data that type and op select. Decoded enumeration values
 * can be any number, so each switch falls through to "Invalid".
 */
#include "net/messages/records/TaskRecord.h"

#include <ctime>

#include <fmt/format.h>

namespace task {

const char* ToStr(TaskType type) {
  switch (type) {
    case TaskType::kBucketlink:
      return "Bucketlink";
    case TaskType::kTiering:
      return "Tiering";
    case TaskType::kProjectQuota:
      return "ProjectQuota";
  }
  return "Invalid";
}

const char* ToStr(TaskStatus status) {
  switch (status) {
    case TaskStatus::kWait:
      return "Wait";
    case TaskStatus::kRunning:
      return "Running";
    case TaskStatus::kSuccess:
      return "Success";
    case TaskStatus::kFailed:
      return "Failed";
    case TaskStatus::kAbort:
      return "Abort";
  }
  return "Invalid";
}

const char* ToStr(TaskOp op) {
  switch (op) {
    case TaskOp::kPreload:
      return "Preload";
    case TaskOp::kAddQuota:
      return "AddQuota";
    case TaskOp::kDeleteQuota:
      return "DeleteQuota";
  }
  return "Invalid";
}

std::string FormatTaskTime(int64_t nanoseconds) {
  constexpr int64_t kPerSecond = 1000000000;
  // Floor, so that a time before the epoch still prints its own second.
  int64_t seconds = nanoseconds / kPerSecond;
  // Integer division truncates toward zero: -1500000000 gives -1 with remainder -500000000, so the
  // step down yields second -2.
  if (nanoseconds % kPerSecond < 0) --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // Fails when the year does not fit in tm; the plain count of seconds is printed then.
  if (!localtime_r(&t, &local)) return std::to_string(seconds);
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return std::to_string(seconds);
  return text;
}

namespace task_record {
namespace {

// Catches 0 before FormatTaskTime(), which would print it as the epoch.
std::string TimeOrDashes(int64_t nanoseconds) {
  return nanoseconds == 0 ? std::string("--") : FormatTaskTime(nanoseconds);
}

const char* Flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace
}  // namespace task_record

std::string Task::ToStr() const {
  if (type != TaskType::kBucketlink && type != TaskType::kTiering && type != TaskType::kProjectQuota)
    return fmt::format("Unknow type={}", static_cast<uint32_t>(type));
  const std::string progress = fmt::format("start={},end={},done/total={}/{}", task_record::TimeOrDashes(start),
                                           task_record::TimeOrDashes(end), success, total);
  // The task:: qualifier is needed: inside this member, plain ToStr finds Task::ToStr() and hides
  // the overloads.
  std::string text =
      fmt::format("code_ver={}, id={}, type={}, op={}, load_id={}, agent_id={}, status={}, progress={},", code_ver, id,
                  task::ToStr(type), task::ToStr(op), load_id, agent_id, task::ToStr(status), progress);
  // Narrower than Encode(), which carries path and threads for Preload whatever the type. A pair
  // that matches no branch, such as Tiering with AddQuota, ends at the comma after progress.
  if (type != TaskType::kProjectQuota && op == TaskOp::kPreload) {
    text += fmt::format(" data=path={} threads={}", path, threads);
  } else if (type == TaskType::kProjectQuota && op == TaskOp::kAddQuota) {
    text += fmt::format(
        " data=op={} path={} space_limit={} inode_limit={} recursive={} ignore_existing={} project_continue={}",
        add_quota.op, add_quota.path, add_quota.space_limit, add_quota.inode_limit,
        task_record::Flag(add_quota.recursive), task_record::Flag(add_quota.ignore_existing),
        task_record::Flag(add_quota.project_continue));
  } else if (type == TaskType::kProjectQuota && op == TaskOp::kDeleteQuota) {
    text += fmt::format(" data=path={} eid={} force={}", delete_quota.path, delete_quota.eid,
                        task_record::Flag(delete_quota.force));
  }
  return text;
}

}  // namespace task
