// NetFilter: a list of networks (address and prefix length) and the test
// whether an address lies in one of them. The application keeps the allowed
// networks and the TCP-only networks in two of these.
//
// Threading: filled on one thread (ParsefilterList) before any
// reader exists, then read by any number of threads without locks;
// IsContained changes nothing.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "net/sock/IpAddr.h"

class NetFilter {
 public:
  struct Entry {
    IpAddr addr;
    uint8_t prefix_len = 0;  // leading bits that must match
  };

  // Replaces the entries by the valid lines of the form address "/" prefix
  // length (10.0.0.0/8, fd00::/8), in their order. Empty pieces around "/"
  // are ignored ("10.0.0.0//8" is 10.0.0.0/8). A line without exactly an
  // address and a prefix is dropped; so, with a WARN naming it, is a line
  // whose prefix is not a decimal number within the family's width (0..32,
  // 0..128). An empty list leaves the filter unchanged.
  void ParsefilterList(const std::list<std::string>& lines);

  // Loopback (127.0.0.1, ::1) is always contained, even in an empty filter.
  // An IPv4-mapped IPv6 address also matches IPv4 entries.
  bool IsContained(IpAddr addr) const;

  // Number of valid entries.
  size_t Count() const { return entries_.size(); }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  // Constant once readers exist.
  std::vector<Entry> entries_;
};
