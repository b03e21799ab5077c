// HeartbeatRequestMsg (1019): asks a server for a heartbeat over UDP. It has
// no payload; its feature bits tell the server what the requester reads:
// 0x01 IPv6 NIC entries, 0x04 the sync NIC list, 0x08 version information,
// 0x10 always set by the agent, 0x20 set by a client requester.
//
// Threading: as NetMessage.
#pragma once

#include "net/msg/NetMessage.h"

class HeartbeatRequestMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 1019;
  static constexpr uint16_t kIpv6Nics = 0x01;
  static constexpr uint16_t kSyncNics = 0x04;
  static constexpr uint16_t kVersionInfo = 0x08;
  static constexpr uint16_t kAgentBit = 0x10;
  static constexpr uint16_t kClientBit = 0x20;

  // The request as the agent builds it; `client` adds the client bit.
  explicit HeartbeatRequestMsg(bool client = false) : SimpleMsg(kType) {
    feature_flags = kIpv6Nics | kSyncNics | kVersionInfo | kAgentBit | (client ? kClientBit : 0);
  }

  uint16_t GetFeatureMask() const override { return 0x3f; }
  void RemoveIpv6Flag() override { feature_flags &= ~kIpv6Nics; }
  void RemoveSyncNicFlag() override { feature_flags &= ~kSyncNics; }
  void RemoveVersionInfo() override { feature_flags &= ~kVersionInfo; }
};
