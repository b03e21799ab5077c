// Two requests of the node toolkit to management servers.
//
// GetAllMgrIpMsg (1173): asks a management server, over UDP, for all
// management addresses; the answer (1174) arrives as a datagram of its own.
// DownOsdMsg (1135): tells the master that a server stops and its OSDs are
// to be marked down; answered by DownOsdRespMsg (1136, one of the
// result-only answers) with a result code.
// With feature bit 0x01 the request carries one u16 value instead of the
// node type and id; the agent builds only the type-and-id form.
//
// Threading: as NetMessage.
#pragma once

#include <cstdint>

#include "common/toolkit/NodeType.h"
#include "net/msg/NetMessage.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/base/SimpleMsgs.h"
#include "net/msg/NetMessageEncDec.h"

class GetAllMgrIpMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 1173;
  static constexpr uint16_t kIpv6 = 0x01;

  explicit GetAllMgrIpMsg(bool ipv6) : SimpleMsg(kType) { feature_flags = ipv6 ? kIpv6 : 0; }

  uint16_t GetFeatureMask() const override { return 0x01; }
};

class DownOsdMsg : public NetMessageEncDec<DownOsdMsg> {
 public:
  static constexpr uint16_t kType = 1135;
  static constexpr uint16_t kShortForm = 0x01;

  DownOsdMsg() : NetMessageEncDec(kType) {}
  DownOsdMsg(NodeType type, uint32_t id) : NetMessageEncDec(kType), node_type(static_cast<uint32_t>(type)), node_id(id) {}

  uint16_t GetFeatureMask() const override { return 0x01; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if (obj->feature_flags & kShortForm) {
      ctx % obj->value;
    } else {
      ctx % obj->node_type % obj->node_id;
    }
  }

  uint16_t value = 0;
  uint32_t node_type = 0;
  uint32_t node_id = 0;
};

