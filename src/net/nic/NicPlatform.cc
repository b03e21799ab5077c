/*
 * Lists the host's network interfaces by walking the linked list that getifaddrs allocates and
 * copying it into plain records, one per address, so an interface with two addresses gives two
 * entries.
 */
#include "net/nic/NicPlatform.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

bool NicPlatform::SystemListInterfaces(std::vector<InterfaceAddress>& out) {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return false;
  for (ifaddrs* it = head; it; it = it->ifa_next) {
    InterfaceAddress entry;
    entry.name = it->ifa_name ? it->ifa_name : "";
    entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    entry.up_and_running = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
    entry.index = if_nametoindex(entry.name.c_str());
    if (it->ifa_addr) {
      entry.family = it->ifa_addr->sa_family;
      if (entry.family == AF_INET) {
        // sin_addr is already in network byte order, so its four bytes are copied as they stand;
        // the other twelve stay zero.
        std::memcpy(entry.addr, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
        if (it->ifa_netmask) {
          std::memcpy(entry.mask, &reinterpret_cast<sockaddr_in*>(it->ifa_netmask)->sin_addr, 4);
          entry.has_mask = true;
        }
      } else if (entry.family == AF_INET6) {
        std::memcpy(entry.addr, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
        if (it->ifa_netmask) {
          std::memcpy(entry.mask, &reinterpret_cast<sockaddr_in6*>(it->ifa_netmask)->sin6_addr, 16);
          entry.has_mask = true;
        }
      }
    }
    out.push_back(std::move(entry));
  }
  // Freeing is possible here because each record holds its own copy of the name, address and mask.
  freeifaddrs(head);
  return true;
}
