// task::Task: the background-task record that the task request and its
// answer carry, written and read identically by both, with its enumerations
// and their text forms.
//
// Wire form (the task block): code_ver (i32), id (u64), load_id, type,
// agent_id, status, op (u32 each; the wire order differs from the
// declaration order), the counters total, success and failed, then start and
// end (u64/i64 each): 72 bytes. Then the op data the block's own op and type
// select: the preload data (path, threads) for op Preload whatever the type;
// for type ProjectQuota also the add-quota data with op AddQuota or the
// delete-quota data with op DeleteQuota. Other combinations carry nothing
// more, so the fields they leave out are not transmitted and keep their
// values on the receiving side. Strings are unpadded.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

namespace task {

// Which engine runs the task. The numbers are those of the management API's
// TaskType, so request values pass through unchanged.
enum class TaskType : uint32_t { kBucketlink = 1, kTiering = 2, kProjectQuota = 3 };
enum class TaskStatus : uint32_t { kWait = 1, kRunning = 2, kSuccess = 3, kFailed = 4, kAbort = 5 };
// What the task does; the numbers of the API's TaskOp.
enum class TaskOp : uint32_t { kPreload = 1, kAddQuota = 2, kDeleteQuota = 3 };
// The operation field of the task request.
enum class TaskMsgOp : uint32_t {
  kCreate = 1,
  kDelete = 2,
  kList = 3,
  kUpdate = 4,
  kFetch = 5,
  kAbort = 6,
  kReconnect = 7,
};

// "Bucketlink", "Tiering", "ProjectQuota"; any other value "Invalid".
const char* ToStr(TaskType type);
// "Wait" ... "Abort"; any other value, 0 included, "Invalid".
const char* ToStr(TaskStatus status);
// "Preload", "AddQuota", "DeleteQuota"; any other value "Invalid".
const char* ToStr(TaskOp op);

// A time point of the record (nanoseconds since the Unix epoch) as
// "%Y-%m-%d %H:%M:%S" in local time, whole seconds; 0 prints the epoch.
std::string FormatTaskTime(int64_t nanoseconds);

// The parameters of an AddQuota task.
struct AddProjectQuotaData {
  // 0 add, 1 update (the API's QuotaOp).
  uint32_t op = 0;
  std::string path;
  // The limit as a human-readable size text.
  std::string space_limit;
  uint64_t inode_limit = 0;
  bool recursive = false;
  bool ignore_existing = false;
  bool project_continue = false;

  bool operator==(const AddProjectQuotaData&) const = default;
};

// The parameters of a DeleteQuota task.
struct DeleteProjectQuotaData {
  std::string path;
  // The entry id of the directory.
  std::string eid;
  bool force = false;

  bool operator==(const DeleteProjectQuotaData&) const = default;
};

struct Task {
  int32_t code_ver = 0;
  // Given by the management node.
  uint64_t id = 0;
  // The object the task works for: the bucket-link id, the tiering
  // configuration id or the project-quota record id, by type.
  uint32_t load_id = 0;
  // The node id of the agent that fetches and runs the task.
  uint32_t agent_id = 0;
  TaskStatus status{0};
  TaskType type{0};
  TaskOp op{0};
  uint64_t total = 0;
  // Items done ("done" in the text form).
  uint64_t success = 0;
  uint64_t failed = 0;
  // Nanoseconds since the Unix epoch; 0: not set.
  int64_t start = 0;
  int64_t end = 0;
  // Preload data: what to preload and with how many threads. A new record
  // has one thread, also a decoded one whose block leaves the data out.
  std::string path;
  uint32_t threads = 1;
  AddProjectQuotaData add_quota;
  DeleteProjectQuotaData delete_quota;

  // The log form: "code_ver=.., id=.., type=.., op=.., load_id=..,
  // agent_id=.., status=.., progress=start=..,end=..,done/total=../..,"
  // then " data=..." by type and op; "Unknow type=N" for a type outside
  // 1..3. Times in local time, "--" when not set.
  std::string ToStr() const;

  bool operator==(const Task&) const = default;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->code_ver % obj->id % obj->load_id % obj->type % obj->agent_id % obj->status % obj->op % obj->total %
        obj->success % obj->failed % obj->start % obj->end;
    if (obj->op == TaskOp::kPreload) ctx % NoPad(obj->path) % obj->threads;
    if (obj->type == TaskType::kProjectQuota && obj->op == TaskOp::kAddQuota) {
      ctx % obj->add_quota.op % NoPad(obj->add_quota.path) % NoPad(obj->add_quota.space_limit) %
          obj->add_quota.inode_limit % obj->add_quota.recursive % obj->add_quota.ignore_existing %
          obj->add_quota.project_continue;
    }
    if (obj->type == TaskType::kProjectQuota && obj->op == TaskOp::kDeleteQuota) {
      ctx % NoPad(obj->delete_quota.path) % NoPad(obj->delete_quota.eid) % obj->delete_quota.force;
    }
  }
};

// The fixed part of the task block.
inline constexpr size_t kTaskBlockFixedSize = 72;

}  // namespace task
