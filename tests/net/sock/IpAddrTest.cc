/*
 * Pins down how IP addresses are read from text, copied, printed and classified. Most tests build
 * an address with Parse, change a field if needed, and compare the text or flag that comes back.
 * OfType forces a family outside the enum, to reach the fallback branches. The interface lookups
 * at the end depend on the host they run on.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "net/sock/IpAddr.h"
#include "net/sock/SocketTk.h"

namespace {

// Uses EXPECT because ASSERT macros need a void function. After a failed parse the caller goes on
// with a default address, and the literal is in the failure message.
IpAddr Parse(const char* text) {
  IpAddr ip;
  EXPECT_TRUE(SocketTk::IpstrToAddr(text, &ip)) << text;
  return ip;
}

IpAddr OfType(int type) {
  IpAddr ip;
  ip.type = static_cast<IpAddrType>(type);
  return ip;
}

TEST(IpAddr, TextForms) {
  struct Case {
    IpAddr ip;
    std::string text;
    std::string endpoint7000;
  };
  // A mapped address prints in dotted IPv4 form although it was given as IPv6. The port follows a
  // plain colon with no brackets, so fe80::1 with 7000 becomes fe80::1:7000.
  const Case cases[] = {
      {Parse("10.0.0.1"), "10.0.0.1", "10.0.0.1:7000"},
      {Parse("0.0.0.0"), "0.0.0.0", "0.0.0.0:7000"},
      {Parse("255.255.255.255"), "255.255.255.255", "255.255.255.255:7000"},
      {Parse("::ffff:10.0.0.1"), "10.0.0.1", "10.0.0.1:7000"},
      {Parse("fe80::1"), "fe80::1", "fe80::1:7000"},
      {Parse("::1"), "::1", "::1:7000"},
      {Parse("2001:db8::a:b"), "2001:db8::a:b", "2001:db8::a:b:7000"},
      {OfType(7), "UnknownAddrType", "Unknown addr type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ip.ToStr(), c.text);
    // With an unknown family the port is dropped and a fixed text returned, worded differently
    // from ToStr.
    EXPECT_EQ(SocketTk::EndpointAddrToStr(&c.ip, 7000), c.endpoint7000);
  }
  // The overload for host names joins the two parts without requiring an address literal.
  EXPECT_EQ(SocketTk::EndpointAddrToStr("node7", 7003), "node7:7003");
}

TEST(IpAddr, ScopeIdIsNeverPrinted) {
  IpAddr ip = Parse("fe80::1");
  ip.scope_id = 3;
  EXPECT_EQ(ip.ToStr(), "fe80::1");
}

TEST(IpAddr, CopyKeepsOnlyWhatTheFamilyCarries) {
  IpAddr v4 = Parse("10.1.2.3");
  v4.scope_id = 9;
  v4.addr[8] = 0x55;  // stray bytes behind an IPv4 address
  // For IPv4 just the first four address bytes count. The copy resets scope_id from 9 to -1 and
  // byte 8 from 0x55 to 0.
  IpAddr copy(v4);
  EXPECT_EQ(copy.scope_id, -1);
  EXPECT_EQ(copy.addr[8], 0);
  EXPECT_EQ(copy.ToStr(), "10.1.2.3");

  IpAddr v6 = Parse("fe80::2");
  v6.scope_id = 4;
  // Default construction followed by assignment reaches operator=, which must follow the same
  // rules as the copy constructor.
  IpAddr copy6;
  copy6 = v6;
  EXPECT_EQ(copy6.scope_id, 4);
  EXPECT_EQ(copy6.ToStr(), "fe80::2");

  IpAddr odd = Parse("10.9.9.9");
  odd.type = static_cast<IpAddrType>(7);
  IpAddr copy_odd = odd;
  EXPECT_EQ(copy_odd.type, IPADDR_IPV4);
  EXPECT_EQ(copy_odd.ToStr(), "0.0.0.0");
}

TEST(SocketTk, IpstrToAddr) {
  IpAddr ip;
  ip.scope_id = 5;
  ASSERT_TRUE(SocketTk::IpstrToAddr("10.0.0.1", &ip));
  EXPECT_EQ(ip.type, IPADDR_IPV4);
  EXPECT_EQ(ip.scope_id, 5);  // left as it was
  ASSERT_TRUE(SocketTk::IpstrToAddr("fe80::1", &ip));
  EXPECT_EQ(ip.type, IPADDR_IPV6);

  // The target starts as IPv6 and is shared by the whole loop, so a failed parse that wrote even
  // the type would show up. Callers can rely on the old value after a false result.
  IpAddr untouched = Parse("fe80::9");
  for (const char* bad : {"node7.example", "", "10.0.0", "10.0.0.256", " 10.0.0.1", "fe80::1%eth0"}) {
    EXPECT_FALSE(SocketTk::IpstrToAddr(bad, &untouched)) << bad;
    EXPECT_EQ(untouched.type, IPADDR_IPV6) << bad;
    EXPECT_EQ(untouched.ToStr(), "fe80::9") << bad;
  }
  EXPECT_FALSE(SocketTk::IpstrToAddr("10.0.0.1", nullptr));
  in_addr v4;
  in6_addr v6;
  // The family-specific parsers reject the other family's literals and return false for a null
  // target.
  EXPECT_TRUE(SocketTk::Ipv4StrToAddr("10.0.0.1", &v4));
  EXPECT_FALSE(SocketTk::Ipv4StrToAddr("::1", &v4));
  EXPECT_FALSE(SocketTk::Ipv4StrToAddr("10.0.0.1", nullptr));
  EXPECT_TRUE(SocketTk::Ipv6StrToAddr("::1", &v6));
  EXPECT_FALSE(SocketTk::Ipv6StrToAddr("10.0.0.1", &v6));
  EXPECT_FALSE(SocketTk::Ipv6StrToAddr("::1", nullptr));
}

TEST(SocketTk, SockaddrToStrHasNoPort) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  // A port is set so that its absence from the text proves something.
  in.sin_port = htons(7003);
  inet_pton(AF_INET, "10.0.0.1", &in.sin_addr);
  EXPECT_EQ(SocketTk::SockaddrToStr(reinterpret_cast<sockaddr*>(&in)), "10.0.0.1");

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(7003);
  inet_pton(AF_INET6, "::ffff:192.168.0.9", &in6.sin6_addr);
  EXPECT_EQ(SocketTk::SockaddrToStr(reinterpret_cast<sockaddr*>(&in6)), "192.168.0.9");
  inet_pton(AF_INET6, "fd00::7", &in6.sin6_addr);
  EXPECT_EQ(SocketTk::SockaddrToStr(reinterpret_cast<sockaddr*>(&in6)), "fd00::7");
}

TEST(SocketTk, IsLoopbackAddrOnlyExactLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},         {"::1", true},      {"127.0.0.2", false},
      {"::ffff:127.0.0.1", false}, {"0.0.0.0", false}, {"::", false},
  };
  for (const auto& [text, loopback] : cases) {
    IpAddr ip = Parse(text);
    EXPECT_EQ(SocketTk::IsLoopbackAddr(&ip), loopback) << text;
  }
  IpAddr odd = OfType(7);
  EXPECT_FALSE(SocketTk::IsLoopbackAddr(&odd));
}

TEST(SocketTk, MappedIpv6AndLinkLocal) {
  IpAddr v4 = Parse("10.2.3.4");
  IpAddr mapped = SocketTk::Ipv4ToMappedIpv6(&v4);
  EXPECT_EQ(mapped.type, IPADDR_IPV6);
  EXPECT_EQ(mapped.scope_id, -1);
  EXPECT_TRUE(mapped.IsV4Mapped());
  char text[INET6_ADDRSTRLEN];
  // The raw bytes go through inet_ntop because ToStr prints mapped addresses as plain IPv4 and
  // would hide the ::ffff: prefix.
  inet_ntop(AF_INET6, mapped.addr, text, sizeof(text));
  EXPECT_STREQ(text, "::ffff:10.2.3.4");
  in_addr raw;
  inet_pton(AF_INET, "10.2.3.4", &raw);
  // The in_addr overload must give the same 16 bytes as the IpAddr one.
  in6_addr mapped_raw = SocketTk::Ipv4ToMappedIpv6(raw);
  EXPECT_EQ(std::memcmp(mapped_raw.s6_addr, mapped.addr, 16), 0);

  // Link-local is fe80::/10, so ten bits decide. febf still has the leading bits 1111 1110 10,
  // while fec0 has 1111 1110 11 and falls outside.
  const std::pair<const char*, bool> link_local[] = {
      {"fe80::1", true}, {"febf::1", true}, {"fec0::1", false}, {"fe00::1", false}, {"fd00::1", false}};
  for (const auto& [text6, expected] : link_local) EXPECT_EQ(Parse(text6).IsLinkLocal(), expected) << text6;
}

TEST(SocketTk, IsIpv6Only) {
  // An empty string gives false, yet a lone comma gives true: empty items are skipped, and one
  // item that is not IPv6, junk included, makes the result false.
  const std::pair<const char*, bool> cases[] = {
      {"", false},   {"fe80::1,::1", true}, {"fe80::1,10.0.0.1", false}, {",", true},
      {"::1", true}, {"10.0.0.1", false},   {"::1,,fd00::2", true},      {"::1,junk", false},
  };
  for (const auto& [list, expected] : cases) EXPECT_EQ(SocketTk::IsIpv6Only(list), expected) << list;
}

TEST(SocketTk, InterfaceQueriesOnLoopback) {
  // The stale value shows that a failed lookup clears the output instead of leaving it alone.
  std::string name = "stale";
  EXPECT_TRUE(SocketTk::GetInterfaceFromIPV4("127.0.0.1", name));
  EXPECT_EQ(name, "lo");
  name = "stale";
  EXPECT_FALSE(SocketTk::GetInterfaceFromIPV4("192.0.2.99", name));
  EXPECT_EQ(name, "");

  name = "stale";
  EXPECT_FALSE(SocketTk::GetInterfaceFromIPV6("2001:db8::99", name));
  EXPECT_EQ(name, "");
  if (SocketTk::GetInterfaceFromIPV6("::1", name)) {  // hosts without IPv6 have no ::1
    EXPECT_EQ(name, "lo");
  }

  EXPECT_FALSE(SocketTk::IsValidInterface("nosuchif0"));
}

}  // namespace
