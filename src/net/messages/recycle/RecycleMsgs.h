// The recycle-bin record request and its answer, exchanged with the master
// management server: RecycleMsg asks to create, list, delete, update, enable
// or disable a bin; RecycleRespMsg returns the result and, for a create or a
// list, the bins by id.
//
// RecycleMsg payload: op, then for kCreate and kUpdate the whole bin record,
// for the other known ops the bin id alone, for an unknown op nothing more.
// RecycleRespMsg payload: op, result, and the bin map only when op is
// kCreate or kList.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/recycle/Recycle.h"
#include "net/msg/NetMessageEncDec.h"

namespace recycle {

// The operations of RecycleMsg.
struct RecycleOp {
  static constexpr uint32_t kCreate = 0;
  // recycle.id names the bin; 0 lists every bin.
  static constexpr uint32_t kList = 1;
  static constexpr uint32_t kDelete = 2;
  static constexpr uint32_t kUpdate = 3;
  static constexpr uint32_t kEnable = 4;
  static constexpr uint32_t kDisable = 5;

  static constexpr bool CarriesRecord(uint32_t op) { return op == kCreate || op == kUpdate; }
  static constexpr bool IsKnown(uint32_t op) { return op <= kDisable; }
  // The answer to these ops carries the bin map.
  static constexpr bool AnswersBins(uint32_t op) { return op <= kList; }
};

class RecycleMsg : public NetMessageEncDec<RecycleMsg> {
 public:
  static constexpr uint16_t kType = 1198;

  RecycleMsg() : NetMessageEncDec(kType) {}

  // "(op={}, msg='{}')" with the bin's log form, whatever the op.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op;
    if (RecycleOp::CarriesRecord(obj->op)) {
      ctx % obj->recycle;
    } else if (RecycleOp::IsKnown(obj->op)) {
      ctx % obj->recycle.id;
    }
  }

  uint32_t op = RecycleOp::kList;
  Recycle recycle;
};

class RecycleRespMsg : public NetMessageEncDec<RecycleRespMsg> {
 public:
  static constexpr uint16_t kType = 1199;

  RecycleRespMsg() : NetMessageEncDec(kType) {}

  // "(op={} err={} mapsize={})", the result by its LormErr name.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->result;
    if (RecycleOp::AnswersBins(obj->op)) ctx % obj->recycles;
  }

  uint32_t op = 0;
  // LormErr of the request.
  int32_t result = 0;
  RecycleMap recycles;
};

}  // namespace recycle
