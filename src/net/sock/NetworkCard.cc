/*
 * Splits a NIC list by address family, giving copies of the non-IPv6 entries or the scopes of the
 * IPv6 ones.
 */
#include "net/sock/NetworkCard.h"

NicAddressList NetworkCard::nic_list_ipv4_only(const NicAddressList& nics) {
  NicAddressList result;
  for (const NicAddress& nic : nics) {
    if (nic.ip.type != IPADDR_IPV6) result.push_back(nic);
  }
  return result;
}

std::vector<uint32_t> NetworkCard::scope_id_list(const NicAddressList& nics) {
  std::vector<uint32_t> scopes;
  for (const NicAddress& nic : nics) {
    // List order matters: Socket::Connect uses the first scope.
    if (nic.ip.type == IPADDR_IPV6) scopes.push_back(nic.scope);
  }
  return scopes;
}
