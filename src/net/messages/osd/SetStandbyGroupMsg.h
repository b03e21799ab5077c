// SetStandbyGroupMsg: asks the master management server to store one standby
// group of storage OSDs -- a master and its standby -- answered by
// SetStandbyGroupRespMsg (net/messages/osd/OsdMapMsgs.h) with the result and
// the id the group was stored under.
//
// Payload, on the acknowledgeable frame (no leading compat word whatever the
// flags say), without padding: u16 master, u16 standby, u16 group id (0: the
// server chooses), the group flag byte (any nonzero byte reads true), then
// the acknowledgement id as an unpadded text; 12 bytes with an empty id. A
// field the payload does not reach reads 0 (false for the flag) and fails
// the decode.
//
// Threading: as NetMessage.
#pragma once

#include <cstdint>

#include "net/msg/AcknowledgeableMsg.h"

class SetStandbyGroupMsg : public AcknowledgeableMsgEncDec<SetStandbyGroupMsg> {
 public:
  static constexpr uint16_t kType = 1077;

  SetStandbyGroupMsg() : AcknowledgeableMsgEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->master_osd_id % obj->slave_osd_id % obj->group_id % obj->group_flag % NoPad(obj->ack_id);
  }

  uint16_t master_osd_id = 0;
  // The standby.
  uint16_t slave_osd_id = 0;
  uint16_t group_id = 0;
  bool group_flag = false;
};
