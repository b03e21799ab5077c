// NicPlatform: where NIC discovery (NetworkCard, net/sock/NetworkCard.h)
// reaches the host -- the interface listing and the RDMA probe -- so that
// discovery tests on a plain host with fakes. The defaults are the real
// interface listing and a probe that reports no RDMA devices (the RDMA
// engine supplies the real probe, net/rdma/RdmaNicProbe.h).
//
// Threading: the records are filled before discovery runs and only read by
// it; SystemListInterfaces keeps no state and may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
