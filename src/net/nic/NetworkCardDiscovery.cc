/*
 * Turns the host's interface listing into the agent's NIC list, extends it with RDMA entries, and
 * compares, checks and prints such entries. FindAllNics drives discovery: standard entries come
 * first, because the RDMA step probes what is already in the list, then the enable set is read
 * from the YAML document, and MatchRDMACapability brings the two together. The steps hand on their
 * results through the caller's list, while the ordering, CIDR and text functions only read the
 * entries they are given.
 */
#include "net/sock/NetworkCard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <bit>
#include <cstring>
#include <map>

#include <yaml-cpp/yaml.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "net/nic/NicPlatform.h"

namespace network_card_discovery {
namespace {

bool IsIpv6(const NicAddress& nic) { return nic.ip.type == IPADDR_IPV6; }

// The 16 bytes of an IPv6 address compared as one big-endian number.
int CompareV6(const IpAddr& a, const IpAddr& b) { return std::memcmp(a.addr, b.addr, 16); }

std::string TcpTypePart(const NicAddress* nic) {
  switch (nic->ip.type) {
    case IPADDR_IPV4:
      return "TCP/IPv4";
    case IPADDR_IPV6:
      return "TCP/IPv6";
  }
  return "TCP/Unknown";
}

std::string TypePart(const NicAddress* nic) {
  if (nic->type == NICADDRTYPE_STANDARD) return TcpTypePart(nic);
  return NetworkCard::NicTypeToStr(nic->type);
}

NoRdmaProbe no_rdma_probe;

}  // namespace
}  // namespace network_card_discovery

bool NetworkCard::FindAllNics(NicAddressList& list, const YAML::Node& root, bool up_only, const NicPlatform& platform) {
  // A failed listing does not stop the call: the YAML section is still read, and can still throw,
  // before the failure is returned.
  bool listed = FindAllStandardNics(list, up_only, platform);
  RdmaProbe& probe = platform.rdma ? *platform.rdma : network_card_discovery::no_rdma_probe;
  bool devices = probe.DevicesExist();
  // Read even without devices, so that a malformed document fails everywhere
  // alike.
  EnableRdmaIpSet set;
  InitEnableRdmaIpSet(root, set);
  LOG(GENERAL, INFO, "RDMA init info. rdma_device_exist={}", devices);
  if (devices) (void)MatchRDMACapability(list, set, probe);
  return listed;
}

bool NetworkCard::FindAllStandardNics(NicAddressList& list, bool up_only, const NicPlatform& platform) {
  // Entries are gathered in a local vector first, so a failed listing leaves `list` as it was; on
  // success new entries are appended behind those already there.
  std::vector<InterfaceAddress> entries;
  if (!platform.list_interfaces(entries)) return false;
  for (const InterfaceAddress& entry : entries) {
    if (entry.family == 0 || entry.loopback) continue;
    // Tested ahead of the family, so a down interface is logged even for an address family that is
    // skipped below.
    if (up_only && !entry.up_and_running) {
      LOG(GENERAL, DBG, "{} has down", entry.name);
      continue;
    }
    if (entry.family != AF_INET && entry.family != AF_INET6) continue;
    NicAddress& nic = list.emplace_back();
    unsigned len = entry.family == AF_INET ? 4 : 16;
    nic.ip = entry.family == AF_INET ? IpAddr::V4(entry.addr[0], entry.addr[1], entry.addr[2], entry.addr[3])
                                     : IpAddr::V6(entry.addr);
    nic.SetName(entry.name);
    nic.scope = entry.index;
    unsigned bits = 0;
    if (entry.has_mask)
      for (unsigned i = 0; i < len; i++) bits += static_cast<unsigned>(std::popcount(entry.mask[i]));
    nic.prefix_len = static_cast<uint8_t>(bits);
    nic.type = NICADDRTYPE_STANDARD;
    clock_gettime(CLOCK_REALTIME, &nic.state_time);
  }
  return true;
}

void NetworkCard::InitEnableRdmaIpSet(const YAML::Node& root, EnableRdmaIpSet& set) {
  // Without a network section there is nothing to enable; a host without
  // RDMA needs no such section at all.
  if (!root.IsMap()) {
    // A plain scalar as the whole document is an error, while an empty document or a top-level
    // list leaves the set unchanged.
    if (root.IsScalar()) throw YAML::BadSubscript(root.Mark(), "network");
    return;
  }
  const YAML::Node network = root["network"];
  if (!network.IsDefined() || network.IsNull() || network.IsSequence()) return;
  if (network.IsScalar()) throw YAML::BadSubscript(network.Mark(), "enable_rdma_ips");
  const YAML::Node ips = network["enable_rdma_ips"];
  if (!ips.IsDefined() || ips.IsNull() || ips.IsScalar()) return;
  if (ips.IsMap()) throw YAML::InvalidNode("enable_rdma_ips");
  // A null element is stored as the text "null"; a nested list or map makes the conversion throw.
  for (const YAML::Node& element : ips) set.insert(element.IsNull() ? std::string("null") : element.as<std::string>());
}

bool NetworkCard::MatchRDMACapability(NicAddressList& list, const EnableRdmaIpSet& set, RdmaProbe& probe) {
  // Copies wait in their own list until the loop ends. Appended to `list` directly, each would be
  // reached by the loop, probed and copied again without end.
  NicAddressList added;
  for (NicAddress& nic : list) {
    if (nic.ip.type != IPADDR_IPV4) continue;
    // Caught per entry, so one address that cannot be probed does not keep the rest from being
    // tried.
    try {
      uint32_t layer = probe.LinkLayerOf(nic);
      if (layer == 0) continue;
      nic.protocol = layer;
      std::string text = nic.ip.ToStr();
      LOG(GENERAL, INFO, "name={} ip={} protocol={}", nic.name, text, layer == 1 ? "ib" : "roce");
      // The set holds texts, so an address matches only when written exactly as ToStr prints it.
      // The standard entry stays in the list beside its rdma copy.
      if (set.count(text)) {
        NicAddress& copy = added.emplace_back(nic);
        copy.type = NICADDRTYPE_RDMA;
      }
    } catch (const SocketException& e) {
      LOG(GENERAL, WARN, "Interface is not RDMA-capable err={}", e.what());
    }
  }
  // Read before the splice, which empties `added`.
  bool any = !added.empty();
  list.splice(list.end(), added);
  return any;
}

bool NetworkCard::NicAddrComp::operator()(const NicAddress& a, const NicAddress& b) const {
  bool a_rdma = a.type == NICADDRTYPE_RDMA;
  bool b_rdma = b.type == NICADDRTYPE_RDMA;
  if (a_rdma != b_rdma) return a_rdma;
  if (a.metric != b.metric) return a.metric < b.metric;
  bool a_v6 = network_card_discovery::IsIpv6(a);
  bool b_v6 = network_card_discovery::IsIpv6(b);
  // Exactly one side is IPv6 here, so b_v6 means that `a` is the one to put first when IPv6 is not
  // preferred.
  if (a_v6 != b_v6) return prefer_ipv6 ? a_v6 : b_v6;
  if (!a_v6) return ntohl(a.ip.InAddr()) > ntohl(b.ip.InAddr());
  return network_card_discovery::CompareV6(a.ip, b.ip) > 0;
}

bool NetworkCard::MutiIpInSameCidr(const NicAddressList& local, const NicAddressList* sync,
                                   const std::function<std::string(const IpAddr&)>& query_cidr) {
  // Maps each CIDR text to the address last seen in it.
  std::map<std::string, std::string> seen;
  for (const NicAddress& nic : local) {
    if (nic.ip.type != IPADDR_IPV4 || nic.type != NICADDRTYPE_STANDARD) continue;
    std::string cidr = query_cidr(nic.ip);
    // Addresses are not compared within the local list: a second entry in the same CIDR is enough,
    // even with an equal address.
    if (seen.count(cidr)) return true;
    seen.emplace(cidr, nic.ip.ToStr());
  }
  if (!sync) return false;
  for (const NicAddress& nic : *sync) {
    if (nic.ip.type != IPADDR_IPV4 || nic.type != NICADDRTYPE_STANDARD) continue;
    std::string cidr = query_cidr(nic.ip);
    std::string text = nic.ip.ToStr();
    auto found = seen.find(cidr);
    if (found != seen.end() && found->second != text) return true;
    // Recording sync entries too lets two of them conflict in a CIDR that no local entry uses.
    seen.insert_or_assign(cidr, text);
  }
  return false;
}

// `list` must not be null, here and in SupportedCapabilities.
bool NetworkCard::SupportsRDMA(const NicAddressList* list) {
  for (const NicAddress& nic : *list)
    if (nic.type == NICADDRTYPE_RDMA) return true;
  return false;
}

void NetworkCard::SupportedCapabilities(const NicAddressList* list, NicListCapabilities* caps) {
  caps->rdma = SupportsRDMA(list);
}

std::string NetworkCard::NicTypeToStr(NicAddrType type) {
  // TypeToStr is a member of NicAddress, so a throwaway entry carries the type to it.
  NicAddress probe;
  probe.type = type;
  return probe.TypeToStr();
}

std::string NetworkCard::NicAddrToStr(const NicAddress* nic) {
  return std::string(nic->name) + "<ip: " + nic->ip.ToStr() + "; metric: " + std::to_string(nic->metric) +
         "; scope_id: " + std::to_string(static_cast<int32_t>(nic->scope)) +
         "; type: " + network_card_discovery::TypePart(nic) + ">";
}

std::string NetworkCard::NicAddrToStrSimple(const NicAddress* nic, bool with_state, bool with_protocol) {
  std::string text = std::string(nic->name) + "<" + nic->ip.ToStr() + " " + network_card_discovery::TypePart(nic);
  // Any state other than 0 prints as DOWN.
  if (with_state) text += nic->state.load() == 0 ? " UP" : " DOWN";
  if (with_protocol) {
    uint32_t protocol = nic->protocol.load();
    text += " ";
    text += protocol == 0 ? "eth" : protocol == 1 ? "ib" : protocol == 2 ? "roce" : std::to_string(protocol);
  }
  return text + ">";
}

void NetworkCard::PrintNicInfo(const NicAddressList& list, const std::string& caption) {
  LOG(GENERAL, INFO, "Nics details for {}", caption);
  for (const NicAddress& nic : list) LOG(GENERAL, INFO, "addr={}", NicAddrToStr(&nic));
}

uint32_t NetworkCard::ipToBinary(const std::string& ip) {
  in_addr addr{};
  if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) return 0;
  return ntohl(addr.s_addr);
}

unsigned NetworkCard::CountMatchingBits(const std::string& ip1, const std::string& ip2) {
  uint32_t diff = ipToBinary(ip1) ^ ipToBinary(ip2);
  return static_cast<unsigned>(std::countl_zero(diff));
}

unsigned NetworkCard::count_set_bits(uint32_t value) { return static_cast<unsigned>(std::popcount(value)); }

// For a contiguous netmask the sum is the prefix length: eight 0xff bytes followed by zeros give
// 64.
unsigned NetworkCard::count_set_bits_v6(const uint8_t addr[16]) {
  unsigned bits = 0;
  for (int i = 0; i < 16; i++) bits += static_cast<unsigned>(std::popcount(addr[i]));
  return bits;
}
