// The recycle task request and its answer, exchanged with the master
// management server: RecycleTaskOpMsg creates, lists, updates, fetches or
// aborts a task; RecycleTaskOpRespMsg returns the result and the tasks.
//
// RecycleTaskOpMsg payload, the same for every op: op, inflight, the task
// record. RecycleTaskOpRespMsg payload: op, result, the task map (always
// present, keyed by a number the server chooses).
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "net/messages/base/OpResultMapRespMsg.h"
#include "net/messages/recycle/RecycleTask.h"
#include "net/msg/NetMessageEncDec.h"

namespace recycle {

class RecycleTaskOpMsg : public NetMessageEncDec<RecycleTaskOpMsg> {
 public:
  static constexpr uint16_t kType = 1208;
  // op
  static constexpr uint32_t kCreate = 0;
  static constexpr uint32_t kList = 1;
  static constexpr uint32_t kUpdate = 2;
  static constexpr uint32_t kFetch = 3;
  static constexpr uint32_t kAbort = 4;

  RecycleTaskOpMsg() : NetMessageEncDec(kType) {}

  // 0x1 is accepted; the payload does not depend on it.
  uint16_t GetFeatureMask() const override { return 0x1; }
  // "op={}".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->inflight % obj->task;
  }

  uint32_t op = kList;
  // With kList: list the tasks in flight rather than the history.
  bool inflight = false;
  RecycleTask task;
};

// Tasks keyed by a number the server chooses.
class RecycleTaskOpRespMsg : public OpResultMapRespMsg<RecycleTaskOpRespMsg, std::map<uint32_t, RecycleTask>> {
 public:
  static constexpr uint16_t kType = 1209;

  RecycleTaskOpRespMsg() : OpResultMapRespMsg(kType) {}
};

}  // namespace recycle
