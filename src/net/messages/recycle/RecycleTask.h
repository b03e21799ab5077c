// recycle::RecycleTask: the record of one recycle task (deleting a bin,
// deleting or recovering recycled files) that the master management server
// keeps and the task request and its answer carry.
//
// Record form, strings unpadded: code_ver, task_id, recycle_id, agent_id,
// target_path, eid, last_key, owner_mds_id, succeed, total, failed,
// begin_time, end_time, task_type, task_status -- 66 bytes plus the three
// strings. Values of task_type and task_status outside the named ones are
// carried unchanged.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

namespace recycle {

struct RecycleTask {
  // task_type
  static constexpr uint8_t kRecover = 0;
  static constexpr uint8_t kDeleteFile = 1;
  static constexpr uint8_t kDeleteRecycle = 2;
  // The type of a record nobody has filled in yet.
  static constexpr uint8_t kUnknownType = 3;
  // task_status
  static constexpr uint8_t kInQueue = 0;
  static constexpr uint8_t kInflight = 1;
  static constexpr uint8_t kSuccess = 2;
  static constexpr uint8_t kFailed = 3;
  static constexpr uint8_t kStopped = 4;
  // The status of a record nobody has filled in yet.
  static constexpr uint8_t kUnknownStatus = 5;

  int32_t code_ver = 0;
  uint64_t task_id = 0;
  uint32_t recycle_id = 0;
  // The node id of the agent that runs the task.
  uint32_t agent_id = 0;
  std::string target_path;
  std::string eid;
  // Key of the last recycled file handled.
  std::string last_key;
  uint32_t owner_mds_id = 0;
  // Progress "succeed/total", and the entries that failed.
  uint64_t succeed = 0;
  uint64_t total = 0;
  uint64_t failed = 0;
  uint64_t begin_time = 0;
  // Milliseconds of wall-clock time since the epoch.
  uint64_t end_time = 0;
  // A fresh record says "Unknown" for both, so a task request that forgets
  // to set them is never taken for a recovery that is in the queue.
  uint8_t task_type = kUnknownType;
  uint8_t task_status = kUnknownStatus;

  // "Recover", "DeleteFile", "DeleteRecycle"; 3 "Unknown"; else "Invalid".
  static const char* TypeToStr(uint8_t type);
  // "InQueue", "Inflight", "Success", "Failed", "Stopped"; 5 "Unknown";
  // else "Invalid".
  static const char* StatusToStr(uint8_t status);

  // "(code_ver={}, task_id={}, m_recycle_id={}, m_agent_id={},
  // m_target_path={}, m_eid={}, m_last_key={}, m_owner_mds_id={},
  // m_task_progress={succeed}/{total}, m_task_type={}, m_task_status={})",
  // type and status by their names.
  std::string ToStr() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->code_ver % obj->task_id % obj->recycle_id % obj->agent_id % NoPad(obj->target_path) %
        NoPad(obj->eid) % NoPad(obj->last_key) % obj->owner_mds_id % obj->succeed % obj->total % obj->failed %
        obj->begin_time % obj->end_time % obj->task_type % obj->task_status;
  }

  bool operator==(const RecycleTask& other) const = default;
};

}  // namespace recycle
