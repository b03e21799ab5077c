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
  static constexpr int32_t kTypeClientId = 3;
  static constexpr int32_t kTypeIpv6First = 4;
  static constexpr int32_t kTypeIpv6Last = 5;

  int32_t type = 0;
  std::array<uint32_t, 5> words{};
  std::string client_id;
  std::array<uint32_t, 4> ipv6_words{};

  bool IsClientId() const { return type == kTypeClientId; }
  bool IsIpv6() const { return type >= kTypeIpv6First && type <= kTypeIpv6Last; }

  // Type first, then the values the type carries on the wire; members the
  // type does not carry do not tell two rules apart.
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
// ClientAccess::operator<) is dropped when read.
struct ClientAccessRules {
  std::set<ClientAccess> rules;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Coll(obj->rules);
  }
};

// Path text to access type to its rules.
using ClientAccessMap = std::map<std::string, std::map<int32_t, ClientAccessRules>>;
