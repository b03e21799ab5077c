/*
 * Checks the socket address that Socket builds from an IP and a port before it connects, including
 * the scope id for link-local peers. RecordingSocket overrides the final connect step and stores
 * the sockaddr, so no connection is made. The test then reads the stored bytes back according to
 * the peer's family.
 */
#include <cstring>

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "net/sock/Socket.h"
#include "net/sock/SocketTk.h"
#include "net/sock/StandardSocket.h"

namespace {

// Records the socket address the address-form Connect receives.
class RecordingSocket : public StandardSocket {
 public:
  explicit RecordingSocket(const NicAddressList& nics)
      : StandardSocket(SocketSettings::BuiltIn(), AF_INET6, SOCK_DGRAM, 0, nics) {}
  using Socket::Connect;
  // Declaring this overload hides the inherited ones, so the using-declaration above is needed for
  // the call with an IpAddr and a port. That call ends up here through virtual dispatch.
  void Connect(const sockaddr* addr, socklen_t len) override {
    std::memcpy(&seen, addr, len);
    seen_len = len;
  }
  // sockaddr_storage is large enough for both families, so copying `len` bytes fits.
  sockaddr_storage seen{};
  socklen_t seen_len = 0;
};

NicAddress Nic(const char* ip, uint32_t scope) {
  NicAddress nic;
  SocketTk::IpstrToAddr(ip, &nic.ip);
  nic.scope = scope;
  return nic;
}

TEST(Socket, ConnectBuildsTheAddressAndLinkLocalScope) {
  // The IPv4 NIC comes first with scope 1 and a second IPv6 NIC has scope 9, so a result of 4
  // proves that the first IPv6 entry was chosen.
  NicAddressList two_v6;
  two_v6.push_back(Nic("10.0.0.1", 1));
  two_v6.push_back(Nic("fe80::10", 4));
  two_v6.push_back(Nic("fe80::11", 9));
  NicAddressList v4_only;
  v4_only.push_back(Nic("10.0.0.1", 1));
  struct Case {
    const NicAddressList* nics;
    const char* peer;
    socklen_t len;
    uint32_t scope;
  };
  const Case cases[] = {
      {&two_v6, "fe80::1", sizeof(sockaddr_in6), 4},   // only the first scope is used
      {&v4_only, "fe80::1", sizeof(sockaddr_in6), 0},  // no IPv6 NIC: no scope
      {&two_v6, "fd00::1", sizeof(sockaddr_in6), 0},   // not link-local
      {&two_v6, "10.2.3.4", sizeof(sockaddr_in), 0},
  };
  for (const Case& c : cases) {
    // A fresh socket per case keeps an earlier recording from satisfying a later check.
    RecordingSocket s(*c.nics);
    IpAddr peer;
    ASSERT_TRUE(SocketTk::IpstrToAddr(c.peer, &peer));
    s.Connect(peer, 7003);
    // Stops the test on a wrong length, because the casts below trust it to tell the two
    // structures apart.
    ASSERT_EQ(s.seen_len, c.len) << c.peer;
    if (c.len == sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s.seen);
      EXPECT_EQ(in6->sin6_family, AF_INET6);
      EXPECT_EQ(ntohs(in6->sin6_port), 7003);
      EXPECT_EQ(in6->sin6_scope_id, c.scope) << c.peer;
      EXPECT_EQ(std::memcmp(in6->sin6_addr.s6_addr, peer.addr, 16), 0);
    } else {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&s.seen);
      EXPECT_EQ(in->sin_family, AF_INET);
      EXPECT_EQ(ntohs(in->sin_port), 7003);
      // An IPv4 address sits in the first four bytes of the 16-byte array, already in network
      // order, so it compares directly with sin_addr.
      EXPECT_EQ(std::memcmp(&in->sin_addr, peer.addr, 4), 0);
    }
  }
}

}  // namespace
