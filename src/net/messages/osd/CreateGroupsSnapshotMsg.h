// CreateGroupsSnapshotMsg: asks the master management server to take a
// snapshot of the groups of one schema for one node type, answered by
// CreateGroupsSnapshotRespMsg (net/messages/base/ResultRespMsgs.def) with the
// server's LormErr.
//
// Payload, after the compat word of the plain frame when flag 0x02 is set:
// u32 node type, the schema widened to u32 (the low 8 bits are kept on
// reading), then the text padded to a multiple of 4 from its length word.
//
// Threading: as NetMessage.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "clustermap/SchemaType.h"
#include "net/msg/NetMessageEncDec.h"

class CreateGroupsSnapshotMsg : public NetMessageEncDec<CreateGroupsSnapshotMsg> {
 public:
  static constexpr uint16_t kType = 1109;

  CreateGroupsSnapshotMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint32_t schema = obj->schema;
    ctx % obj->node_type % schema % Pad4(obj->text);
    if constexpr (!std::is_const_v<std::remove_pointer_t<This>>) obj->schema = static_cast<SchemaType>(schema & 0xFF);
  }

  uint32_t node_type = 0;
  SchemaType schema = SchemaType_Default;
  std::string text;
};
