// MirrorPingMsgEx: the agent's handler of a received mirror ping. It answers
// every ping with a pong of value 1 (MirrorPingAnswer) through the response
// context it came with, and always reports the ping as handled. The agent
// holds no metadata mirror map, so the ping's NIC-pair flag alone decides
// which line is logged.
//
// Threading: keeps no state; Process runs on the thread that delivered the
// ping.
#pragma once

#include "net/messages/osd/MirrorPingMsgs.h"

class MirrorPingMsgEx : public MirrorPingMsg {
 public:
  bool Process(RespCtx& ctx) override;
};
