// Byte vectors written as hex text ("0C 00 00 00") for golden payloads.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "net/msg/Encoder.h"

inline std::vector<char> HexBytes(const std::string& hex) {
  std::vector<char> bytes;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// Encodes `fields` (a callable taking an Encoder&) into an exactly sized
// buffer and returns the bytes.
template <typename Fields>
std::vector<char> EncodeBytes(Fields fields) {
  Encoder sizing = Encoder::Sizing();
  fields(sizing);
  std::vector<char> bytes(sizing.Length());
  Encoder enc(bytes.data(), static_cast<uint32_t>(bytes.size()));
  fields(enc);
  return bytes;
}
