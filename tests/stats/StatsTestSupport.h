// Helpers of the client-statistics tests: answer pages built from a list of
// clients, and server nodes on loopback ports of the stand-in cluster (over
// the test's node environment).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/Node.h"
#include "nodes/sync/SyncTestSupport.h"
#include "stats/ClientStats.h"

namespace statstest {

struct Client {
  std::string address;
  std::string cidr;
  std::string uuid;
  CounterVec counters;
};

// One page as a server sends it: the header, then each client's counters.
struct Page {
  CounterVec v;
  std::vector<std::string> addresses;
  std::vector<std::string> cidrs;
  std::vector<std::string> uuids;
};

inline Page MakePage(uint64_t n, const std::vector<Client>& clients, uint64_t more = 0, uint64_t version = 1) {
  Page page;
  page.v = {n, more, version, 0, 0, 0, 0, 0};
  for (const Client& c : clients) {
    page.v.insert(page.v.end(), c.counters.begin(), c.counters.end());
    page.addresses.push_back(c.address);
    page.cidrs.push_back(c.cidr);
    page.uuids.push_back(c.uuid);
  }
  return page;
}

// Takes `page` as a server's whole answer: the first page of that server.
inline bool Feed(ClientStats& stats, const std::string& node, const Page& page) {
  bool ok = stats.ParseNodeToClientStats(node, page.v, page.addresses, page.cidrs, page.uuids);
  stats.SetFirstPage();
  return ok;
}

using synctest::Loopback;

inline std::shared_ptr<Node> ServerNode(NodeEnv& env, NodeType type, uint32_t id, uint16_t port) {
  auto node = std::make_shared<Node>(env, std::string(type == NODETYPE_Meta ? "mds" : "oss") + std::to_string(id), id,
                                     0, port, Loopback(), nullptr);
  node->node_type = type;
  return node;
}

}  // namespace statstest
