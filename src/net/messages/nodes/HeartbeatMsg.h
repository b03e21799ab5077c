// HeartbeatMsg: a server's announcement of itself -- identity, ports, NIC
// lists, feature bits -- that the agent receives over UDP. The agent never
// sends one; the node registry handles received ones.
//
// Payload: feature bits, two u64 values, node type, version word, version
// text (0x8), node name, ack_id (pad 4), node id, root node id, root
// is mirrored, is master, UDP and TCP port, NIC list, sync NIC list (0x4),
// two further texts (0x10), a third text and its word (0x80).
//
// NIC layouts: the NIC list is the IPv6-capable layout under 0x2, else the
// IPv4-only legacy layout (IPv6 NICs are left out and not counted); the sync
// list is always IPv6-capable; 0x20 adds the state word and 0x40 the
// trailing word to the records of both lists.
//
// The feature bits are written from the store feature_bits_ref names (a
// sender may point it at another node's bits); decoding fills feature_bits
// and points feature_bits_ref at it.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "net/messages/nodes/NicFields.h"
#include "net/msg/AcknowledgeableMsg.h"
#include "net/sock/NicAddress.h"
#include "net/sock/NicAddressWire.h"

class HeartbeatMsg : public AcknowledgeableMsgEncDec<HeartbeatMsg> {
 public:
  static constexpr uint16_t kType = 1020;
  static constexpr uint16_t kIpv6Nics = 0x02;
  static constexpr uint16_t kWithSyncNics = 0x04;
  static constexpr uint16_t kWithVersion = 0x08;
  static constexpr uint16_t kWithFurtherTexts = 0x10;
  static constexpr uint16_t kNicStateWord = 0x20;
  static constexpr uint16_t kNicTrailingWord = 0x40;
  static constexpr uint16_t kWithThirdText = 0x80;

  HeartbeatMsg() : AcknowledgeableMsgEncDec(kType) {}

  // 0x1 is accepted and changes nothing in the payload.
  uint16_t GetFeatureMask() const override { return 0xFF; }
  void RemoveIpv6Flag() override { feature_flags &= ~kIpv6Nics; }
  void RemoveSyncNicFlag() override { feature_flags &= ~kWithSyncNics; }
  void RemoveVersionInfo() override { feature_flags &= ~kWithVersion; }

  NicAddressFormat NicFormat() const {
    return NicAddressFormat{(feature_flags & kIpv6Nics ? NicAddressFormat::kMark : 0) | RecordWords()};
  }
  NicAddressFormat SyncNicFormat() const { return NicAddressFormat{NicAddressFormat::kMark | RecordWords()}; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if constexpr (std::is_const_v<std::remove_pointer_t<This>>) {
      ctx % (obj->feature_bits_ref ? *obj->feature_bits_ref : obj->feature_bits);
    } else {
      obj->feature_bits_ref = &obj->feature_bits;
      ctx % obj->feature_bits;
    }
    ctx % obj->first_value % obj->second_value % obj->node_type % obj->version_word;
    if (obj->feature_flags & kWithVersion) ctx % NoPad(obj->version_text);
    ctx % NoPad(obj->node_name) % Pad4(obj->ack_id) % obj->node_id % obj->root_node_id % obj->root_is_mirrored %
        obj->is_master % obj->udp_port % obj->tcp_port;
    if constexpr (wire::kCodesNicLists<Ctx>) {
      ctx % NicListAs(obj->nic_list, obj->NicFormat());
      if (obj->feature_flags & kWithSyncNics) ctx % NicListAs(obj->sync_nic_list, obj->SyncNicFormat());
    }
    if (obj->feature_flags & kWithFurtherTexts) ctx % NoPad(obj->further_text1) % NoPad(obj->further_text2);
    if (obj->feature_flags & kWithThirdText) ctx % NoPad(obj->third_text) % obj->third_word;
  }

  std::string node_name;
  // NodeType of the sender.
  uint32_t node_type = 0;
  uint32_t version_word = 0;
  std::string version_text;
  uint32_t node_id = 0;
  // A metadata server's root node (or mirror group); 0: none named.
  uint32_t root_node_id = 0;
  bool root_is_mirrored = false;
  // The sender is the master management server.
  bool is_master = false;
  uint64_t first_value = 0;
  uint64_t second_value = 0;
  uint16_t udp_port = 0;
  uint16_t tcp_port = 0;
  std::string further_text1;
  std::string further_text2;
  std::string third_text;
  uint32_t third_word = 0;
  const BitStore* feature_bits_ref = nullptr;
  NicAddressList nic_list;
  NicAddressList sync_nic_list;
  BitStore feature_bits;

 private:
  uint32_t RecordWords() const {
    return (feature_flags & kNicStateWord ? NicAddressFormat::kState : 0) |
           (feature_flags & kNicTrailingWord ? NicAddressFormat::kProtocol : 0);
  }
};
