/*
 * Holds the parts of a socket that do not depend on its transport. The Connect overloads for an
 * IpAddr or a host name build a socket address and hand it to the sockaddr overload, which does
 * the connecting. RecvExactT likewise builds on RecvT, repeating it until the buffer is full.
 */
#include "net/sock/Socket.h"

#include <netdb.h>

#include <cstring>

#include <netinet/in.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Time.h"
#include "net/sock/NetworkCard.h"
#include "net/sock/SocketTk.h"

SocketStats Socket::fake_stats_;

Socket::Socket(const NicAddressList& local_nics) : local_nics_(local_nics) {}

Socket::~Socket() = default;

void Socket::set_conn_timeout_ms(int) {}

void Socket::Connect(const IpAddr& addr, uint16_t port) {
  if (addr.type == IPADDR_IPV6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    // Address bytes are already in network order; only the port needs converting.
    std::memcpy(sa.sin6_addr.s6_addr, addr.addr, 16);
    if (addr.IsLinkLocal()) {
      // Only the first local IPv6 interface is tried: a link-local peer is
      // expected on the link of the node's primary IPv6 NIC.
      std::vector<uint32_t> scopes = NetworkCard::scope_id_list(local_nics_);
      // With local scopes 3 and 5 this picks 3; without a local IPv6 NIC the scope stays 0. The
      // scope_id of addr is not consulted.
      if (!scopes.empty()) sa.sin6_scope_id = scopes.front();
    }
    Connect(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
    return;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, addr.addr, 4);
  Connect(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
}

void Socket::Connect(const char* host, uint16_t port, int family, int type) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = family;
  hints.ai_socktype = type;
  addrinfo* results = nullptr;
  // No service name is passed, so the port is filled into the result below.
  if (getaddrinfo(host, nullptr, &hints, &results) != 0 || !results) {
    throw SocketConnectException(std::string("Unable to resolve hostname: ") + host);
  }
  // Frees the result list even when Connect throws. It must live until Connect returns, since both
  // the address and the canonical name point into it.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(results, freeaddrinfo);
  if (results->ai_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(results->ai_addr)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(results->ai_addr)->sin_port = htons(port);
  }
  const char* name = results->ai_canonname && *results->ai_canonname ? results->ai_canonname : host;
  peer_name_ = SocketTk::EndpointAddrToStr(name, port);
  peer_name_from_bind_ = false;
  // Only the first resolved address is tried; there is no fallback to later ones.
  Connect(results->ai_addr, results->ai_addrlen);
}

timespec Socket::Now(clockid_t clock) const {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

// The timeout applies to each RecvT call, not to the whole read: with 1000 ms, data arriving in
// three pieces may take close to 3 seconds. The loop ends only when len bytes have arrived or
// RecvT throws; a len of 0 returns without receiving.
int64_t Socket::RecvExactT(void* buf, uint64_t len, int flags, int timeout_ms) {
  // A monotonic clock keeps wall-clock changes out of the elapsed time, and its coarse resolution
  // is enough for the one-second log threshold.
  timespec start = Now(CLOCK_MONOTONIC_COARSE);
  auto* bytes = static_cast<char*>(buf);
  uint64_t done = 0;
  while (done < len) {
    int64_t got = RecvT(bytes + done, len - done, flags, timeout_ms);
    // A datagram socket may answer 0; the loop then waits for more.
    if (got > 0) done += static_cast<uint64_t>(got);
  }
  uint32_t elapsed = Time::MillisBetween(start, Now(CLOCK_MONOTONIC_COARSE));
  if (elapsed > 1000) LOG(GENERAL, INFO, "Recv used={}ms from={} read={}", elapsed, peer_addr_.ToStr(), len);
  return static_cast<int64_t>(len);
}
