// NetworkCard: finding the agent's own network addresses at start-up and the
// operations on local NIC lists that go with it: the preference order of the
// list, RDMA capability marks, the multi-channel decision and the text forms
// written to the log.
//
// The host is reached through NicPlatform: the interface listing and the RDMA
// probe. The defaults are the real interface listing and a probe that reports
// no RDMA devices (the RDMA engine supplies the real probe); tests inject
// fakes.
//
// Threading: static functions without state of their own. Discovery runs once
// on the main thread before module threads exist; the list operations take no
// locks and read `state` and `protocol` as atomics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "net/sock/NicAddress.h"

// One address of one interface as the operating system reports it.
struct InterfaceAddress {
  std::string name;
  bool loopback = false;
  bool up_and_running = true;
  // AF_INET, AF_INET6 or another family (skipped); 0 for an entry without an
  // address (skipped).
  int family = 0;
  uint8_t addr[16] = {};
  // Netmask bytes; `has_mask` false when the entry carries none.
  uint8_t mask[16] = {};
  bool has_mask = false;
  uint32_t index = 0;
};

// What RDMA probing needs of the host.
class RdmaProbe {
 public:
  virtual ~RdmaProbe() = default;
  // Whether the host has any RDMA device.
  virtual bool DevicesExist() = 0;
  // The link layer of the device that carries the IPv4 address of `nic`:
  // 0 none, 1 InfiniBand, 2 Ethernet. Throws SocketException when the probe
  // socket cannot be created or bound.
  virtual uint32_t LinkLayerOf(const NicAddress& nic) = 0;
};

// Reports no devices: the probe of a host without the RDMA engine.
class NoRdmaProbe : public RdmaProbe {
 public:
  bool DevicesExist() override { return false; }
  uint32_t LinkLayerOf(const NicAddress& /*nic*/) override { return 0; }
};

struct NicPlatform {
  // Every address of every interface in the order of the system; false when
  // the listing failed.
  std::function<bool(std::vector<InterfaceAddress>& out)> list_interfaces = SystemListInterfaces;
  RdmaProbe* rdma = nullptr;  // null: NoRdmaProbe

  static bool SystemListInterfaces(std::vector<InterfaceAddress>& out);
};

class NetworkCard {
 public:
  using EnableRdmaIpSet = std::unordered_set<std::string>;

  // Lists the interfaces' addresses into `list`, reads the RDMA enable set
  // from `root` and, when the host has RDMA devices, marks and adds RDMA
  // entries. Answers whether the interfaces could be listed. Throws the YAML
  // library's error for a malformed network section.
  static bool FindAllNics(NicAddressList& list, const YAML::Node& root, bool up_only,
                          const NicPlatform& platform = NicPlatform());
  // One tcp entry per address of every non-loopback IPv4 or IPv6 interface;
  // with `up_only`, interfaces not up and running are skipped (DBG line).
  // False, with `list` untouched, when the listing failed.
  static bool FindAllStandardNics(NicAddressList& list, bool up_only, const NicPlatform& platform = NicPlatform());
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
