// OpResultMapRespMsg<T, Map>: the frame of the task answers -- the
// request's operation, its LormErr result and a map of task records that is
// always present (possibly empty). A concrete answer derives with itself as
// T and its map type, adding only its type.
//
// Payload: op (u32), result (int32), the map (u32 count, then each key and
// record). Decoding clears the map once the count is read; a repeated key
// reads the later record into the same entry.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "common/toolkit/LormErr.h"
#include "net/msg/NetMessageEncDec.h"

template <typename T, typename Map>
class OpResultMapRespMsg : public NetMessageEncDec<T> {
 public:
  explicit OpResultMapRespMsg(uint16_t type) : NetMessageEncDec<T>(type) {}

  // "(op={}, err={})", the result by its LormErr name.
  std::string ToStr() const override { return fmt::format("(op={}, err={})", op, LormErrToStr(result)); }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->result % obj->tasks;
  }

  // The request's operation.
  uint32_t op = 0;
  // LormErr of the request.
  int32_t result = 0;
  Map tasks;
};
