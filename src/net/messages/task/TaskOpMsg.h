// task::TaskOpMsg: the agent's one request about background tasks to the
// master management server -- create, delete, list, update, fetch, abort a
// task, or announce a task engine again (reconnect) -- answered by
// task::TaskOpRespMsg.
//
// Payload: the message operation (u32), then the task block
// (net/messages/records/TaskRecord.h): 76 bytes at least. The agent sends
// it with compat flags 1, so the optional leading u32 of the frame is not
// written; a received payload that carries it keeps it.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "net/messages/records/TaskRecord.h"
#include "net/msg/NetMessageEncDec.h"

namespace task {

class TaskOpMsg : public NetMessageEncDec<TaskOpMsg> {
 public:
  static constexpr uint16_t kType = 1220;

  TaskOpMsg() : NetMessageEncDec(kType) {}
  TaskOpMsg(TaskMsgOp msg_op, const Task& record) : NetMessageEncDec(kType), op(msg_op), task(record) {}

  // "op={},task={}", the operation as a number and the record's log form.
  std::string ToStr() const override {
    return fmt::format("op={},task={}", static_cast<uint32_t>(op), task.ToStr());
  }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->task;
  }

  TaskMsgOp op{0};
  Task task;
};

}  // namespace task
