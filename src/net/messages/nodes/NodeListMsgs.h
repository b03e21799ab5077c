// The answers that carry node records: the node list (GetNodesRespMsg), read
// by the node-list fetching, and the version list (GetVersionRespMsg), only
// ever decoded. NodeRecord is the node record over the socket layer's NIC
// record; the node registry converts it to and from its nodes.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "net/messages/nodes/NicFields.h"
#include "net/messages/records/NodeRecord.h"
#include "net/msg/NetMessageEncDec.h"
#include "net/sock/NicAddress.h"

using NodeRecord = BasicNodeRecord<NicAddress, NicAddressFormat>;

namespace wire {
// A list of node records as one field: u32 count, u32 0, the records.
inline void NodeRecordList(Encoder& enc, const std::vector<NodeRecord>& nodes, const NodeRecordSwitches& sw) {
  EncodeNodeRecords(enc, nodes, sw);
}
inline void NodeRecordList(Decoder& dec, std::vector<NodeRecord>& nodes, const NodeRecordSwitches& sw) {
  DecodeNodeRecords(dec, nodes, sw);
}
template <typename Ctx, typename V>
void NodeRecordList(Ctx&, V&, const NodeRecordSwitches&) {}
}  // namespace wire

class GetNodesRespMsg : public NetMessageEncDec<GetNodesRespMsg> {
 public:
  static constexpr uint16_t kType = 1018;
  // The count-only form: the encoder writes node_count alone. The decoder
  // does not look at this bit and always reads the list form, so such an
  // answer does not decode; the agent never asks for one.
  static constexpr uint16_t kCountOnly = 0x008;
  // The flags of a form that is written but never read back.
  static constexpr uint16_t kEncodeOnlyFlags = kCountOnly;
  // The end-reached byte follows the root fields.
  static constexpr uint16_t kWithEndReached = 0x010;

  GetNodesRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3FF; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if constexpr (std::is_same_v<Ctx, Encoder>) {
      if (obj->feature_flags & kCountOnly) {
        ctx % obj->node_count;
        return;
      }
    }
    wire::NodeRecordList(ctx, obj->nodes, NodeRecordSwitches::ForNodeList(obj->feature_flags));
    ctx % obj->root_node_id % obj->root_is_mirrored;
    if (obj->feature_flags & kWithEndReached) ctx % obj->end_reached;
  }

  std::vector<NodeRecord> nodes;
  // The root metadata node (or its mirror group), in answers about metadata
  // nodes.
  uint32_t root_node_id = 0;
  bool root_is_mirrored = false;
  // The count of the count-only form, which only the encoder writes.
  uint32_t node_count = 0;
  // True when a paged listing has delivered its last nodes.
  bool end_reached = false;
};

class GetVersionRespMsg : public NetMessageEncDec<GetVersionRespMsg> {
 public:
  static constexpr uint16_t kType = 1116;

  GetVersionRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x7; }
  void RemoveIpv6Flag() override { feature_flags &= ~uint16_t{0x1}; }
  void RemoveSyncNicFlag() override { feature_flags &= ~uint16_t{0x2}; }
  void RemoveVersionInfo() override { feature_flags &= ~uint16_t{0x4}; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    wire::NodeRecordList(ctx, obj->nodes, NodeRecordSwitches::ForVersionList(obj->feature_flags));
  }

  std::vector<NodeRecord> nodes;
};
