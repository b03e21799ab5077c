// Little-endian hex text of integers and strings for writing golden payloads
// by hand: U32(2) is "02000000", Str4("ab") the padded string field
// "02000000 616200 00".
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace wirehex {

inline std::string LittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += fmt::format("{:02X}", (value >> (8 * i)) & 0xFF);
  return out + " ";
}
inline std::string U8(uint8_t value) {
  return LittleEndian(value, 1);
}
inline std::string U16(uint16_t value) {
  return LittleEndian(value, 2);
}
inline std::string U32(uint32_t value) {
  return LittleEndian(value, 4);
}
inline std::string U64(uint64_t value) {
  return LittleEndian(value, 8);
}
inline std::string Zeros(int bytes) {
  return std::string(static_cast<size_t>(bytes) * 2, '0') + " ";
}

// A string field: length word, bytes, NUL, then zeros up to a multiple of
// `alignment` counted from the length word.
inline std::string Str(const std::string& text, int alignment) {
  std::string out = U32(static_cast<uint32_t>(text.size()));
  for (unsigned char c : text) out += fmt::format("{:02X}", c);
  out += "00 ";
  int body = 4 + static_cast<int>(text.size()) + 1;
  int pad = (alignment - body % alignment) % alignment;
  return out + (pad ? Zeros(pad) : "");
}
inline std::string Str4(const std::string& text) {
  return Str(text, 4);
}
inline std::string StrNoPad(const std::string& text) {
  return Str(text, 1);
}

}  // namespace wirehex
