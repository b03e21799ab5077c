// The channel set-up messages: one-way frames the agent writes on a fresh
// connection before its first request. No answer is read for either.
//
//   AuthenticateChannelMsg  4007  int64_value: the channel authentication
//                                 value (48-byte frame)
//   SetChannelDirectMsg     4001  int_value: 0 makes the channel indirect
//                                 (44-byte frame)
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/messages/base/SimpleMsgs.h"

class SetChannelDirectMsg : public SimpleIntMsg {
 public:
  explicit SetChannelDirectMsg(int32_t value = 0) : SimpleIntMsg(4001) { int_value = value; }
};

class AuthenticateChannelMsg : public SimpleInt64Msg {
 public:
  explicit AuthenticateChannelMsg(int64_t value = 0) : SimpleInt64Msg(4007) { int64_value = value; }
};
