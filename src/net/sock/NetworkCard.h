// NetworkCard: the NIC toolkit, a class of static functions without state of
// its own. One class, defined by two libraries so that each layer links only
// what it uses:
// - the list helpers that the sockets and the record encoders need
//   (nic_list_ipv4_only, scope_id_list), defined here in lorm_net_sock;
// - NIC discovery and the operations on local NIC lists that go with it (the
//   preference order, RDMA capability marks, the multi-channel decision, the
//   text forms written to the log), defined in lorm_net_nic
//   (net/nic/NetworkCardDiscovery.cc), which brings yaml-cpp and the host
//   seams of net/nic/NicPlatform.h. Code that calls them links lorm_net_nic;
//   code that passes a NicPlatform or an RdmaProbe includes that header.
//
// Threading: the caller keeps a list alive and unchanged while a function
// works on it. Discovery runs once on the main thread before module threads
// exist; the list operations take no locks and read `state` and `protocol`
// as atomics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "net/sock/NicAddress.h"

namespace YAML {
class Node;
}
struct NicPlatform;
class RdmaProbe;

class NetworkCard {
 public:
  // Copies of the entries that are not IPv6, in order (copies start with an
  // empty unreachable map).
  static NicAddressList nic_list_ipv4_only(const NicAddressList& nics);
  // The `scope` of every IPv6 entry, in order, repeats kept.
  static std::vector<uint32_t> scope_id_list(const NicAddressList& nics);

  using EnableRdmaIpSet = std::unordered_set<std::string>;

  // Lists the addresses of the interfaces `platform` reaches into `list`,
  // reads the RDMA enable set from `root` and, when the host has RDMA
  // devices, marks and adds RDMA entries. Answers whether the interfaces
  // could be listed. Throws the YAML library's error for a malformed network
  // section. The application passes the real host, tests their fakes.
  static bool FindAllNics(NicAddressList& list, const YAML::Node& root, bool up_only, const NicPlatform& platform);
  // One tcp entry per address of every non-loopback IPv4 or IPv6 interface;
  // with `up_only`, interfaces not up and running are skipped (DBG line).
  // False, with `list` untouched, when the listing failed.
  static bool FindAllStandardNics(NicAddressList& list, bool up_only, const NicPlatform& platform);
  // The texts under network / enable_rdma_ips. A document without that
  // section (empty, null, no network map, no list) gives an empty set;
  // element and section shapes that make no sense raise the YAML library's
  // error.
  static void InitEnableRdmaIpSet(const YAML::Node& root, EnableRdmaIpSet& set);
  // Probes every IPv4 entry present at the call: sets `protocol` to the link
  // layer and, for addresses in `set`, appends an rdma copy at the end.
  // True when some rdma entry was added.
  static bool MatchRDMACapability(NicAddressList& list, const EnableRdmaIpSet& set, RdmaProbe& probe);

  // The preference order of the local list: rdma first, then the smaller
  // metric, then the family the preference names, then the larger address.
  struct NicAddrComp {
    bool prefer_ipv6 = false;
    bool operator()(const NicAddress& a, const NicAddress& b) const;
  };

  // True when two IPv4 tcp entries of `local` (then of `sync`, with another
  // address) fall into the same CIDR text of `query_cidr`; "" counts as a
  // CIDR like any other.
  static bool MutiIpInSameCidr(const NicAddressList& local, const NicAddressList* sync,
                               const std::function<std::string(const IpAddr&)>& query_cidr);

  static bool SupportsRDMA(const NicAddressList* list);
  static void SupportedCapabilities(const NicAddressList* list, NicListCapabilities* caps);

  // "tcp", "rdma", "named", else "unknown".
  static std::string NicTypeToStr(NicAddrType type);
  // eth0<ip: 10.0.0.5; metric: 0; scope_id: 2; type: TCP/IPv4>
  static std::string NicAddrToStr(const NicAddress* nic);
  // eth0<10.0.0.5 TCP/IPv4 UP roce>; state and protocol parts on request.
  static std::string NicAddrToStrSimple(const NicAddress* nic, bool with_state, bool with_protocol);
  // INFO "Nics details for {}", then one INFO "addr={}" line per entry.
  static void PrintNicInfo(const NicAddressList& list, const std::string& caption);

  // Equal leading bits of two IPv4 texts, 0..32; texts must be valid.
  static unsigned CountMatchingBits(const std::string& ip1, const std::string& ip2);
  // An IPv4 text as a host-order number; 0 for an invalid text.
  static uint32_t ipToBinary(const std::string& ip);
  static unsigned count_set_bits(uint32_t value);
  static unsigned count_set_bits_v6(const uint8_t addr[16]);
};
