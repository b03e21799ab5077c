// SetMirrorGroupMsg: asks the master management server to store one mirror
// group -- a master and a slave of one node type (storage OSDs, or metadata
// nodes by their node ids) -- answered by SetMirrorGroupRespMsg
// (net/messages/osd/OsdMapMsgs.h) with the result and the id the group was
// stored under.
//
// Payload, on the acknowledgeable frame (no leading compat word whatever the
// flags say), without padding: u32 node type, u16 master, u16 slave, u16
// group id (0: the server chooses), the group flag byte (any nonzero byte
// reads true), then the acknowledgement id as an unpadded text; 16 bytes
// with an empty id. A field the payload does not reach reads 0 (false for
// the flag) and fails the decode.
//
// Threading: as NetMessage.
#pragma once

#include <cstdint>

#include "net/msg/AcknowledgeableMsg.h"

class SetMirrorGroupMsg : public AcknowledgeableMsgEncDec<SetMirrorGroupMsg> {
 public:
  static constexpr uint16_t kType = 1045;

  SetMirrorGroupMsg() : AcknowledgeableMsgEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->node_type % obj->master_osd_id % obj->slave_osd_id % obj->group_id % obj->group_flag %
        NoPad(obj->ack_id);
  }

  // NodeType value: 1 metadata nodes, 2 storage OSDs.
  uint32_t node_type = 0;
  uint16_t master_osd_id = 0;
  uint16_t slave_osd_id = 0;
  uint16_t group_id = 0;
  bool group_flag = false;
};
