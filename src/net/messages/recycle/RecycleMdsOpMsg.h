// recycle::RecycleMdsOpMsg: asks one metadata server for a page of the
// recycled entries of a bin (op kListFiles), answered by RecycleMdsOpRespMsg
// (RecycleMdsOpRespMsgs.h), whose result is a Linux error number.
//
// Payload: op, recycle_id, then only for kListFiles the bin record (its
// record form, Recycle.h), prefix, last (both unpadded), prev (u8) and num.
// For any other op the payload ends after recycle_id: 8 bytes.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/recycle/Recycle.h"
#include "net/messages/recycle/RecycleMdsOpRespMsgs.h"
#include "net/msg/NetMessageEncDec.h"

namespace recycle {

class RecycleMdsOpMsg : public NetMessageEncDec<RecycleMdsOpMsg> {
 public:
  static constexpr uint16_t kType = 1200;
  static constexpr uint32_t kListFiles = RecycleMdsOpRespMsg::kListFiles;
  // Entries per page the agent asks for.
  static constexpr uint32_t kPageSize = 100;

  RecycleMdsOpMsg() : NetMessageEncDec(kType) {}

  // "(op={}, recycle_id='{}', recycle='{}', prev={}, num={}, last={})", the
  // bin by its log form; prefix is not shown.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->recycle_id;
    if (obj->op != kListFiles) return;
    ctx % obj->recycle % NoPad(obj->prefix) % NoPad(obj->last) % obj->prev % obj->num;
  }

  uint32_t op = kListFiles;
  // The agent always sends 0: the bin is named by the record.
  uint32_t recycle_id = 0;
  Recycle recycle;
  // Only entries whose path starts with it; empty for all.
  std::string prefix;
  // The key of the last entry the sender holds; empty asks for the first
  // page.
  std::string last;
  // The page before `last` rather than after it.
  bool prev = false;
  uint32_t num = 0;
};

}  // namespace recycle
