// SizedBytes: a block of bytes on the wire as a u32 length followed by that
// many bytes, with no terminator and no padding -- an attribute value, an
// opaque answer blob. It is a view: for sending, point it at bytes that
// outlive the encode; after decoding it points into the receive buffer and
// is valid only while that buffer lives.
//
// Reading fails when fewer bytes follow than the length word says; nothing is
// allocated from the length. In a field list the block is written
// `ctx % obj->value`.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/msg/Fields.h"

struct SizedBytes {
  StrView bytes;

  std::string_view View() const { return bytes.View(); }

  static void Encode(const SizedBytes* obj, Encoder& enc) {
    uint32_t len = obj->bytes.data ? obj->bytes.len : 0;
    enc.Put(len);
    enc.PutBlock(obj->bytes.data, len);
  }
  static void Encode(SizedBytes* obj, Decoder& dec) {
    uint32_t len = 0;
    dec.Get(len);
    if (dec.Failed() || !dec.Has(len)) {
      dec.Fail();
      obj->bytes = StrView{};
      return;
    }
    obj->bytes = StrView{dec.Here(), len};
    dec.Advance(len);
  }
  // Other field contexts (text forms, test fillers) see the block as the text
  // it holds.
  template <typename Ctx>
  static void Encode(const SizedBytes* obj, Ctx& ctx) {
    ctx % NoPad(obj->bytes);
  }
  template <typename Ctx>
  static void Encode(SizedBytes* obj, Ctx& ctx) {
    ctx % NoPad(obj->bytes);
  }
};
