// BlockIOOpMsg: one operation on the master management node's block-IO
// entries -- pairs of a bucket-link id and a direction (import or export)
// that keep the link's jobs from running while an entry stands. Answered by
// BlockIOOpRespMsg (AccessMsgs.h), whose id lists carry a list's entries.
//
// Payload: op, block type, link id, each u32 (12 bytes; behind the u32
// compat_extra when compat flag 0x02 is set, which the agent never sets). A
// shorter payload leaves the missing fields 0 and fails the decode.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/msg/NetMessageEncDec.h"

class BlockIOOpMsg : public NetMessageEncDec<BlockIOOpMsg> {
 public:
  static constexpr uint16_t kType = 2185;
  static constexpr uint32_t kOpAdd = 0;
  static constexpr uint32_t kOpDelete = 1;
  static constexpr uint32_t kOpList = 2;
  static constexpr uint32_t kBlockImport = 0;
  static constexpr uint32_t kBlockExport = 1;
  static constexpr uint32_t kPayloadBytes = 3 * sizeof(uint32_t);

  BlockIOOpMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->block_type % obj->link_id;
  }

  uint32_t op = kOpList;
  // kBlockImport or kBlockExport; 0 in a list.
  uint32_t block_type = kBlockImport;
  // The bucket link's id; 0 in a list.
  uint32_t link_id = 0;
};
