#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "admin/ClientAccessMapper.h"

namespace {

ClientAccess V4(int32_t type, uint32_t ipv4, int32_t prefix, uint32_t lo = 0, uint32_t hi = 0) {
  return ClientAccessMapper::MakeRule(type, ipv4, lo, hi, prefix, ClientAccessMode_ReadOnly);
}

ClientAccess V6(int32_t type, const char* text, int32_t prefix) {
  std::array<uint8_t, 16> bytes{};
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return ClientAccessMapper::MakeIpv6Rule(type, bytes, prefix, ClientAccessMode_ReadOnly);
}

std::vector<ClientAccess> Flatten(const ClientAccessTypeMap& map) {
  std::vector<ClientAccess> all;
  for (const auto& [type, set] : map) all.insert(all.end(), set.rules.begin(), set.rules.end());
  return all;
}

bool SameRules(const std::vector<ClientAccess>& a, const std::vector<ClientAccess>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] < b[i] || b[i] < a[i]) return false;
  }
  return true;
}

TEST(ClientAccessMapperTest, OctetsAndIds) {
  for (const char* ok : {"0", "255", "007"}) EXPECT_FALSE(ClientAccessMapper::IsInvalidIPPart(ok)) << ok;
  for (const char* bad : {"256", "1000", "1a", "+1", " 1", ""}) {
    EXPECT_TRUE(ClientAccessMapper::IsInvalidIPPart(bad)) << bad;
  }
  for (const std::string& ok : {std::string("a-B-9"), std::string(128, 'x')}) {
    EXPECT_TRUE(ClientAccessMapper::IsValidID(ok)) << ok;
  }
  for (const std::string& bad :
       {std::string(), std::string(129, 'x'), std::string("a_b"), std::string("a.b"), std::string("a\xc3\xa9")}) {
    EXPECT_FALSE(ClientAccessMapper::IsValidID(bad)) << bad;
  }
}

TEST(ClientAccessMapperTest, RuleTextsGiveTheirRules) {
  struct Case {
    const char* text;
    std::vector<ClientAccess> rules;  // in map order
  };
  const Case cases[] = {
      {"10.0.0.1", {V4(IPSingle, 0x0A000001, 32)}},
      {"10..0.0.1", {V4(IPSingle, 0x0A000001, 32)}},
      {"::1", {V6(IPV6Single, "::1", 128)}},
      {"::", {V6(IPV6Single, "::", 128)}},
      {"0.0.0.0", {V4(IPCIDR, 0, 0)}},
      {"*", {V4(IPCIDR, 0, 0)}},
      {"*.*.*.*", {V4(IPCIDR, 0, 0)}},
      {"10.*.*.*", {V4(IPCIDR, 0x0A000000, 8)}},
      {"10.20.*.*", {V4(IPCIDR, 0x0A140000, 16)}},
      {"10.0.0.*", {V4(IPCIDR, 0x0A000000, 24)}},
      {"10.0.0.[1,3-5]", {V4(IPSingle, 0x0A000001, 32), V4(IPRange, 0x0A000000, 24, 3, 5)}},
      {"10.0.0.[]", {}},
      {"10.0.0.[1,,2]", {V4(IPSingle, 0x0A000001, 32), V4(IPSingle, 0x0A000002, 32)}},
      {"10.0.0.0/8", {V4(IPCIDR, 0x0A000000, 8)}},
      {"0.0.0.0/0", {V4(IPCIDR, 0, 0)}},
      {"1.2.3.4/32", {V4(IPCIDR, 0x01020304, 32)}},
      {"2001:db8::1/32", {V6(IPV6CIDR, "2001:db8::", 32)}},
      {"2001:db8:ffff::/36", {V6(IPV6CIDR, "2001:db8:f000::", 36)}},
      {"::1/128", {V6(IPV6CIDR, "::1", 128)}},
      {"ff::/0", {V6(IPV6CIDR, "::", 0)}},
  };
  for (const auto& c : cases) {
    ClientAccessTypeMap rules;
    ASSERT_TRUE(ClientAccessMapper::IsValidIP(c.text, ClientAccessMode_ReadOnly, rules)) << c.text;
    auto got = Flatten(rules);
    EXPECT_TRUE(SameRules(got, c.rules)) << c.text << ": " << got.size() << " rules";
    for (const auto& rule : got) {
      EXPECT_EQ(rule.words[ClientAccessMapper::kWordMode], 1u) << c.text;
    }
  }
}

TEST(ClientAccessMapperTest, MalformedTextsFailAndLeaveNoRules) {
  // The IPv6 prefix must be plain decimal digits within 0..128, as the IPv4
  // one must be within 0..32: a text such as "::/abc" would otherwise open a
  // directory to every address.
  for (const char* bad :
       {"10.0.0",       "10.0.0.1.2",   "10.*.0.*",       "*.1.2.3",      "10.0.*.5",   "10.0.0.[5-5]",
        "10.0.0.[9-3]", "10.0.0.[1,1]", "10.0.0.[1-2-3]", "10.0.0.[300]", "10.0.0.1-5", "10.0.0.1/8",
        "10.0.0.0/33",  "10.0.0.0/-1",  "10.0.0/8",       "1.0.0.0.7/8",  "::/129",     "::/abc",
        "::/-8",        "::/12x",       "::/0129",        "10.0.0.[1,x]", "",           "a.b.c.d"}) {
    ClientAccessTypeMap rules;
    rules[IPSingle].rules.insert(V4(IPSingle, 1, 32));  // what the caller had is gone as well
    EXPECT_FALSE(ClientAccessMapper::IsValidIP(bad, ClientAccessMode_ReadOnly, rules)) << bad;
    EXPECT_TRUE(rules.empty()) << bad;
  }
}

TEST(ClientAccessMapperTest, RuleOrderIsUnsignedByAddressThenRange) {
  ClientAccessTypeMap rules;
  for (const char* text : {"200.0.0.1", "10.0.0.1", "9.0.0.1", "10.0.0.[7-9,3-9,3-5]"}) {
    ASSERT_TRUE(ClientAccessMapper::IsValidIP(text, ClientAccessMode_ReadOnly, rules)) << text;
  }
  auto got = Flatten(rules);
  EXPECT_TRUE(SameRules(
      got, {V4(IPSingle, 0x09000001, 32), V4(IPSingle, 0x0A000001, 32), V4(IPSingle, 0xC8000001, 32),
            V4(IPRange, 0x0A000000, 24, 3, 5), V4(IPRange, 0x0A000000, 24, 3, 9), V4(IPRange, 0x0A000000, 24, 7, 9)}))
      << got.size();
}

}  // namespace
