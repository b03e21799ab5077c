/*
 * Sends raw buffers through an unstarted server and checks which NIC addresses of one target
 * receive them. SendBufToNics takes a list of NICs and a single port, passes over NICs that are
 * not standard or that the filter excludes, and sends a copy to each of the others. Peers on
 * different loopback addresses and the captured log show the outcome.
 */
#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "net/udp/UDPServer.h"
#include "net/udp/UdpTestSupport.h"
#include "support/UdpTestEnv.h"

namespace {

using udptest::Peer;

NicAddress Nic(IpAddr ip, NicAddrType type = NICADDRTYPE_STANDARD) {
  NicAddress nic;
  nic.ip = ip;
  nic.type = type;
  return nic;
}

class UdpSendTest : public ::testing::Test {
 protected:
  UdpSendTest() : server_(&filter_, NicAddressList{}, &acks_, 0, UdpTestEnv(nullptr, 4194304)) {}
  NetFilter filter_;
  AckCache acks_;
  LogCapture log_{Log_CTX};
  // Declared after filter_ and acks_ because its constructor takes their addresses, and so it is
  // also destroyed before them.
  UDPServer server_;
  const std::string payload_ = "datagram";
  const UdpSendTarget target_{7, "oss07", NODETYPE_Storage};
};

TEST_F(UdpSendTest, EveryAllowedStandardNicGetsItsOwnCopy) {
  Peer first(1);
  // Binds the same port on another address, since one call sends to a single port on all NICs.
  Peer second(2, first.port);
  Peer third(3, first.port);
  NicAddressList nics;
  for (uint8_t d : {1, 2, 3}) nics.push_back(Nic(udptest::V4(d)));
  nics.push_back(Nic(udptest::V4(4), NICADDRTYPE_RDMA));
  EXPECT_TRUE(server_.SendBufToNics(nics, first.port, payload_.data(), payload_.size(), target_));
  for (Peer* peer : {&first, &second, &third}) EXPECT_EQ(peer->Receive(), payload_);
  EXPECT_TRUE(log_.Find("DBG", "cause net filter").empty());
}

TEST_F(UdpSendTest, FilterSkipsNicsOutsideItButNeverLoopback) {
  filter_.ParsefilterList({"10.0.0.0/8"});
  Peer loopback(1);
  Peer other(2, loopback.port);
  NicAddressList nics{Nic(udptest::V4(2)), Nic(udptest::V4(1))};
  EXPECT_TRUE(server_.SendBufToNics(nics, loopback.port, payload_.data(), payload_.size(), target_));
  EXPECT_EQ(loopback.Receive(), payload_);
  EXPECT_EQ(other.Receive(200), "");
  EXPECT_EQ(log_.Find("DBG", "Couldn't sendmsg to 127.0.0.2 cause net filter").size(), 1u);
}

TEST_F(UdpSendTest, OnlyAFailureOfTheLastNicWithNothingSentWarns) {
  uint8_t link_local[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  NicAddress failing = Nic(IpAddr::V6(link_local));  // no local IPv6 scope to reach it
  Peer peer(1);
  struct Case {
    const char* what;
    NicAddressList nics;
    bool warned;
  } cases[] = {
      {"only NIC fails", {failing}, true},
      {"first fails, second takes it", {failing, Nic(udptest::V4(1))}, false},
      {"first fails, last filtered", {failing, Nic(udptest::V4(9))}, false},
  };
  filter_.ParsefilterList({"10.0.0.0/8", "fe80::/10"});
  for (auto& c : cases) {
    log_.Clear();
    server_.SendBufToNics(c.nics, peer.port, payload_.data(), payload_.size(), target_);
    EXPECT_EQ(log_.Find("WARN", "Failed to send udpmsg by all routes. node_id=7, node_name=oss07, node_type=oss")
                  .size(),
              c.warned ? 1u : 0u)
        << c.what;
  }
}

}  // namespace
