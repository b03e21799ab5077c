/*
 * Builds, copies, classifies and prints addresses kept in one byte array: IPv4 uses the first four
 * bytes in printing order, IPv6 all 16. V4 and FromInAddr set no type and so rely on a new IpAddr
 * being IPv4.
 */
#include "net/sock/IpAddr.h"

#include <arpa/inet.h>
#include <fmt/format.h>

IpAddr& IpAddr::operator=(const IpAddr& other) {
  if (this == &other) return *this;
  // Clearing first leaves no bytes of a former IPv6 address behind an IPv4 one.
  std::memset(addr, 0, sizeof(addr));
  scope_id = -1;
  if (other.type == IPADDR_IPV4) {
    type = IPADDR_IPV4;
    std::memcpy(addr, other.addr, 4);
  } else if (other.type == IPADDR_IPV6) {
    type = IPADDR_IPV6;
    std::memcpy(addr, other.addr, 16);
    scope_id = other.scope_id;
  } else {
    // An unknown type is copied as 0.0.0.0.
    type = IPADDR_IPV4;
  }
  return *this;
}

IpAddr IpAddr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddr ip;
  ip.addr[0] = a;
  ip.addr[1] = b;
  ip.addr[2] = c;
  ip.addr[3] = d;
  return ip;
}

IpAddr IpAddr::FromInAddr(uint32_t s_addr) {
  IpAddr ip;
  std::memcpy(ip.addr, &s_addr, 4);
  return ip;
}

IpAddr IpAddr::V6(const uint8_t bytes[16]) {
  IpAddr ip;
  ip.type = IPADDR_IPV6;
  std::memcpy(ip.addr, bytes, 16);
  return ip;
}

bool IpAddr::IsV4Mapped() const {
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(addr, kMappedPrefix, sizeof(kMappedPrefix)) == 0;
}

bool IpAddr::IsLinkLocal() const {
  // The mask keeps the top two bits of the second byte, giving fe80::/10: febf matches (0xbf &
  // 0xc0 is 0x80), fec0 does not.
  return addr[0] == 0xfe && (addr[1] & 0xc0) == 0x80;
}

std::string IpAddr::ToStr() const {
  if (type == IPADDR_IPV4) return fmt::format("{}.{}.{}.{}", addr[0], addr[1], addr[2], addr[3]);
  if (type != IPADDR_IPV6) return "UnknownAddrType";
  if (IsV4Mapped()) return fmt::format("{}.{}.{}.{}", addr[12], addr[13], addr[14], addr[15]);
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, addr, text, sizeof(text))) return "";
  return text;
}
