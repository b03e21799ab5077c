// Helpers of the application tests: a host made of temporary files and fake
// interfaces, argument vectors, and an application run to its end.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/App.h"
#include "net/udp/UDPServer.h"
#include "common/config/ConfigTestSupport.h"
#include "net/sock/SocketTk.h"
#include "support/TempDir.h"

// One fake interface address.
inline InterfaceAddress FakeIface(const char* name, const char* ip, uint32_t index, bool loopback = false) {
  InterfaceAddress entry;
  entry.name = name;
  entry.index = index;
  entry.loopback = loopback;
  IpAddr addr;
  SocketTk::IpstrToAddr(ip, &addr);
  entry.family = addr.type == IPADDR_IPV4 ? AF_INET : AF_INET6;
  std::memcpy(entry.addr, addr.addr, 16);
  return entry;
}

// A host of temporary files: the core pattern file, the network-plane file
// and the log file live in one directory; the interfaces are fakes.
class FakeHost {
 public:
  FakeHost() {
    core_pattern_ = dir_.Write("core_pattern", "core");
    planes_ = dir_.Write("net_plane.yaml", "net_configs:\n  - net_name: net0\n    cidr:\n      ipv4: 10.1.0.0/16\n");
  }

  AppPlatform Platform() const {
    AppPlatform platform;
    platform.sys.core_pattern_file = core_pattern_;
    platform.sys.set_core_limit = [](const rlimit&) { return 0; };
    auto ifaces = interfaces;
    platform.nic.list_interfaces = [ifaces](std::vector<InterfaceAddress>& out) {
      out = ifaces;
      return true;
    };
    platform.rlimit.get = [](rlimit* out) {
      out->rlim_cur = out->rlim_max = 100000000;
      return 0;
    };
    platform.rlimit.set = [](const rlimit&) { return 0; };
    // The API on a free loopback port (with http_port=0).
    platform.api_bind_address = "127.0.0.1";
    // The S3 event receiver on a free loopback port (with websrv_port=0);
    // no real alarm may end the test process.
    platform.websrv.bind_address = "::1";
    platform.websrv.tick.alarm = [](unsigned) {};
    // The fake NICs cannot be bound: one socket on an ephemeral port.
    platform.make_udp_server = [](NetFilter* filter, const NicAddressList& nics, AckCache* acks, unsigned short,
                                  const UdpServerEnv& env) {
      UdpServerEnv single = env;
      single.enable_multi_channel = false;
      return std::make_unique<UDPServer>(filter, nics, acks, 0, single);
    };
    return platform;
  }

  // The arguments of a start-up that succeeds, then `extra` (later ones win).
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"cluster_addr=127.0.0.1", "local_ip=10.1.2.3", "log_file=" + LogPath(),
                                     "cidr_priority_file=" + planes_, "conn_subnet_filter_file=",
                                     "nr_workers=2", "nr_sub_workers=1", "websrv_nr_workers=1",
                                     "http_port=0", "websrv_port=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string LogPath() const { return dir_.File("agent.log"); }
  std::string Log() const { return ReadWholeFile(LogPath()); }
  const TempDir& Dir() const { return dir_; }
  std::string CorePatternPath() const { return core_pattern_; }
  void SetPlanes(const std::string& yaml) { planes_ = dir_.Write("net_plane.yaml", yaml); }

  std::vector<InterfaceAddress> interfaces = {FakeIface("lo", "127.0.0.1", 1, true),
                                              FakeIface("eth0", "10.1.2.3", 2)};

 private:
  TempDir dir_;
  std::string core_pattern_;
  std::string planes_;
};
