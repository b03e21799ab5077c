// GetAllMgrIpRespMsg: the full list of management server addresses, sent by
// a management server over UDP (asked for, or unasked) in the form of
// cluster_addr: addresses separated by ",".
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/NetMessageEncDec.h"

class GetAllMgrIpRespMsg : public NetMessageEncDec<GetAllMgrIpRespMsg> {
 public:
  static constexpr uint16_t kType = 1174;

  GetAllMgrIpRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % NoPad(obj->all_addresses);
  }

  // Not read by the agent.
  uint32_t result = 0;
  std::string all_addresses;
};
