// SetECGroupMsg: asks the master management server to store one erasure-code
// group, answered by SetECGroupRespMsg (net/messages/osd/OsdMapMsgs.h) with
// the result and the id the group was stored under.
//
// Payload, on the acknowledgeable frame (no leading compat word whatever the
// flags say): u16 group id (0: the server chooses), u16 data count, u16
// parity count, u16 master OSD, the member OSDs as a collection of u16
// (total 8 + 2 x count), the group flag byte (any nonzero byte reads true),
// then the acknowledgement id as an unpadded text. A field the payload does
// not reach reads 0 (false for the flag) and fails the decode.
//
// Threading: as NetMessage.
#pragma once

#include <cstdint>
#include <vector>

#include "net/msg/AcknowledgeableMsg.h"

class SetECGroupMsg : public AcknowledgeableMsgEncDec<SetECGroupMsg> {
 public:
  static constexpr uint16_t kType = 1212;

  SetECGroupMsg() : AcknowledgeableMsgEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->group_id % obj->data_num % obj->parity_num % obj->master_osd_id % Coll(obj->group_osd_ids) %
        obj->group_flag % NoPad(obj->ack_id);
  }

  uint16_t data_num = 0;
  uint16_t parity_num = 0;
  uint16_t master_osd_id = 0;
  // The members in the group's order; the master is one of them.
  std::vector<uint16_t> group_osd_ids;
  uint16_t group_id = 0;
  bool group_flag = false;
};
