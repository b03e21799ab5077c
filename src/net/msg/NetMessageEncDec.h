// NetMessageEncDec<T>: the payload frame of most message classes. It writes
// the u32 compat_extra first when compat flag 0x02 is set, then T's field
// list; decoding reads them back in the same order.
//
// A message class derives from its frame, sets its type when built and
// declares its members and one field list:
//
//   class MkDirRespMsg : public NetMessageEncDec<MkDirRespMsg> {
//    public:
//     MkDirRespMsg() : NetMessageEncDec(2002) {}
//
//     template <typename This, typename Ctx>
//     static void Encode(This obj, Ctx& ctx) {
//       ctx % obj->result % obj->entry_info;
//       if (obj->feature_flags & 0x01) ctx % Pad4(obj->hint);
//     }
//
//     int32_t result = 0;
//     EntryInfo entry_info;
//     std::string hint;
//   };
//
// The list is instantiated for (const T*, Encoder) and (T*, Decoder); the
// field kinds are those of net/msg/Fields.h. FieldsToStr (net/msg/FieldText.h)
// drives a text form from the same list. Intermediate bases (a class adding
// nothing but its type) derive from the class that owns the list.
//
// Threading: as NetMessage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/msg/NetMessage.h"

namespace wire {
// True when the field list read everything it asked for: the decoder's
// success test, or a list that read nothing from an empty payload (all its
// fields were conditional and absent).
inline bool PayloadDecoded(const Decoder& dec) { return dec.Ok() || dec.Position() == 0; }
}  // namespace wire

template <typename T>
class NetMessageEncDec : public NetMessage {
 public:
  explicit NetMessageEncDec(uint16_t type) : NetMessage(type) {}

  // Flattened: the field list and every field write are inlined into this
  // one function, so the encoder's position and capacity stay in registers
  // for the whole payload; called through a reference, each write would
  // reload and store them, since the payload bytes are written through char
  // pointers that may alias them.
  [[gnu::flatten]] void EncodePayload(Encoder& out) const override {
    Encoder enc = out;
    if (compat_flags & kCompatFlagExtra) enc % compat_extra;
    T::Encode(static_cast<const T*>(this), enc);
    out = enc;
  }

  bool DecodePayload(const char* buf, size_t len) override {
    Decoder dec(buf, len);
    if (compat_flags & kCompatFlagExtra) dec % compat_extra;
    T::Encode(static_cast<T*>(this), dec);
    return wire::PayloadDecoded(dec);
  }
};
