// Helpers for byte-exact codec tests: hex text to bytes, and one encode into
// a buffer of the exact sized length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/msg/Encoder.h"

inline std::string Hex(const std::string& text) {
  std::string bytes;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

// Sizes with a counting pass, then writes into exactly that many bytes.
inline std::string EncodeWith(const std::function<void(Encoder&)>& write) {
  Encoder sizing = Encoder::Sizing();
  write(sizing);
  std::string bytes(sizing.Length(), '\x55');
  Encoder enc(bytes.data(), static_cast<uint32_t>(bytes.size()));
  write(enc);
  if (!enc.Fits()) return "<encoder failed>";
  return bytes;
}
