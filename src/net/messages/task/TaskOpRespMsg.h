// task::TaskOpRespMsg: the master management server's answer to the task
// request (task::TaskOpMsg): the request's operation (1 create ... 7
// reconnect), its result and the tasks a list or fetch returned, by task id
// in ascending order (net/messages/base/OpResultMapRespMsg.h).
//
// Each map entry is the u64 id followed by the task record
// (net/messages/records/TaskRecord.h). A record read into a new entry starts
// from a fresh record, so one without the preload part keeps the preload
// thread count of 1; a repeated id reads the later record into the same
// entry, replacing the fields it carries.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <map>

#include "net/messages/base/OpResultMapRespMsg.h"
#include "net/messages/records/TaskRecord.h"

namespace task {

class TaskOpRespMsg : public OpResultMapRespMsg<TaskOpRespMsg, std::map<uint64_t, Task>> {
 public:
  static constexpr uint16_t kType = 1221;

  TaskOpRespMsg() : OpResultMapRespMsg(kType) {}
};

}  // namespace task
