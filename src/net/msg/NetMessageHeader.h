// NetMessageHeader: the 40-byte header in front of every payload, as held in
// memory (the 8-byte prefix is written but never stored or checked).
//
//   0  u32 msg_length      whole frame, header included
//   4  u16 feature_flags   bits each message class gives its own meaning
//   6  u8  compat_flags    0x01 always; 0x02: payload starts with compat_extra
//   7  u8  msg_flags       0; mirroring-capable classes may carry bits 0..2
//   8  8 bytes prefix      "lorm404" and a zero byte
//  16  u16 msg_type
//  18  u16 target_id
//  20  u32 user_id
//  24  u64 sequence
//  32  u64 sequence_done
//
// Threading: plain values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/msg/Decoder.h"
#include "net/msg/Encoder.h"

inline constexpr uint32_t kNetMessageHeaderSize = 40;
// "lorm404" and its zero byte.
inline constexpr char kNetMessagePrefix[8] = {'l', 'o', 'r', 'm', '4', '0', '4', '\0'};
// Frames above this are refused before anything is allocated for them.
inline constexpr uint32_t kNetMessageMaxLength = 0x8000000;

struct NetMessageHeader {
  uint32_t msg_length = 0;
  uint16_t feature_flags = 0;
  uint8_t compat_flags = 0;
  uint8_t msg_flags = 0;
  uint16_t msg_type = 0;
  uint16_t target_id = 0;
  uint32_t user_id = 0;
  uint64_t sequence = 0;
  uint64_t sequence_done = 0;

  // Writes the 40 header bytes with the prefix.
  void Encode(Encoder& enc) const;
  // Reads the header from the first `len` bytes of a frame; every field that
  // does not lie wholly inside them reads as 0 (a buffer shorter than 18
  // bytes has type 0).
  static NetMessageHeader Decode(const char* buf, size_t len);
};
