// task::Task: the background-task record that the task request and its
// answer carry, written and read identically by both.
//
// Wire form: code_version (u32), id (u64), load_id, type, agent_id, status,
// operation (u32 each; the wire order differs from the declaration order),
// start_time, end_time and three progress counters (u64 each); then the part
// the type and operation select: the preload part for operation kPreload,
// the add-quota part for type kProjectQuota with operation kAddQuota, the
// delete-quota part for type kProjectQuota with operation kDeleteQuota.
// Strings are unpadded.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

namespace task {

struct PreloadPart {
  std::string path;
  uint32_t thread_count = 1;
};

struct AddQuotaPart {
  uint32_t quota_op = 0;
  std::string path;
  std::string space_limit;
  uint64_t inode_limit = 0;
  uint8_t recursive = 0;
  uint8_t ignore_existing = 0;
  uint8_t continue_project = 0;
};

struct DeleteQuotaPart {
  std::string path;
  std::string entry_id;
  uint8_t force = 0;
};

struct Task {
  // type
  static constexpr uint32_t kBucketLink = 1;
  static constexpr uint32_t kTiering = 2;
  static constexpr uint32_t kProjectQuota = 3;
  // status
  static constexpr uint32_t kWait = 1;
  static constexpr uint32_t kRunning = 2;
  static constexpr uint32_t kSuccess = 3;
  static constexpr uint32_t kFailed = 4;
  static constexpr uint32_t kAbort = 5;
  // operation
  static constexpr uint32_t kPreload = 1;
  static constexpr uint32_t kAddQuota = 2;
  static constexpr uint32_t kDeleteQuota = 3;

  uint32_t code_version = 0;
  uint64_t id = 0;
  uint32_t load_id = 0;
  uint32_t agent_id = 0;
  uint32_t status = 0;
  uint32_t type = 0;
  uint32_t operation = 0;
  uint64_t start_time = 0;
  uint64_t end_time = 0;
  // Progress counters, done and total among them; the task service sets
  // their meaning, the record only carries them.
  uint64_t counter_1 = 0;
  uint64_t counter_2 = 0;
  uint64_t counter_3 = 0;
  PreloadPart preload;
  AddQuotaPart add_quota;
  DeleteQuotaPart delete_quota;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->code_version % obj->id % obj->load_id % obj->type % obj->agent_id % obj->status % obj->operation %
        obj->start_time % obj->end_time % obj->counter_1 % obj->counter_2 % obj->counter_3;
    if (obj->operation == kPreload) ctx % NoPad(obj->preload.path) % obj->preload.thread_count;
    if (obj->type == kProjectQuota && obj->operation == kAddQuota) {
      ctx % obj->add_quota.quota_op % NoPad(obj->add_quota.path) % NoPad(obj->add_quota.space_limit) %
          obj->add_quota.inode_limit % obj->add_quota.recursive % obj->add_quota.ignore_existing %
          obj->add_quota.continue_project;
    }
    if (obj->type == kProjectQuota && obj->operation == kDeleteQuota) {
      ctx % NoPad(obj->delete_quota.path) % NoPad(obj->delete_quota.entry_id) % obj->delete_quota.force;
    }
  }
};

}  // namespace task
