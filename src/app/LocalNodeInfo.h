// The agent's own node: its numeric id from the configured local address and
// the filtering and ordering of its NIC list by the address whitelist.
//
// Threading: plain functions; called on the main thread during start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/sock/NicAddress.h"

// The node id of `local_ip`: for IPv4 the third octet times 255 plus the
// fourth (255, not 256, keeps the ids the cluster already knows); for IPv6
// the configured `local_node_id`. Throws InvalidConfigException "Invalid
// local_ip=" + text for a text that is no address. The result may be 0,
// which the caller refuses after logging it.
uint16_t LocalNodeIdFromIp(const std::string& local_ip, uint16_t local_node_id);

// The addresses of the whitelist file's lines, in file order; lines that are
// no address are skipped. Empty for an empty path or a missing file.
std::vector<IpAddr> ReadIpWhitelist(const std::string& path);

// With a non-empty whitelist, keeps only the NICs whose address is on it
// (same family and bytes), each with its first whitelist position as metric,
// and logs every removed NIC at INFO; then sorts by the preference order.
void FilterAndSort(NicAddressList& nics, const std::vector<IpAddr>& whitelist, bool prefer_ipv6);
