// Request and response classes of the stand-in cluster's tests, listed in
// SimTestMessages.def the way the catalogue lists its classes, and a creator
// over them that falls back to the project's catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/msg/NetMessageEncDec.h"
#include "net/msg/NetMessageFactory.h"

namespace simtest {

// A request with a number and a text, so that a decode shows in both.
class PingMsg : public NetMessageEncDec<PingMsg> {
 public:
  explicit PingMsg(uint16_t type = 2001) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->value % Pad4(obj->name);
  }

  uint32_t value = 0;
  std::string name;
};

// The answer a handler builds from a PingMsg.
class PingRespMsg : public NetMessageEncDec<PingRespMsg> {
 public:
  explicit PingRespMsg(uint16_t type = 2002) : NetMessageEncDec(type) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % Pad4(obj->echo);
  }

  int32_t result = 0;
  std::string echo;
};

// A second request type, to show that faults and handlers are per type.
class OtherMsg : public PingMsg {
 public:
  OtherMsg() : PingMsg(2007) {}
};

class OtherRespMsg : public PingRespMsg {
 public:
  OtherRespMsg() : PingRespMsg(2008) {}
};

std::unique_ptr<NetMessage> CreateSimTestMessage(MsgTable table, uint16_t type);

}  // namespace simtest
