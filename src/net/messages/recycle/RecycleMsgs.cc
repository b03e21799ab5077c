#include "net/messages/recycle/RecycleMsgs.h"

#include <fmt/format.h>

#include "common/toolkit/LormErr.h"
#include "net/messages/recycle/RecycleMdsOpRespMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"

namespace recycle {

std::string RecycleMsg::ToStr() const { return fmt::format("(op={}, msg='{}')", op, recycle.str()); }

std::string RecycleRespMsg::ToStr() const {
  return fmt::format("(op={} err={} mapsize={})", op, LormErrToStr(result), recycles.size());
}

std::string RecycleMdsOpRespMsg::ToStr() const {
  return fmt::format("(op={}, err={}, map={})", op, LormErrToStr(result), files.size());
}

std::string RecycleTaskOpMsg::ToStr() const { return fmt::format("op={}", op); }

const char* RecycleTask::TypeToStr(uint8_t type) {
  switch (type) {
    case kRecover:
      return "Recover";
    case kDeleteFile:
      return "DeleteFile";
    case kDeleteRecycle:
      return "DeleteRecycle";
    case 3:
      return "Unknown";
    default:
      return "Invalid";
  }
}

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
    case 5:
      return "Unknown";
    default:
      return "Invalid";
  }
}

}  // namespace recycle
