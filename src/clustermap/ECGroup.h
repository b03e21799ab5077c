// ECGroup, the record of one erasure-code group, and ECState, the role of an
// OSD in one. Wire form: u16 data count, u16 parity count, u16 master, then
// the OSD ids as a collection of u16.
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "net/msg/Fields.h"

struct ECGroup {
  uint16_t data_count = 0;
  uint16_t parity_count = 0;
  uint16_t master = 0;
  std::vector<uint16_t> osd_ids;

  bool operator==(const ECGroup&) const = default;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->data_count % obj->parity_count % obj->master % Coll(obj->osd_ids);
  }
};

enum ECState : uint8_t {
  ECState_None = 0,
  ECState_Master = 1,
  ECState_Member = 2,
};
