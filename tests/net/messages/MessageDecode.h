// Decoding a golden payload into a message in tests: the payload given as hex
// text (net/msg/HexBytes.h), the message's own header with the feature and
// compat flags a test names.
#pragma once

#include <string>

#include "net/msg/Encoder.h"
#include "net/msg/HexBytes.h"
#include "support/MessageChecks.h"

// Holds the received block, which views decoded from it point into.
struct GoldenDecode {
  msgcheck::Block block;

  // True when `hex` decodes into `msg` carrying `feature_flags` (and the
  // compat flags `msg` already has).
  template <typename T>
  bool operator()(T& msg, uint16_t feature_flags, const std::string& hex) {
    NetMessageHeader header = msg.Header();
    header.feature_flags = feature_flags;
    bool decoded = false;
    EXPECT_TRUE(msgcheck::DecodeInto(msg, header, HexBytes(hex), decoded, block));
    return decoded;
  }
};

// Decodes the payload `sent` writes into `got` under sent's header; true when
// it decoded. `block` keeps the received bytes for got's views.
template <typename T>
bool DecodeOwnPayload(const T& sent, T& got, msgcheck::Block& block) {
  bool decoded = false;
  EXPECT_TRUE(msgcheck::DecodeInto(got, sent.Header(), msgcheck::Payload(sent), decoded, block));
  return decoded;
}

template <typename T>
std::string PayloadHex(const T& msg) {
  return msgcheck::Hex(msgcheck::Payload(msg));
}
inline std::string GoldenHex(const std::string& hex) { return msgcheck::Hex(HexBytes(hex)); }
