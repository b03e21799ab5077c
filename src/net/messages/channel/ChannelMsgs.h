// The channel set-up messages: one-way frames a connection pool sends on a new
// connection before its first request. None of them is answered.
//
//   AuthenticateChannelMsg (4007): i64, the channel authentication value.
//   SetChannelDirectMsg (4001): i32, 0 makes the channel indirect.
//   PeerInfoMsg (4011): u32 node type, u32 numeric node id.
//
// The first two are single-value messages (net/messages/base/SimpleMsgs.h).
// With compat flag 0x02 each payload starts with the u32 compat extra word
// (NetMessageEncDec). A payload that ends early leaves the unread members 0
// and fails to decode.
//
// The authentication value is a secret: ToStr never prints it.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "common/toolkit/NodeType.h"
#include "net/messages/base/SimpleMsgs.h"
#include "net/msg/NetMessageEncDec.h"

class AuthenticateChannelMsg : public SimpleInt64Msg {
 public:
  static constexpr uint16_t kType = 4007;

  explicit AuthenticateChannelMsg(int64_t value = 0) : SimpleInt64Msg(kType) { int64_value = value; }
};

class SetChannelDirectMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 4001;

  explicit SetChannelDirectMsg(int32_t value = 0) : SimpleIntMsg(kType) { int_value = value; }
};

class PeerInfoMsg : public NetMessageEncDec<PeerInfoMsg> {
 public:
  static constexpr uint16_t kType = 4011;

  PeerInfoMsg() : NetMessageEncDec(kType) {}
  PeerInfoMsg(NodeType type, uint32_t id)
      : NetMessageEncDec(kType), node_type(static_cast<uint32_t>(type)), node_id(id) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->node_type % obj->node_id;
  }

  uint32_t node_type = 0;
  uint32_t node_id = 0;
};
