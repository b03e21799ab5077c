// MirroredMessageBase<T>: the payload frame of the mirroring-capable request
// classes. As NetMessageEncDec<T>, then -- only when msg_flags bit 0 is set --
// the mirror trailer: mirror_byte as u8, then mirror_word as u32. The agent's
// own requests leave the bit clear; peers that forward a request set it.
//
// A received message of these classes may carry msg_flags bits 0..2.
//
// Threading: as NetMessage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/msg/NetMessageEncDec.h"

template <typename T>
class MirroredMessageBase : public NetMessage {
 public:
  explicit MirroredMessageBase(uint16_t type) : NetMessage(type) {}

  bool IsSupportMirroring() const override { return true; }

  void EncodePayload(Encoder& enc) const override {
    if (compat_flags & kCompatFlagExtra) enc % compat_extra;
    T::Encode(static_cast<const T*>(this), enc);
    if (msg_flags & kMsgFlagMirrorTrailer) enc % mirror_byte % mirror_word;
  }

  bool DecodePayload(const char* buf, size_t len) override {
    Decoder dec(buf, len);
    if (compat_flags & kCompatFlagExtra) dec % compat_extra;
    T::Encode(static_cast<T*>(this), dec);
    if (msg_flags & kMsgFlagMirrorTrailer) dec % mirror_byte % mirror_word;
    return wire::PayloadDecoded(dec);
  }

  uint32_t mirror_word = 0;
  uint8_t mirror_byte = 0;
};
