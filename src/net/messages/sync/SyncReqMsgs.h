// The requests with which the agent downloads its copy of the cluster from
// the master management node: the node list (with paging for clients), the
// OSD mapping, OSD states, states with mirror groups, mirror groups and their
// snapshot, standby groups, EC groups and pools. The answers
// live beside the lists they carry (net/messages/nodes, osd, pool).
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>

#include "net/messages/base/SimpleMsgs.h"
#include "net/msg/NetMessageEncDec.h"

class GetNodesMsg : public NetMessageEncDec<GetNodesMsg> {
 public:
  static constexpr uint16_t kType = 1017;
  // Offset and page size in the request, the last-page flag in the answer.
  static constexpr uint16_t kPaging = 0x010;
  // NIC entries in the IPv6-capable layout, sync NICs and version texts:
  // every node-list request asks for these.
  static constexpr uint16_t kRecordBase = 0x007;
  static constexpr uint16_t kNoNics = 0x020;
  static constexpr uint16_t kExtraInfo = 0x040;
  static constexpr uint16_t kNicState = 0x080;
  static constexpr uint16_t kNicTrailer = 0x100;
  static constexpr uint16_t kExtInfo = 0x200;

  GetNodesMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3FF; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->node_type;
    if (obj->feature_flags & kPaging) ctx % obj->offset % obj->max_count;
  }

  uint32_t node_type = 0;
  // Numeric id of the last node of the previous page; 0 for the first.
  uint32_t offset = 0;
  uint32_t max_count = 0;
};

class GetOsdMappingsMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 1025;
  GetOsdMappingsMsg() : SimpleMsg(kType) {}
  template <typename This, typename Ctx>
  static void Encode(This, Ctx&) {}
};

// The value is the node type whose states and groups are asked for.
class GetStatesAndMirrorGroupsMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 1053;
  // Ask for the answer's text.
  static constexpr uint16_t kWithText = 0x02;
  GetStatesAndMirrorGroupsMsg() : SimpleIntMsg(kType) {}
  // 0x01 is received from other senders and changes nothing in the payload.
  uint16_t GetFeatureMask() const override { return 0x03; }
};

class GetECGroupsMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 1214;
  GetECGroupsMsg() : SimpleIntMsg(kType) {}
  uint16_t GetFeatureMask() const override { return 0x01; }
};

class GetPoolMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 1066;
  // Ask for the aligned pool records.
  static constexpr uint16_t kAlignedRecords = 0x01;
  GetPoolMsg() : SimpleMsg(kType) {}
  uint16_t GetFeatureMask() const override { return kAlignedRecords; }
  template <typename This, typename Ctx>
  static void Encode(This, Ctx&) {}
};

// The value of the next three is the node type whose groups or states are
// asked for.
class GetMirrorGroupsMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 1047;
  GetMirrorGroupsMsg() : SimpleIntMsg(kType) {}
};

class GetOsdStatesMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 1049;
  GetOsdStatesMsg() : SimpleIntMsg(kType) {}
};

class GetGroupsSnapshotMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 1111;
  GetGroupsSnapshotMsg() : SimpleIntMsg(kType) {}
};

class GetStandbyGroupsMsg : public SimpleMsg {
 public:
  static constexpr uint16_t kType = 1079;
  GetStandbyGroupsMsg() : SimpleMsg(kType) {}
  template <typename This, typename Ctx>
  static void Encode(This, Ctx&) {}
};
