// IpAddr: one IPv4 or IPv6 address with its family tag and IPv6 scope id, the
// value type every socket, NIC record and filter carries addresses in.
//
// Threading: a plain value; no sharing rules beyond those of its owner.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

enum IpAddrType : int32_t {
  IPADDR_IPV4 = 0,
  IPADDR_IPV6 = 1,
};

struct IpAddr {
  // Network byte order; an IPv4 address uses the first 4 bytes.
  uint8_t addr[16] = {};
  IpAddrType type = IPADDR_IPV4;
  // IPv6 interface scope of a link-local address; -1 when none.
  int64_t scope_id = -1;

  IpAddr() = default;
  // A copy keeps only what its family carries: an IPv4 copy has the other 12
  // bytes zero and no scope id; a copy of an unknown family is 0.0.0.0.
  IpAddr(const IpAddr& other) { *this = other; }
  IpAddr& operator=(const IpAddr& other);

  // IPv4 from its four bytes in network order (a.b.c.d).
  static IpAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // IPv4 from an in_addr value (network order).
  static IpAddr FromInAddr(uint32_t s_addr);
  // IPv6 from 16 bytes; scope id -1.
  static IpAddr V6(const uint8_t bytes[16]);

  // The 4 IPv4 bytes as an in_addr value (network order).
  uint32_t InAddr() const {
    uint32_t value;
    std::memcpy(&value, addr, 4);
    return value;
  }
  // ::ffff:a.b.c.d
  bool IsV4Mapped() const;
  // fe80::/10
  bool IsLinkLocal() const;

  // Dotted IPv4; IPv6 as inet_ntop renders it, an IPv4-mapped address as its
  // dotted IPv4; "" when rendering fails; "UnknownAddrType" for another type.
  // Never a scope id or brackets.
  std::string ToStr() const;
};
