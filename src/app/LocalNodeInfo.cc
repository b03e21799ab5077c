/*
 * Derives the agent's node id from its local address and reduces its NIC list to whitelisted
 * addresses. ReadIpWhitelist supplies the ordered addresses that FilterAndSort matches NICs
 * against and turns into metrics before sorting.
 */
#include "app/LocalNodeInfo.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <list>

#include "common/config/ICommonConfig.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "net/sock/NetworkCard.h"
#include "net/sock/SocketTk.h"

namespace {

bool SameAddress(const IpAddr& a, const IpAddr& b) {
  if (a.type != b.type) return false;
  // Only the first 4 bytes count for IPv4; for other types all 16 are compared.
  return std::memcmp(a.addr, b.addr, a.type == IPADDR_IPV4 ? 4 : 16) == 0;
}

}  // namespace

uint16_t LocalNodeIdFromIp(const std::string& local_ip, uint16_t local_node_id) {
  in_addr v4{};
  if (SocketTk::Ipv4StrToAddr(local_ip.c_str(), &v4)) {
    const auto* octets = reinterpret_cast<const uint8_t*>(&v4.s_addr);
    return static_cast<uint16_t>(octets[2] * 255 + octets[3]);
  }
  in6_addr v6{};
  if (SocketTk::Ipv6StrToAddr(local_ip.c_str(), &v6)) return local_node_id;
  throw InvalidConfigException("Invalid local_ip=" + local_ip);
}

std::vector<IpAddr> ReadIpWhitelist(const std::string& path) {
  std::vector<IpAddr> whitelist;
  if (path.empty() || access(path.c_str(), F_OK) != 0) return whitelist;
  std::list<std::string> lines;
  ICommonConfig::LoadFileToStrings(path.c_str(), lines);
  for (const std::string& line : lines) {
    IpAddr ip;
    if (SocketTk::IpstrToAddr(line.c_str(), &ip)) whitelist.push_back(ip);
  }
  return whitelist;
}

void FilterAndSort(NicAddressList& nics, const std::vector<IpAddr>& whitelist, bool prefer_ipv6) {
  // An empty whitelist means no filtering: every NIC stays with its metric untouched.
  if (!whitelist.empty()) {
    for (auto it = nics.begin(); it != nics.end();) {
      size_t pos = 0;
      while (pos < whitelist.size() && !SameAddress(it->ip, whitelist[pos])) pos++;
      if (pos < whitelist.size()) {
        it->metric = static_cast<int32_t>(pos);
        ++it;
        continue;
      }
      LOG(GENERAL, INFO, "Nic(name={} type={} ip={}) is disabled by ip whitelist", it->name,
          NetworkCard::NicTypeToStr(it->type), it->ip.ToStr());
      // erase returns the next element, so the loop must not advance again.
      it = nics.erase(it);
    }
  }
  nics.sort(NetworkCard::NicAddrComp{prefer_ipv6});
}
