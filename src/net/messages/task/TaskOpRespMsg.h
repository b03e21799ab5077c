// task::TaskOpRespMsg: the master management server's answer to the task
// request (task::TaskOpMsg): the request's operation, its result and the
// tasks a list or fetch returned, by task id.
//
// Payload: op, result, then the task map (always present, possibly empty),
// each entry the u64 id followed by the task record (net/messages/records/
// TaskRecord.h). A record read into a new entry starts from a fresh record,
// so one without the preload part keeps the preload thread count of 1; a
// repeated id reads the later record into the same entry.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "net/messages/records/TaskRecord.h"
#include "net/msg/NetMessageEncDec.h"

namespace task {

class TaskOpRespMsg : public NetMessageEncDec<TaskOpRespMsg> {
 public:
  static constexpr uint16_t kType = 1221;

  TaskOpRespMsg() : NetMessageEncDec(kType) {}

  // "(op={}, err={})", the result by its LormErr name.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->result % obj->tasks;
  }

  // The request's operation (1 create ... 7 reconnect).
  uint32_t op = 0;
  // LormErr of the request.
  int32_t result = 0;
  std::map<uint64_t, Task> tasks;
};

}  // namespace task
