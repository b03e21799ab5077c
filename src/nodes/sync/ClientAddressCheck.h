// ClientAddressCheck: tells whether an address belongs to a client of the
// cluster. The client node store answers it; the handler of the clients' SLA
// answers asks it of every sender, and refuses the others through the
// check's own throttled line.
//
// Threading: IsClientAddress from any thread (the implementation locks its
// own state); the throttle is thread-safe by itself.
#pragma once

#include "common/toolkit/LogThrottle.h"
#include "net/sock/IpAddr.h"

class ClientAddressCheck {
 public:
  virtual ~ClientAddressCheck() = default;
  // True when `addr` is an address of a known client; an IPv4-mapped IPv6
  // address counts as the IPv4 address it carries.
  virtual bool IsClientAddress(const IpAddr& addr) = 0;

  // The refusal lines of the answers this check turns away; thread-safe by
  // itself.
  LogThrottle refused_log{"Refused a get sla ack msg from an address of no known client"};
};
