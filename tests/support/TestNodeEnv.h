// TestNodeEnv: the base of the tests' node environments. It has no network
// tables: no filters (every address admitted, none kept to TCP) and no
// network planes (every address in the unnamed plane, id -1). A fake derives
// from it and overrides what its case needs.
#pragma once

#include <string>

#include "nodes/NodeEnv.h"

class TestNodeEnv : public NodeEnv {
 public:
  const NetFilter* net_filter() const override { return nullptr; }
  const NetFilter* tcp_filter() const override { return nullptr; }
  std::string QueryCidrByIp(const IpAddr& /*addr*/) const override { return ""; }
  int CidrToId(const std::string& /*cidr*/) const override { return -1; }
};
