/*
 * Parses client-access rule texts into ClientAccess rules and adds them to the caller's map under
 * their type. IsValidIP tries the single, range and block parsers in turn; each checks its octets
 * with IsInvalidIPPart before converting them and builds rules through MakeRule or MakeIpv6Rule.
 * Blocks are kept with their host bits clear, IPv4 by refusing other texts and IPv6 by masking,
 * because the store's lookups cut a client address to each prefix length and search for an equal
 * rule.
 */
#include "admin/ClientAccessMapper.h"

#include <cstring>
#include <vector>

#include <arpa/inet.h>

#include "common/toolkit/StringTk.h"

namespace {

bool ParseIpv6(const std::string& text, std::array<uint8_t, 16>& out) {
  in6_addr address{};
  // inet_pton answers 1 only for a well-formed address and writes it in network byte order, so the
  // bytes are copied unchanged.
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
  std::memcpy(out.data(), &address, out.size());
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  StringTk::explode(text, separator, &pieces);
  return pieces;
}

// Adds `rule` under its type; false when an equal rule is already there.
bool AddRule(ClientAccessTypeMap& rules, const ClientAccess& rule) {
  return rules[rule.type].rules.insert(rule).second;
}

// Four octets a.b.c.d as one number; false when the pieces are not that.
bool FourOctets(const std::vector<std::string>& pieces, uint32_t& ipv4) {
  if (pieces.size() != 4) return false;
  ipv4 = 0;
  for (const auto& piece : pieces) {
    if (ClientAccessMapper::IsInvalidIPPart(piece)) return false;
    ipv4 = (ipv4 << 8) | static_cast<uint32_t>(std::stoul(piece));
  }
  return true;
}

}  // namespace

ClientAccess ClientAccessMapper::MakeRule(int32_t type, uint32_t ipv4, uint32_t range_start, uint32_t range_end,
                                          int32_t prefix_len, int32_t mode) {
  ClientAccess rule;
  rule.type = type;
  rule.words[kWordIpv4] = ipv4;
  rule.words[kWordRangeStart] = range_start;
  rule.words[kWordRangeEnd] = range_end;
  rule.words[kWordPrefixLen] = static_cast<uint32_t>(prefix_len);
  rule.words[kWordMode] = static_cast<uint32_t>(mode);
  return rule;
}

ClientAccess ClientAccessMapper::MakeIpv6Rule(int32_t type, const std::array<uint8_t, 16>& address, int32_t prefix_len,
                                              int32_t mode) {
  ClientAccess rule = MakeRule(type, 0, 0, 0, prefix_len, mode);
  std::memcpy(rule.ipv6_words.data(), address.data(), address.size());
  return rule;
}

std::array<uint8_t, 16> ClientAccessMapper::Ipv6Bytes(const ClientAccess& rule) {
  std::array<uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), rule.ipv6_words.data(), bytes.size());
  return bytes;
}

bool ClientAccessMapper::IsInvalidIPPart(const std::string& text) {
  // The length limit keeps the number at 999 or less, so stoi cannot overflow; "007" passes as 7.
  if (text.empty() || text.size() > 3 || !StringTk::IsDigital(text)) return true;
  return std::stoi(text) > 255;
}

bool ClientAccessMapper::IsValidID(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (unsigned char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ClientAccessMapper::IsValidIPSingle(const std::string& text, int32_t mode, ClientAccessTypeMap& rules) {
  std::array<uint8_t, 16> v6{};
  if (ParseIpv6(text, v6)) {
    AddRule(rules, MakeIpv6Rule(IPV6Single, v6, 128, mode));
    return true;
  }
  // Caught before the octet parse, which would take it for a single address; it becomes the same
  // /0 block as "*".
  if (text == "0.0.0.0") {
    AddRule(rules, MakeRule(IPCIDR, 0, 0, 0, 0, mode));
    return true;
  }
  uint32_t ipv4 = 0;
  if (!FourOctets(Split(text, '.'), ipv4)) return false;
  AddRule(rules, MakeRule(IPSingle, ipv4, 0, 0, 32, mode));
  return true;
}

bool ClientAccessMapper::IsValidIPRange(const std::string& text, int32_t mode, ClientAccessTypeMap& rules) {
  if (text == "*" || text == "*.*.*.*") {
    AddRule(rules, MakeRule(IPCIDR, 0, 0, 0, 0, mode));
    return true;
  }
  auto pieces = Split(text, '.');
  if (pieces.size() != 4) return false;

  uint32_t network = 0;
  int octets_before_star = 3;
  bool star = false;
  for (int i = 0; i < 3; i++) {
    if (pieces[i] == "*") {
      // Only the first star sets the count: "10.*.*.*" stops at 1 and gives prefix 8.
      if (!star) octets_before_star = i;
      star = true;
      continue;
    }
    // No number may follow a star, so "10.*.3.*" is refused.
    if (star || IsInvalidIPPart(pieces[i])) return false;
    // The shifts are 24, 16 and 8, which leaves the last octet zero for the list items to fill.
    network |= static_cast<uint32_t>(std::stoul(pieces[i])) << (24 - 8 * i);
  }

  const std::string& last = pieces[3];
  if (star) {
    if (last != "*") return false;
    AddRule(rules, MakeRule(IPCIDR, network, 0, 0, 8 * octets_before_star, mode));
    return true;
  }
  if (last == "*") {
    AddRule(rules, MakeRule(IPCIDR, network, 0, 0, 24, mode));
    return true;
  }
  // The size test also keeps front() and back() off an empty string.
  if (last.size() < 2 || last.front() != '[' || last.back() != ']') return false;

  // After "10.0.0.", the list "[1-5,9]" gives the range 1 to 5 and the single address 10.0.0.9.
  for (const auto& item : Split(last.substr(1, last.size() - 2), ',')) {
    auto bounds = Split(item, '-');
    ClientAccess rule;
    if (bounds.size() == 1) {
      if (IsInvalidIPPart(bounds[0])) return false;
      rule = MakeRule(IPSingle, network | static_cast<uint32_t>(std::stoul(bounds[0])), 0, 0, 32, mode);
    } else if (bounds.size() == 2) {
      if (IsInvalidIPPart(bounds[0]) || IsInvalidIPPart(bounds[1])) return false;
      auto lo = static_cast<uint32_t>(std::stoul(bounds[0]));
      auto hi = static_cast<uint32_t>(std::stoul(bounds[1]));
      // A range needs two different ends in rising order; "5-5" and "9-3" are refused.
      if (lo >= hi) return false;
      rule = MakeRule(IPRange, network, lo, hi, 24, mode);
    } else {
      return false;
    }
    // Unlike the other forms, a repeat fails the whole text: "[5,5]" is refused, while the
    // overlapping "[1-5,3]" passes.
    if (!AddRule(rules, rule)) return false;
  }
  return true;
}

bool ClientAccessMapper::IsValidIPCIDR(const std::string& text, int32_t mode, ClientAccessTypeMap& rules) {
  auto pieces = Split(text, '/');
  if (pieces.size() != 2) return false;
  const std::string& prefix_text = pieces[1];

  std::array<uint8_t, 16> v6{};
  if (ParseIpv6(pieces[0], v6)) {
    // A prefix that is not plain decimal digits would otherwise be read as a
    // shorter prefix (or 0) and widen the rule far beyond what was asked.
    if (!StringTk::IsDigital(prefix_text)) return false;
    int prefix = 0;
    for (char c : prefix_text) {
      prefix = prefix * 10 + (c - '0');
      // Checked after each digit, so a long run of digits ends here before the int can overflow.
      if (prefix > 128) return false;
    }
    in6_addr address{};
    std::memcpy(&address, v6.data(), v6.size());
    MaskIPV6(address, prefix);
    std::memcpy(v6.data(), &address, v6.size());
    AddRule(rules, MakeIpv6Rule(IPV6CIDR, v6, prefix, mode));
    return true;
  }

  if (IsInvalidIPPart(prefix_text)) return false;
  int prefix = std::stoi(prefix_text);
  if (prefix > 32) return false;
  uint32_t ipv4 = 0;
  if (!FourOctets(Split(pieces[0], '.'), ipv4)) return false;
  uint32_t host_mask = prefix == 0 ? 0xFFFFFFFFu : (prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix));
  if ((ipv4 & host_mask) != 0) return false;
  AddRule(rules, MakeRule(IPCIDR, ipv4, 0, 0, prefix, mode));
  return true;
}

bool ClientAccessMapper::IsValidIP(const std::string& text, int32_t mode, ClientAccessTypeMap& rules) {
  if (IsValidIPSingle(text, mode, rules) || IsValidIPRange(text, mode, rules) || IsValidIPCIDR(text, mode, rules)) {
    return true;
  }
  // Removes what a failed range list left behind, and also any rules the caller had in the map
  // beforehand.
  rules.clear();
  return false;
}

void ClientAccessMapper::MaskIPV6(in6_addr& address, int prefix) {
  if (prefix < 0) prefix = 0;
  if (prefix >= 128) return;
  uint8_t* bytes = address.s6_addr;
  for (int byte = prefix / 8; byte < 16; byte++) {
    // Only the byte holding the boundary keeps bits. With prefix 20, byte 2 keeps 4 and is masked
    // with 0xF0, the low byte of 0xFF00 >> 4; bytes 3 to 15 are masked with 0.
    int keep_bits = byte == prefix / 8 ? prefix % 8 : 0;
    bytes[byte] &= static_cast<uint8_t>(0xFF00u >> keep_bits);
  }
}
