// NetworkCard: the NIC toolkit. The operations here work on NIC lists alone;
// the sockets and the record encoders use them.
//
// Threading: static functions without state; the caller keeps the list
// alive and unchanged while they run.
#pragma once

#include <cstdint>
#include <vector>

#include "net/sock/NicAddress.h"

class NetworkCard {
 public:
  // Copies of the entries that are not IPv6, in order (copies start with an
  // empty unreachable map).
  static NicAddressList nic_list_ipv4_only(const NicAddressList& nics);
  // The `scope` of every IPv6 entry, in order, repeats kept.
  static std::vector<uint32_t> scope_id_list(const NicAddressList& nics);
};
