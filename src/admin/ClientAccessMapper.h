// ClientAccessMapper: the syntax of client-access rules. Turns a rule text (an
// IPv4 address, wildcard or last-octet list, an IPv4 or IPv6 CIDR block, an
// IPv6 address) into ClientAccess rules and checks client ids.
//
// Rule fields in ClientAccess::words: [0] the IPv4 address (first octet most
// significant), [1] and [2] the first and last octet of a range, [3] the
// prefix length, [4] the access mode. IPv6 addresses sit in ipv6_words in
// network byte order (the 16 bytes copied as they are).
//
// Threading: the functions keep no state and use only the caller's map; any
// number of threads may call them at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "net/messages/access/ClientAccess.h"

// The rule types and access modes of ClientAccess.
enum ClientAccessType : int32_t {
  IPSingle = 0,
  IPRange = 1,
  IPCIDR = 2,
  IDClient = 3,
  IPV6Single = 4,
  IPV6CIDR = 5,
};

enum ClientAccessMode : int32_t {
  ClientAccessMode_Denied = 0,
  ClientAccessMode_ReadOnly = 1,
  ClientAccessMode_ReadWrite = 2,
};

// The rules of one path, by rule type.
using ClientAccessTypeMap = std::map<int32_t, ClientAccessRules>;

class ClientAccessMapper {
 public:
  static constexpr size_t kWordIpv4 = 0;
  static constexpr size_t kWordRangeStart = 1;
  static constexpr size_t kWordRangeEnd = 2;
  static constexpr size_t kWordPrefixLen = 3;
  static constexpr size_t kWordMode = 4;

  // True when `text` is not an octet: empty, longer than 3 characters, not
  // all digits, or above 255. Leading zeros are allowed.
  static bool IsInvalidIPPart(const std::string& text);
  // 1 to 128 bytes of ASCII letters, digits and '-'.
  static bool IsValidID(const std::string& text);

  // Each form adds the rules its text describes (with `mode`) to `rules` and
  // answers true, or answers false. The range form may leave rules of earlier
  // list items behind when a later item fails.
  static bool IsValidIPSingle(const std::string& text, int32_t mode, ClientAccessTypeMap& rules);
  static bool IsValidIPRange(const std::string& text, int32_t mode, ClientAccessTypeMap& rules);
  static bool IsValidIPCIDR(const std::string& text, int32_t mode, ClientAccessTypeMap& rules);
  // Tries the single, the range and the block form in this order. When none
  // accepts the text, `rules` is emptied and the answer is false.
  static bool IsValidIP(const std::string& text, int32_t mode, ClientAccessTypeMap& rules);

  // A rule from its parts (unused parts zero).
  static ClientAccess MakeRule(int32_t type, uint32_t ipv4, uint32_t range_start, uint32_t range_end,
                               int32_t prefix_len, int32_t mode);
  static ClientAccess MakeIpv6Rule(int32_t type, const std::array<uint8_t, 16>& address, int32_t prefix_len,
                                   int32_t mode);
  static std::array<uint8_t, 16> Ipv6Bytes(const ClientAccess& rule);
};
