/*
 * Checks how a node id is derived from the local address, and how a whitelist file filters and
 * orders a NIC list. The whitelist test builds its input from address strings and turns the result
 * back into strings to compare.
 */
#include "app/LocalNodeInfo.h"

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "common/toolkit/NamedException.h"
#include "net/sock/SocketTk.h"
#include "support/TempDir.h"

namespace {

// Names count up from eth0 in argument order, which the last log check relies on; metrics are left
// untouched.
NicAddressList Nics(std::initializer_list<const char*> ips) {
  NicAddressList list;
  int n = 0;
  for (const char* ip : ips) {
    NicAddress& nic = list.emplace_back();
    nic.SetName("eth" + std::to_string(n++));
    SocketTk::IpstrToAddr(ip, &nic.ip);
  }
  return list;
}

// Joins address and metric, so one vector comparison covers membership, order and metric.
std::vector<std::string> Ips(const NicAddressList& list) {
  std::vector<std::string> out;
  for (const NicAddress& nic : list) out.push_back(nic.ip.ToStr() + "/" + std::to_string(nic.metric));
  return out;
}

}  // namespace

TEST(LocalNodeInfoTest, NodeIdFromLocalAddress) {
  struct Case {
    const char* ip;
    uint16_t configured;
    int want;  // -1: refused
  };
  const Case cases[] = {
      {"10.1.2.3", 0, 513},        // 2 * 255 + 3, not 2 * 256 + 3
      {"10.1.0.0", 0, 0},          // the caller refuses 0
      {"192.168.255.255", 0, 65280},
      {"fd00::1", 77, 77},
      {"fd00::1", 0, 0},
      {"", 5, -1},
      {"word", 5, -1},
      {"10.1.2", 5, -1},
  };
  for (const Case& c : cases) {
    if (c.want < 0) {
      try {
        (void)LocalNodeIdFromIp(c.ip, c.configured);
        ADD_FAILURE() << "accepted " << c.ip;
      } catch (const InvalidConfigException& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Invalid local_ip=") + c.ip);
      }
      continue;
    }
    EXPECT_EQ(LocalNodeIdFromIp(c.ip, c.configured), c.want) << c.ip;
  }
}

TEST(LocalNodeInfoTest, WhitelistFiltersAndOrders) {
  TempDir dir;
  struct Case {
    const char* file;  // nullptr: no file
    std::vector<std::string> want;
    size_t disabled;
  };
  // The input order is .5, .1, .9. Without a usable whitelist entry nothing is dropped, metrics
  // stay 0 and the higher address comes first; a valid entry that matches no NIC empties the list.
  const Case cases[] = {
      {nullptr, {"10.0.0.9/0", "10.0.0.5/0", "10.0.0.1/0"}, 0},
      {"# only comments\nnot-an-address\n", {"10.0.0.9/0", "10.0.0.5/0", "10.0.0.1/0"}, 0},
      // The whitelist position becomes the metric, which orders the list.
      {"10.0.0.1\n10.0.0.9\n", {"10.0.0.1/0", "10.0.0.9/1"}, 1},
      {"10.9.9.9\n", {}, 3},
  };
  for (const Case& c : cases) {
    LogCapture log(Log_INFO);
    std::string path = c.file ? dir.Write("whitelist", c.file) : dir.File("missing");
    NicAddressList nics = Nics({"10.0.0.5", "10.0.0.1", "10.0.0.9"});
    FilterAndSort(nics, ReadIpWhitelist(path), false);
    EXPECT_EQ(Ips(nics), c.want) << (c.file ? c.file : "no file");
    EXPECT_EQ(log.Find("INFO", "is disabled by ip whitelist").size(), c.disabled);
  }
  LogCapture log(Log_INFO);
  NicAddressList nics = Nics({"10.0.0.5"});
  FilterAndSort(nics, ReadIpWhitelist(dir.Write("whitelist", "10.9.9.9\n")), false);
  EXPECT_EQ(log.Find("INFO", "Nic(name=eth0 type=tcp ip=10.0.0.5) is disabled by ip whitelist").size(), 1u);
}
