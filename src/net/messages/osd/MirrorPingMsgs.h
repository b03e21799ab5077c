// MirrorPingMsg and MirrorPongMsg: a node probes another node, or one NIC
// pair between two nodes (feature flag 0x1), and expects a pong back; and
// the answer to a received ping (MirrorPingAnswer), which the connection
// workers run for a ping that arrives over one of the agent's connections.
//
// StatOsdPathMsg: the request for one OSD's size and inode figures, answered
// by StatOsdPathRespMsg (net/messages/osd/OsdMapMsgs.h).
//
// Threading: messages as NetMessage; MirrorPingAnswer keeps no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/toolkit/LogSite.h"
#include "net/messages/base/SimpleMsgs.h"
#include "net/msg/NetMessage.h"

class MirrorPingMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 1105;
  // The ping probes one NIC pair.
  static constexpr uint16_t kNicPairProbe = 0x1;

  MirrorPingMsg() : SimpleMsg(kType) {}

  uint16_t GetFeatureMask() const override { return kNicPairProbe; }

  // No fields.
  template <typename This, typename Ctx>
  static void Encode(This, Ctx&) {}
};

// The agent's pongs carry 1; a received pong is the success, its value is
// not read.
class MirrorPongMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 1106;

  MirrorPongMsg() : SimpleIntMsg(kType) { int_value = 1; }
};

class StatOsdPathMsg : public SimpleUInt16Msg {
 public:
  static constexpr uint16_t kType = 2031;

  StatOsdPathMsg() : SimpleUInt16Msg(kType) {}

  uint16_t GetFeatureMask() const override { return 0x1; }
};

// Answers `ping`: a probe when its flag 0x1 is set or the application holds
// a metadata mirror map (logged "Send pong. peer={}" at CTX on "mirroring"),
// otherwise "Mirror group not constructed yet" at INFO on "mirroring"; in
// both cases hands a pong of value 1 to `send`. The send is best effort: its
// outcome is not looked at. The lines are the caller's (the handler's
// Process).
void MirrorPingAnswer(const MirrorPingMsg& ping, bool has_mds_mirror_map, std::string_view peer_name,
                      const std::function<void(const NetMessage&)>& send, LogSite site = LogSite::Caller());
