// SocketTk: address text parsing and rendering, IPv4-mapped IPv6, the loopback
// test and interface queries. The text forms here appear in every peer name,
// log line and exception text of the transport.
//
// Threading: all functions are static and keep no state; the interface
// queries open a short-lived socket of their own.
#pragma once

#include <cstdint>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/sock/IpAddr.h"

class SocketTk {
 public:
  // Address text as IpAddr::ToStr renders it, ":" and the port; IPv6 without
  // brackets. Another family gives "Unknown addr type" and no port.
  static std::string EndpointAddrToStr(const IpAddr* addr, uint16_t port);
  // host + ":" + port.
  static std::string EndpointAddrToStr(const char* host, uint16_t port);
  // The address of a socket address without its port: IPv6 text (IPv4-mapped
  // as dotted IPv4, "" when rendering fails) for AF_INET6, dotted IPv4 for
  // every other family.
  static std::string SockaddrToStr(const sockaddr* addr);
  // The address of a socket address without its port: IPv6 for AF_INET6,
  // IPv4 for every other family; 0.0.0.0 for null.
  static IpAddr SockaddrToIpAddr(const sockaddr* addr);
  // The IPv4 address an IPv4-mapped IPv6 address carries; any other address
  // as it is.
  static IpAddr UnmappedAddr(const IpAddr& addr);
  // Whether both name the same host address, an IPv4-mapped IPv6 address
  // counting as the IPv4 address it carries; scope ids are not compared.
  static bool SameHostAddr(const IpAddr& a, const IpAddr& b);

  // Exactly 127.0.0.1 or ::1.
  static bool IsLoopbackAddr(const IpAddr* addr);

  // False when `out` is null or the text is not an address of that family.
  static bool Ipv4StrToAddr(const char* text, in_addr* out);
  static bool Ipv6StrToAddr(const char* text, in6_addr* out);
  // IPv4 text sets the first 4 bytes and type IPv4, IPv6 text the 16 bytes
  // and type IPv6; nothing else is written (the scope id stays). False when
  // `out` is null or the text is neither; `out` is then unchanged.
  static bool IpstrToAddr(const char* text, IpAddr* out);

  // ::ffff:a.b.c.d
  static in6_addr Ipv4ToMappedIpv6(in_addr addr);
  // IPv6 ::ffff: + the first four bytes of `addr`, scope id -1.
  static IpAddr Ipv4ToMappedIpv6(const IpAddr* addr);

  // True when the interface reports its link up (ethtool get-link).
  static bool IsValidInterface(const char* name);
  // True when every comma-separated piece is IPv6 text; false for "".
  static bool IsIpv6Only(const std::string& list);
  // The name of the interface that carries the IPv4 address; "" and false
  // when none does.
  static bool GetInterfaceFromIPV4(const std::string& ip, std::string& name);
  // The name of the first up interface that carries the IPv6 address; "" and
  // false when none does.
  static bool GetInterfaceFromIPV6(const std::string& ip, std::string& name);
};
