/*
 * Checks NIC discovery with the real probe working over the fake fabric. NetworkCard::FindAllNics
 * takes the interfaces from a replaced platform callback and asks RdmaNicProbe about the addresses
 * enabled in the configuration. The probe binds a socket to each of them to learn the link layer.
 * The resulting address list and the log show which addresses gained an RDMA entry.
 */
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <yaml-cpp/yaml.h>

#include "common/toolkit/LogCapture.h"
#include "net/rdma/RdmaNicProbe.h"
#include "net/rdma/RdmaTestSupport.h"
#include "net/sock/NetworkCard.h"
#include "net/sock/SocketTk.h"

namespace {
using rdmatest::RdmaTest;

class RdmaNicProbeTest : public RdmaTest {};

// Builds an interface entry from a textual address. The family follows from the parsed type, and
// the whole 16-byte address field is copied for either family.
InterfaceAddress Iface(const char* name, const char* ip, uint32_t index) {
  InterfaceAddress entry;
  entry.name = name;
  entry.index = index;
  IpAddr addr;
  EXPECT_TRUE(SocketTk::IpstrToAddr(ip, &addr)) << ip;
  entry.family = addr.type == IPADDR_IPV4 ? AF_INET : AF_INET6;
  std::memcpy(entry.addr, addr.addr, 16);
  return entry;
}

// Discovery over the engine and the fabric: every IPv4 address is probed by
// binding a socket to it.
TEST_F(RdmaNicProbeTest, DiscoveryFindsTheLinkLayerOfEachAddressThroughTheEngine) {
  const std::vector<InterfaceAddress> host = {
      Iface("eth0", "10.0.0.5", 2),  // carried by the RoCE device
      Iface("eth1", "10.0.0.6", 3),  // carried by no device
      Iface("eth2", "10.0.0.7", 4),  // binding the probe fails
      Iface("eth3", "fd00::9", 5),   // never probed
  };
  fabric_.AddDevicelessAddress(inet_addr("10.0.0.6"));
  // The third bind of the probes is that of 10.0.0.7.
  fabric_.FailCall("BindAddr", 3);
  RdmaNicProbe probe;
  NicPlatform platform;
  platform.list_interfaces = [&](std::vector<InterfaceAddress>& out) {
    out = host;
    return true;
  };
  // The platform holds a plain pointer, so the probe must outlive the discovery.
  platform.rdma = &probe;
  const YAML::Node root = YAML::Load("network:\n  enable_rdma_ips: [10.0.0.5, 10.0.0.6, 10.0.0.7]");
  LogCapture log(Log_INFO);
  NicAddressList list;
  ASSERT_TRUE(NetworkCard::FindAllNics(list, root, false, platform));

  std::vector<std::string> entries;
  for (const NicAddress& nic : list)
    entries.push_back(NetworkCard::NicTypeToStr(nic.type) + " " + nic.ip.ToStr() + " " +
                      std::to_string(nic.protocol.load()));
  EXPECT_EQ(entries, (std::vector<std::string>{"tcp 10.0.0.5 2", "tcp 10.0.0.6 0", "tcp 10.0.0.7 0", "tcp fd00::9 0",
                                               "rdma 10.0.0.5 2"}));
  EXPECT_EQ(log.Find("INFO", "RDMA init info. rdma_device_exist=true").size(), 1u);
  EXPECT_EQ(log.Find("INFO", "name=eth0 ip=10.0.0.5 protocol=roce").size(), 1u);
  EXPECT_EQ(log.Find("INFO", "name=eth1").size(), 0u);
  EXPECT_EQ(log.Find("WARN", "Interface is not RDMA-capable err=RDMASocket unable to bind to port: 0").size(), 1u);
}

TEST_F(RdmaNicProbeTest, AHostWithoutDevicesIsNotProbed) {
  fabric_.devices_exist = false;
  RdmaNicProbe probe;
  EXPECT_FALSE(probe.DevicesExist());
  NicPlatform platform;
  platform.list_interfaces = [&](std::vector<InterfaceAddress>& out) {
    out = {Iface("eth0", "10.0.0.5", 2)};
    return true;
  };
  platform.rdma = &probe;
  LogCapture log(Log_INFO);
  NicAddressList list;
  ASSERT_TRUE(NetworkCard::FindAllNics(list, YAML::Load("network:\n  enable_rdma_ips: [10.0.0.5]"), false, platform));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().protocol.load(), 0u);
  EXPECT_EQ(log.Find("INFO", "RDMA init info. rdma_device_exist=false").size(), 1u);
  // No connection id is left on the fabric after the discovery.
  EXPECT_EQ(fabric_.live().ids, 0);
}

}  // namespace
