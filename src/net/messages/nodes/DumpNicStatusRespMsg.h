// DumpNicStatusRespMsg: a node's NIC lists and the reachability its NICs have
// recorded, only ever decoded; DumpNicStatusData, one NIC's record.
//
// Payload: two NIC lists (IPv6-capable layout with state and trailing word),
// the status word, three collections of DumpNicStatusData. The status word
// is declared before the lists but travels after them.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "net/messages/nodes/NicFields.h"
#include "net/msg/NetMessageEncDec.h"
#include "net/sock/NicAddress.h"
#include "net/sock/NicAddressWire.h"

// One peer NIC that a NIC has marked unreachable.
struct NicReachability {
  std::string peer_address;
  // Whole seconds since the peer NIC was marked, on the real-time clock.
  uint64_t seconds = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % NoPad(obj->peer_address) % obj->seconds;
  }
};

struct DumpNicStatusData {
  // The low 16 bits of the node's numeric id.
  uint16_t node_id = 0;
  // The NIC belongs to the node's sync NIC list.
  bool sync_nic = false;
  // NicAddrType; one byte on the wire.
  uint32_t nic_type = 0;
  // Dotted IPv4, IPv6 text or "UnknownAddrType".
  std::string address;
  std::list<NicReachability> unreachable;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->node_id % obj->sync_nic;
    if constexpr (std::is_same_v<Ctx, Encoder>) {
      ctx.Put(static_cast<uint8_t>(obj->nic_type));
    } else if constexpr (std::is_same_v<Ctx, Decoder>) {
      uint8_t type = 0;
      ctx % type;
      obj->nic_type = type;
    } else {
      ctx % obj->nic_type;
    }
    ctx % NoPad(obj->address) % Coll(obj->unreachable);
  }
};

class DumpNicStatusRespMsg : public NetMessageEncDec<DumpNicStatusRespMsg> {
 public:
  static constexpr uint16_t kType = 1229;
  static constexpr NicAddressFormat kNicFormat{NicAddressFormat::kMark | NicAddressFormat::kState |
                                               NicAddressFormat::kProtocol};

  DumpNicStatusRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    if constexpr (wire::kCodesNicLists<Ctx>) ctx % NicListAs(obj->first_nics, kNicFormat) % NicListAs(obj->second_nics, kNicFormat);
    ctx % obj->status_word % Coll(obj->first_status) % Coll(obj->second_status) % Coll(obj->third_status);
  }

  uint32_t status_word = 0;
  NicAddressList first_nics;
  NicAddressList second_nics;
  std::vector<DumpNicStatusData> first_status;
  std::vector<DumpNicStatusData> second_status;
  std::vector<DumpNicStatusData> third_status;
};
