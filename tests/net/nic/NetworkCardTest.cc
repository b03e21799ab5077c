/*
 * Tests finding network interfaces, probing them for RDMA, ordering them and printing them,
 * without reading the real host's interfaces. Discovery tests describe a host as InterfaceAddress
 * entries, wrap them with FakeHost into a NicPlatform and pass that to FindAllStandardNics or
 * FindAllNics, with FakeRdmaProbe answering for the link layer. The ordering, CIDR and text tests
 * skip discovery and fill a NicAddressList through AddNic. Results are compared as short texts,
 * field values or captured log lines.
 */
#include "net/sock/NetworkCard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <yaml-cpp/yaml.h>

#include <map>
#include <set>
#include <vector>

#include "common/toolkit/LogCapture.h"
#include "common/toolkit/NamedException.h"
#include "net/nic/NicPlatform.h"
#include "net/sock/SocketTk.h"

namespace {

IpAddr Ip(const char* text) {
  IpAddr ip;
  EXPECT_TRUE(SocketTk::IpstrToAddr(text, &ip)) << text;
  return ip;
}

// The returned reference lets a caller set further fields. TextForms holds three of them while the
// list grows, which relies on elements staying in place, as they do in a linked list.
NicAddress& AddNic(NicAddressList& list, const char* name, const char* ip, NicAddrType type = NICADDRTYPE_STANDARD,
                   int metric = 0) {
  NicAddress& nic = list.emplace_back();
  nic.SetName(name);
  nic.ip = Ip(ip);
  nic.type = type;
  nic.metric = metric;
  return nic;
}

std::vector<std::string> Texts(const NicAddressList& list) {
  std::vector<std::string> out;
  for (const NicAddress& nic : list) out.push_back(NetworkCard::NicTypeToStr(nic.type) + " " + nic.ip.ToStr());
  return out;
}

// The family follows from the address text, and a null mask leaves has_mask unset, which discovery
// turns into prefix length 0.
InterfaceAddress Iface(const char* name, const char* ip, const char* mask, uint32_t index, bool up = true,
                       bool loopback = false) {
  InterfaceAddress entry;
  entry.name = name;
  entry.index = index;
  entry.up_and_running = up;
  entry.loopback = loopback;
  IpAddr addr = Ip(ip);
  entry.family = addr.type == IPADDR_IPV4 ? AF_INET : AF_INET6;
  std::memcpy(entry.addr, addr.addr, 16);
  if (mask) {
    IpAddr m = Ip(mask);
    std::memcpy(entry.mask, m.addr, 16);
    entry.has_mask = true;
  }
  return entry;
}

NicPlatform FakeHost(std::vector<InterfaceAddress> entries, RdmaProbe* probe = nullptr) {
  NicPlatform platform;
  // The lambda keeps its own copy of the entries, so it stays valid after FakeHost returns; the
  // probe is held as a bare pointer and must outlive the platform.
  platform.list_interfaces = [entries](std::vector<InterfaceAddress>& out) {
    out = entries;
    return true;
  };
  platform.rdma = probe;
  return platform;
}

// Link layer by address text; addresses named in `fail` throw as a probe
// socket that cannot be bound does.
class FakeRdmaProbe : public RdmaProbe {
 public:
  bool DevicesExist() override { return true; }
  // An address in neither collection gives 0. The failure set is checked first, so it wins over a
  // listed layer.
  uint32_t LinkLayerOf(const NicAddress& nic) override {
    std::string text = nic.ip.ToStr();
    if (fail.count(text)) throw SocketException("Failed to bind RDMA socket to " + text);
    auto found = layers.find(text);
    return found == layers.end() ? 0 : found->second;
  }
  std::map<std::string, uint32_t> layers;
  std::set<std::string> fail;
};

}  // namespace

TEST(NetworkCardTest, StandardNicsSkipLoopbackAndKeepOneEntryPerAddress) {
  std::vector<InterfaceAddress> host = {
      Iface("lo", "127.0.0.1", "255.0.0.0", 1, true, true),
      Iface("eth0", "10.0.0.5", "255.255.255.0", 2),
      Iface("eth0", "fd00::5", "ffff:ffff:ffff:ffff::", 2),
      Iface("eth1", "10.1.0.7", nullptr, 3, false),
  };
  // An entry left without an address; it must not show up in either case below.
  InterfaceAddress no_addr;
  no_addr.name = "tun0";
  host.push_back(no_addr);

  struct Case {
    bool up_only;
    std::vector<std::string> names;
    std::vector<unsigned> prefixes;
  };
  // eth1 has no mask, hence prefix 0, and is down, so asking for running interfaces drops it and
  // leaves 24 and 64 for eth0's two addresses.
  for (const Case& c : {Case{false, {"eth0", "eth0", "eth1"}, {24, 64, 0}}, Case{true, {"eth0", "eth0"}, {24, 64}}}) {
    LogCapture log(Log_DBG);
    NicAddressList list;
    ASSERT_TRUE(NetworkCard::FindAllStandardNics(list, c.up_only, FakeHost(host)));
    std::vector<std::string> names;
    std::vector<unsigned> prefixes;
    for (const NicAddress& nic : list) {
      names.push_back(nic.name);
      prefixes.push_back(nic.prefix_len);
      EXPECT_EQ(nic.type, NICADDRTYPE_STANDARD);
    }
    EXPECT_EQ(names, c.names) << "up_only=" << c.up_only;
    EXPECT_EQ(prefixes, c.prefixes);
    EXPECT_EQ(list.front().scope, 2u);
    EXPECT_EQ(!log.Find("DBG", "eth1 has down").empty(), c.up_only);
  }
}

TEST(NetworkCardTest, FailedListingLeavesListUntouched) {
  NicPlatform platform;
  platform.list_interfaces = [](std::vector<InterfaceAddress>&) { return false; };
  NicAddressList list;
  AddNic(list, "keep", "10.0.0.1");
  EXPECT_FALSE(NetworkCard::FindAllStandardNics(list, false, platform));
  EXPECT_EQ(list.size(), 1u);
}

// The sockets' list helpers and discovery are one class declared once: this
// file includes the sockets' header and discovery's, and the list that
// discovery built is what the helpers read.
TEST(NetworkCardTest, DiscoveredListFeedsTheSocketsListHelpers) {
  NicAddressList list;
  ASSERT_TRUE(NetworkCard::FindAllStandardNics(list, false,
                                               FakeHost({Iface("eth0", "10.0.0.5", "255.255.255.0", 2),
                                                         Iface("eth0", "fd00::5", nullptr, 2),
                                                         Iface("eth1", "fd00::7", nullptr, 3)})));
  EXPECT_EQ(NetworkCard::scope_id_list(list), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(Texts(NetworkCard::nic_list_ipv4_only(list)), (std::vector<std::string>{"tcp 10.0.0.5"}));
}

TEST(NetworkCardTest, EnableRdmaIpSetByDocumentShape) {
  struct Case {
    const char* yaml;
    std::set<std::string> want;
    bool throws;
  };
  const Case cases[] = {
      {"", {}, false},
      {"other: 1", {}, false},
      {"- a\n- b", {}, false},
      {"network:", {}, false},
      {"network:\n  other: 1", {}, false},
      {"network:\n  enable_rdma_ips: 10.0.0.1", {}, false},
      {"network:\n  - x", {}, false},
      {"network:\n  enable_rdma_ips: [10.0.0.1, 10.0.0.05, ~]", {"10.0.0.1", "10.0.0.05", "null"}, false},
      {"network:\n  enable_rdma_ips: {a: 1}", {}, true},
      {"network:\n  enable_rdma_ips: [[1]]", {}, true},
      {"network: word", {}, true},
      {"word", {}, true},
  };
  for (const Case& c : cases) {
    NetworkCard::EnableRdmaIpSet set;
    // Parsing stays outside EXPECT_THROW, so the exception must come from reading the node, not
    // from malformed text.
    YAML::Node root = YAML::Load(c.yaml);
    if (c.throws) {
      EXPECT_THROW(NetworkCard::InitEnableRdmaIpSet(root, set), YAML::Exception) << c.yaml;
      continue;
    }
    ASSERT_NO_THROW(NetworkCard::InitEnableRdmaIpSet(root, set)) << c.yaml;
    EXPECT_EQ(std::set<std::string>(set.begin(), set.end()), c.want) << c.yaml;
  }
}

TEST(NetworkCardTest, RdmaProbingMarksLinkLayerAndAddsEnabledAddresses) {
  LogCapture log(Log_INFO);
  FakeRdmaProbe probe;
  probe.layers = {{"10.0.0.5", 2}, {"10.0.0.6", 1}, {"10.0.0.7", 2}};
  probe.fail = {"10.0.0.8"};
  std::vector<InterfaceAddress> host = {
      Iface("eth0", "10.0.0.5", "255.255.255.0", 2), Iface("ib0", "10.0.0.6", "255.255.255.0", 3),
      Iface("eth2", "10.0.0.7", "255.255.255.0", 4), Iface("eth3", "10.0.0.8", "255.255.255.0", 5),
      Iface("eth4", "fd00::9", nullptr, 6),
  };
  // 10.0.0.07 is not the dotted text of 10.0.0.7: no rdma entry for it.
  YAML::Node root = YAML::Load("network:\n  enable_rdma_ips: [10.0.0.5, 10.0.0.6, 10.0.0.07, 10.0.0.8]");
  NicAddressList list;
  ASSERT_TRUE(NetworkCard::FindAllNics(list, root, false, FakeHost(host, &probe)));
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"tcp 10.0.0.5", "tcp 10.0.0.6", "tcp 10.0.0.7", "tcp 10.0.0.8",
                                                   "tcp fd00::9", "rdma 10.0.0.5", "rdma 10.0.0.6"}));
  std::vector<uint32_t> protocols;
  for (const NicAddress& nic : list) protocols.push_back(nic.protocol.load());
  EXPECT_EQ(protocols, (std::vector<uint32_t>{2, 1, 2, 0, 0, 2, 1}));
  EXPECT_EQ(log.Find("WARN", "Interface is not RDMA-capable err=Failed to bind RDMA socket to 10.0.0.8").size(), 1u);
  EXPECT_EQ(log.Find("INFO", "name=eth0 ip=10.0.0.5 protocol=roce").size(), 1u);
  EXPECT_EQ(log.Find("INFO", "RDMA init info. rdma_device_exist=true").size(), 1u);
  EXPECT_TRUE(NetworkCard::SupportsRDMA(&list));
}

TEST(NetworkCardTest, MalformedNetworkSectionFailsEvenWithoutDevices) {
  NicAddressList list;
  // The host has no interfaces and no probe, so the throw shows that the section is read
  // regardless.
  EXPECT_THROW(NetworkCard::FindAllNics(list, YAML::Load("network: word"), false, FakeHost({})), YAML::Exception);
}

TEST(NetworkCardTest, PreferenceOrder) {
  struct Case {
    bool prefer_ipv6;
    std::vector<std::tuple<const char*, NicAddrType, int>> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {false,
       {{"10.0.0.1", NICADDRTYPE_STANDARD, 0}, {"10.0.0.2", NICADDRTYPE_STANDARD, 0}, {"10.0.0.1", NICADDRTYPE_RDMA, 0}},
       {"rdma 10.0.0.1", "tcp 10.0.0.2", "tcp 10.0.0.1"}},
      {false,
       {{"10.0.0.9", NICADDRTYPE_STANDARD, 1}, {"10.0.0.1", NICADDRTYPE_STANDARD, 0}},
       {"tcp 10.0.0.1", "tcp 10.0.0.9"}},
      // Compared as numbers, not bytes: 10.0.1.0 is larger than 10.0.0.255.
      {false,
       {{"10.0.0.255", NICADDRTYPE_STANDARD, 0}, {"10.0.1.0", NICADDRTYPE_STANDARD, 0}},
       {"tcp 10.0.1.0", "tcp 10.0.0.255"}},
      {false, {{"fd00::1", NICADDRTYPE_STANDARD, 0}, {"10.0.0.1", NICADDRTYPE_STANDARD, 0}}, {"tcp 10.0.0.1", "tcp fd00::1"}},
      {true, {{"10.0.0.1", NICADDRTYPE_STANDARD, 0}, {"fd00::1", NICADDRTYPE_STANDARD, 0}}, {"tcp fd00::1", "tcp 10.0.0.1"}},
      {false, {{"fd00::1", NICADDRTYPE_STANDARD, 0}, {"fd00::2", NICADDRTYPE_STANDARD, 0}}, {"tcp fd00::2", "tcp fd00::1"}},
  };
  for (const Case& c : cases) {
    NicAddressList list;
    // Every entry is named n, so the name cannot influence the order.
    for (const auto& [ip, type, metric] : c.in) AddNic(list, "n", ip, type, metric);
    list.sort(NetworkCard::NicAddrComp{c.prefer_ipv6});
    EXPECT_EQ(Texts(list), c.want);
  }
}

TEST(NetworkCardTest, MultipleAddressesInOneCidr) {
  auto by_prefix = [](const IpAddr& ip) { return ip.ToStr().rfind("10.0.", 0) == 0 ? "net0" : ""; };
  struct Case {
    std::vector<std::pair<const char*, NicAddrType>> local;
    bool want;
  };
  // Two addresses of one type and family with the same CIDR name give true. An IPv4 and an IPv6
  // address outside every CIDR are kept apart, and one address present as both standard and RDMA
  // does not count as two.
  const Case cases[] = {
      {{{"10.0.0.1", NICADDRTYPE_STANDARD}, {"10.0.0.2", NICADDRTYPE_STANDARD}}, true},
      {{{"10.0.0.1", NICADDRTYPE_STANDARD}, {"10.1.0.2", NICADDRTYPE_STANDARD}}, false},
      // Outside every CIDR counts as one CIDR too.
      {{{"10.1.0.1", NICADDRTYPE_STANDARD}, {"10.2.0.2", NICADDRTYPE_STANDARD}}, true},
      {{{"10.1.0.1", NICADDRTYPE_STANDARD}, {"fd00::2", NICADDRTYPE_STANDARD}}, false},
      {{{"10.0.0.1", NICADDRTYPE_STANDARD}, {"10.0.0.1", NICADDRTYPE_RDMA}}, false},
  };
  for (const Case& c : cases) {
    NicAddressList list;
    for (const auto& [ip, type] : c.local) AddNic(list, "n", ip, type);
    EXPECT_EQ(NetworkCard::MutiIpInSameCidr(list, nullptr, by_prefix), c.want) << c.local[0].first;
  }
  NicAddressList local, sync;
  AddNic(local, "a", "10.0.0.1");
  AddNic(sync, "b", "10.0.0.1");
  EXPECT_FALSE(NetworkCard::MutiIpInSameCidr(local, &sync, by_prefix));
  AddNic(sync, "c", "10.0.0.3");
  EXPECT_TRUE(NetworkCard::MutiIpInSameCidr(local, &sync, by_prefix));
}

TEST(NetworkCardTest, TextForms) {
  NicAddressList list;
  NicAddress& v4 = AddNic(list, "eth0", "10.0.0.5");
  v4.scope = 2;
  NicAddress& v6 = AddNic(list, "eth1", "fd00::1");
  NicAddress& rdma = AddNic(list, "ib0", "10.0.0.6", NICADDRTYPE_RDMA, 3);
  // Protocol 1 prints as ib and state 1 as DOWN; v4, which leaves both at their defaults, prints
  // eth and UP.
  rdma.protocol = 1;
  rdma.state = 1;
  EXPECT_EQ(NetworkCard::NicAddrToStr(&v4), "eth0<ip: 10.0.0.5; metric: 0; scope_id: 2; type: TCP/IPv4>");
  EXPECT_EQ(NetworkCard::NicAddrToStr(&v6), "eth1<ip: fd00::1; metric: 0; scope_id: -1; type: TCP/IPv6>");
  EXPECT_EQ(NetworkCard::NicAddrToStr(&rdma), "ib0<ip: 10.0.0.6; metric: 3; scope_id: -1; type: rdma>");
  EXPECT_EQ(NetworkCard::NicAddrToStrSimple(&v4, true, true), "eth0<10.0.0.5 TCP/IPv4 UP eth>");
  EXPECT_EQ(NetworkCard::NicAddrToStrSimple(&rdma, true, true), "ib0<10.0.0.6 rdma DOWN ib>");
  EXPECT_EQ(NetworkCard::NicAddrToStrSimple(&v6, false, false), "eth1<fd00::1 TCP/IPv6>");
  EXPECT_EQ(NetworkCard::NicTypeToStr(static_cast<NicAddrType>(9)), "unknown");

  LogCapture log(Log_INFO);
  NetworkCard::PrintNicInfo(list, "conn pool");
  EXPECT_EQ(log.Find("INFO", "Nics details for conn pool").size(), 1u);
  EXPECT_EQ(log.Find("INFO", "addr=").size(), 3u);
}

TEST(NetworkCardTest, BitOperations) {
  // The first two octets agree, which makes 16 bits, and 128 sets the top bit of the third, so
  // counting stops there.
  EXPECT_EQ(NetworkCard::CountMatchingBits("10.1.0.0", "10.1.128.0"), 16u);
  EXPECT_EQ(NetworkCard::CountMatchingBits("10.1.0.0", "10.1.0.0"), 32u);
  EXPECT_EQ(NetworkCard::ipToBinary("10.0.0.1"), 0x0A000001u);
  EXPECT_EQ(NetworkCard::count_set_bits(0xFFFFFF00u), 24u);
  // Four groups of ffff at 16 bits each make 64.
  EXPECT_EQ(NetworkCard::count_set_bits_v6(Ip("ffff:ffff:ffff:ffff::").addr), 64u);
}
