// ClientAccess: one client-access rule, ClientAccessRules, the set of rules
// of one access type, and ClientAccessMap, the rule map from a path to its
// access types and their rules, as the access-rule listing answers carry
// them.
//
// Rule form: i32 type, five u32 words (the IPv4 address words and the rule's
// other values), then, by type, the client id (unpadded string) for a
// client-id rule or the 16 IPv6 address bytes (four u32 words) for an IPv6
// rule; nothing more for an IPv4 rule.
//
// Map form: u32 path count; per path in ascending order the path (unpadded),
// u32 type count, and per access type in ascending order the type (i32)
// followed by its rules as a collection (total, count, rules in set order).
//
// Threading: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "net/msg/Fields.h"

struct ClientAccess {
  // Rule types: 0 to 2 the IPv4 forms, 3 a client id, 4 and 5 the IPv6 forms.
  static constexpr int32_t kTypeIpSingle = 0;
  static constexpr int32_t kTypeIpRange = 1;
  static constexpr int32_t kTypeIpCidr = 2;
  static constexpr int32_t kTypeClientId = 3;
  static constexpr int32_t kTypeIpv6First = 4;
  static constexpr int32_t kTypeIpv6Last = 5;

  int32_t type = 0;
  std::array<uint32_t, 5> words{};
  std::string client_id;
  std::array<uint32_t, 4> ipv6_words{};

  bool IsClientId() const { return type == kTypeClientId; }
  bool IsIpv6() const { return type >= kTypeIpv6First && type <= kTypeIpv6Last; }

  // The rule order: type first, then what names the clients of the rule --
  // the IPv4 address (as a number), then a range's first and last octet or
  // a block's prefix length; the client id's bytes; the IPv6 address bytes,
  // then a block's prefix length. The access mode never takes part, so two
  // rules for the same clients are one rule whatever their modes, and a
  // lookup probe finds a rule of any mode.
  bool operator<(const ClientAccess& other) const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->type;
    for (auto& word : obj->words) ctx % word;
    if (obj->IsClientId()) {
      ctx % NoPad(obj->client_id);
    } else if (obj->IsIpv6()) {
      for (auto& word : obj->ipv6_words) ctx % word;
    }
  }
};

// The rules of one access type. A rule equal to one already present (by
// ClientAccess::operator<, so also one that differs only in mode) is dropped
// when read.
struct ClientAccessRules {
  std::set<ClientAccess> rules;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->rules);
  }
};

// Path text to access type to its rules.
using ClientAccessMap = std::map<std::string, std::map<int32_t, ClientAccessRules>>;
