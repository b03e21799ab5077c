// The channel set-up messages: one-way frames the agent writes on a fresh
// connection before its first request. No answer is read for either.
//
//   AuthenticateChannelMsg  4007  int64 int64_value: the channel
//                                 authentication value (48-byte frame)
//   SetChannelDirectMsg     4001  int32 int_value: 0 makes the channel
//                                 indirect (44-byte frame)
//
// Both carry the compat extra word first when compat flag 0x02 is set.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/msg/NetMessageEncDec.h"

class SetChannelDirectMsg : public NetMessageEncDec<SetChannelDirectMsg> {
 public:
  SetChannelDirectMsg() : NetMessageEncDec(4001) {}
  explicit SetChannelDirectMsg(int32_t value) : NetMessageEncDec(4001), int_value(value) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->int_value;
  }

  int32_t int_value = 0;
};

class AuthenticateChannelMsg : public NetMessageEncDec<AuthenticateChannelMsg> {
 public:
  AuthenticateChannelMsg() : NetMessageEncDec(4007) {}
  explicit AuthenticateChannelMsg(int64_t value) : NetMessageEncDec(4007), int64_value(value) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->int64_value;
  }

  int64_t int64_value = 0;
};
