/*
 * Converts between address text, socket addresses and IpAddr, and asks the kernel about network
 * interfaces. Socket addresses are rendered by way of SockaddrToIpAddr, and parsing rests on
 * inet_pton, so host names are rejected. The interface queries hold a descriptor or an allocated
 * list while they run, and each return after that point has to release it.
 */
#include "net/sock/SocketTk.h"

#include <ifaddrs.h>
#include <unistd.h>

#include <cstring>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include "common/toolkit/Log.h"

std::string SocketTk::EndpointAddrToStr(const IpAddr* addr, uint16_t port) {
  if (addr->type != IPADDR_IPV4 && addr->type != IPADDR_IPV6) return "Unknown addr type";
  return fmt::format("{}:{}", addr->ToStr(), port);
}

std::string SocketTk::EndpointAddrToStr(const char* host, uint16_t port) {
  return fmt::format("{}:{}", host, port);
}

std::string SocketTk::SockaddrToStr(const sockaddr* addr) { return SockaddrToIpAddr(addr).ToStr(); }

IpAddr SocketTk::SockaddrToIpAddr(const sockaddr* addr) {
  if (!addr) return IpAddr();
  if (addr->sa_family == AF_INET6) return IpAddr::V6(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr.s6_addr);
  return IpAddr::FromInAddr(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr);
}

IpAddr SocketTk::UnmappedAddr(const IpAddr& addr) {
  if (addr.type == IPADDR_IPV6 && addr.IsV4Mapped())
    return IpAddr::V4(addr.addr[12], addr.addr[13], addr.addr[14], addr.addr[15]);
  return addr;
}

bool SocketTk::SameHostAddr(const IpAddr& a, const IpAddr& b) {
  IpAddr x = UnmappedAddr(a);
  IpAddr y = UnmappedAddr(b);
  return x.type == y.type && std::memcmp(x.addr, y.addr, x.type == IPADDR_IPV6 ? 16 : 4) == 0;
}

bool SocketTk::IsLoopbackAddr(const IpAddr* addr) {
  if (addr->type == IPADDR_IPV4)
    return addr->addr[0] == 127 && addr->addr[1] == 0 && addr->addr[2] == 0 && addr->addr[3] == 1;
  if (addr->type == IPADDR_IPV6) {
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(addr->addr, kLoopback6, 16) == 0;
  }
  return false;
}

bool SocketTk::Ipv4StrToAddr(const char* text, in_addr* out) {
  return out && inet_pton(AF_INET, text, out) == 1;
}

bool SocketTk::Ipv6StrToAddr(const char* text, in6_addr* out) {
  return out && inet_pton(AF_INET6, text, out) == 1;
}

bool SocketTk::IpstrToAddr(const char* text, IpAddr* out) {
  if (!out) return false;
  // Parsing goes into a local first, so a failed attempt leaves *out unchanged.
  in_addr v4;
  if (inet_pton(AF_INET, text, &v4) == 1) {
    std::memcpy(out->addr, &v4, 4);
    out->type = IPADDR_IPV4;
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text, &v6) == 1) {
    std::memcpy(out->addr, &v6, 16);
    out->type = IPADDR_IPV6;
    return true;
  }
  return false;
}

in6_addr SocketTk::Ipv4ToMappedIpv6(in_addr addr) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &addr, 4);
  return mapped;
}

IpAddr SocketTk::Ipv4ToMappedIpv6(const IpAddr* addr) {
  in_addr v4;
  std::memcpy(&v4, addr->addr, 4);
  in6_addr mapped = Ipv4ToMappedIpv6(v4);
  return IpAddr::V6(mapped.s6_addr);
}

bool SocketTk::IsValidInterface(const char* name) {
  ifreq request{};
  // The copy stops one byte short of the zeroed array, so the name stays terminated; a longer name
  // is cut.
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ethtool_value value{};
  value.cmd = ETHTOOL_GLINK;
  request.ifr_data = reinterpret_cast<char*>(&value);
  bool up = ioctl(fd, SIOCETHTOOL, &request) == 0 && value.data != 0;
  close(fd);
  return up;
}

bool SocketTk::IsIpv6Only(const std::string& list) {
  if (list.empty()) return false;
  size_t start = 0;
  // The bound includes list.size() so that a last piece is handled like the others. Empty pieces
  // are skipped, so "::1,,fe80::1" passes.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) {
      std::string piece = list.substr(start, end - start);
      in6_addr v6;
      if (inet_pton(AF_INET6, piece.c_str(), &v6) != 1) return false;
    }
    start = end + 1;
  }
  return true;
}

bool SocketTk::GetInterfaceFromIPV4(const std::string& ip, std::string& name) {
  name.clear();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  // Sixteen entries are enough for the hosts this runs on; the listing is cut
  // there rather than grown.
  ifreq entries[16];
  ifconf conf{};
  conf.ifc_len = sizeof(entries);
  conf.ifc_req = entries;
  if (ioctl(fd, SIOCGIFCONF, &conf) != 0) {
    close(fd);
    return false;
  }
  // The kernel sets ifc_len to the bytes it filled in. The walk runs from the last entry down, so
  // of several matches the last listed wins.
  int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
  for (int i = count - 1; i >= 0; --i) {
    ifreq request = entries[i];
    if (ioctl(fd, SIOCGIFADDR, &request) != 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    if (IpAddr::FromInAddr(in->sin_addr.s_addr).ToStr() == ip) {
      name.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
      close(fd);
      return true;
    }
  }
  close(fd);
  return false;
}

bool SocketTk::GetInterfaceFromIPV6(const std::string& ip, std::string& name) {
  name.clear();
  in6_addr wanted{};
  if (inet_pton(AF_INET6, ip.c_str(), &wanted) != 1) return false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Entries without an address have a null ifa_addr, which must be ruled out before the family
    // is read.
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || entry->ifa_addr->sa_family != AF_INET6) continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    // Comparing the binary form lets differently written text for one address match, such as "::1"
    // and "0:0:0:0:0:0:0:1".
    if (std::memcmp(in6->sin6_addr.s6_addr, wanted.s6_addr, 16) != 0) continue;
    name = entry->ifa_name;
    LOG(GENERAL, INFO, "GetInterfaceFromIPV6 ip={} interface_name={}", ip, name);
    freeifaddrs(list);
    return true;
  }
  freeifaddrs(list);
  return false;
}
