// DynamicFileAttribs: the changing attributes of a chunk file, as the
// storage answers about open files carry them, with a format selector that
// chooses the wire form:
//   attr_1, attr_2, attr_3, stamp_1, [stamp_1_fine], stamp_2, [stamp_2_fine],
//   [attr_4]
// (u64 each), the fine parts only with kPrecise, attr_4 only with kExtended:
// 40 bytes plain, 56 precise, 48 extended, 64 both. A reader fills only the
// members its selector names. The members' meaning is the servers'.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>

#include "net/msg/Fields.h"

struct DynamicFileAttribs {
  // Selector bits.
  static constexpr uint32_t kPrecise = 0x1;
  static constexpr uint32_t kExtended = 0x2;

  uint64_t attr_1 = 0;
  uint64_t attr_2 = 0;
  uint64_t attr_3 = 0;
  uint64_t stamp_1 = 0;
  uint64_t stamp_1_fine = 0;
  uint64_t stamp_2 = 0;
  uint64_t stamp_2_fine = 0;
  uint64_t attr_4 = 0;

  template <typename This, typename Ctx>
  static void EncodeFmt(uint32_t selector, This obj, Ctx& ctx) {
    ctx % obj->attr_1 % obj->attr_2 % obj->attr_3 % obj->stamp_1;
    if (selector & kPrecise) ctx % obj->stamp_1_fine;
    ctx % obj->stamp_2;
    if (selector & kPrecise) ctx % obj->stamp_2_fine;
    if (selector & kExtended) ctx % obj->attr_4;
  }
};
