/*
 * Builds the one-line log text of the recycle requests, answers and task record; the wire form is
 * handled elsewhere, by the Encode templates. Messages that hold a bin nest its own ToStr, maps
 * appear only as their size, and the task record turns its type and status bytes into names
 * through the two static lookups.
 */
#include "net/messages/recycle/RecycleMsgs.h"

#include <fmt/format.h>

#include "common/toolkit/ErrnoToLormErr.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "net/messages/recycle/RecycleMdsOpRespMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"

namespace recycle {

// A decoded delete, enable or disable brings only recycle.id, so the other bin fields printed here
// are not from the sender.
std::string RecycleMsg::ToStr() const { return fmt::format("(op={}, msg='{}')", op, recycle.ToStr()); }

// mapsize reflects received bins only for kCreate and kList; for other ops the map is not decoded,
// so a fresh message prints 0.
std::string RecycleRespMsg::ToStr() const {
  return fmt::format("(op={} err={} mapsize={})", op, LormErrToStr(result), recycles.size());
}

std::string RecycleMdsOpRespMsg::ToStr() const {
  // The result is a system error number: named by the LormErr it stands for.
  return fmt::format("(op={}, err={}, map={})", op, LormErrToStr(ErrnoToLormErr(result)), files.size());
}

// inflight and the task are left out, so both kinds of kList print "op=1".
std::string RecycleTaskOpMsg::ToStr() const { return fmt::format("op={}", op); }

// Takes the raw byte because decoding keeps unnamed values: 3 gives "Unknown", 7 gives "Invalid".
// The result is a string literal, never null and not to be freed.
const char* RecycleTask::TypeToStr(uint8_t type) {
  switch (type) {
    case kRecover:
      return "Recover";
    case kDeleteFile:
      return "DeleteFile";
    case kDeleteRecycle:
      return "DeleteRecycle";
    case kUnknownType:
      return "Unknown";
    default:
      return "Invalid";
  }
}

// Numbering is separate from the task types: 3 is "Failed" here but "Unknown" in TypeToStr.
const char* RecycleTask::StatusToStr(uint8_t status) {
  switch (status) {
    case kInQueue:
      return "InQueue";
    case kInflight:
      return "Inflight";
    case kSuccess:
      return "Success";
    case kFailed:
      return "Failed";
    case kStopped:
      return "Stopped";
    case kUnknownStatus:
      return "Unknown";
    default:
      return "Invalid";
  }
}

}  // namespace recycle

namespace recycle {

// Arguments fill the placeholders by position, so both lists must change together; succeed 3 and
// total 10 print as "3/10". The failed count and both times are not shown.
std::string RecycleTask::ToStr() const {
  return fmt::format(
      "(code_ver={}, task_id={}, m_recycle_id={}, m_agent_id={}, m_target_path={}, m_eid={}, m_last_key={}, "
      "m_owner_mds_id={}, m_task_progress={}/{}, m_task_type={}, m_task_status={})",
      code_ver, task_id, recycle_id, agent_id, target_path, eid, last_key, owner_mds_id, succeed, total,
      TypeToStr(task_type), StatusToStr(task_status));
}

}  // namespace recycle

namespace recycle {

std::string RecycleMdsOpMsg::ToStr() const {
  return fmt::format("(op={}, recycle_id='{}', recycle='{}', prev={}, num={}, last={})", op, recycle_id,
                     recycle.ToStr(), prev ? "true" : "false", num, last);
}

std::string RecycleDeleteFileMsg::ToStr() const { return fmt::format("(recycle_id={}, eid={})", recycle_id, eid); }

}  // namespace recycle

std::string ReMkFileFromRecyclingMsg::ToStr() const {
  return fmt::format("(ei={} file={} recycle)", ei.Get().str(), file);
}
