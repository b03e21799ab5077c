// The client statistics answer: the total entry, the rates per second, the
// CIDR, internal-address and zero-client rules, and the mount and NIC
// information taken from the client node store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StatsTestSupport.h"
#include "nodes/AbstractNodeMap.h"
#include "nodes/sync/NodeStoreClients.h"
#include "proto/clientstats.pb.h"
#include "stats/ClientStats.h"

namespace {

// A node list in insertion order.
class ListNodeMap : public AbstractNodeMap {
 public:
  // Duplicates are accepted and the result is always true, so a test can put two nodes with one
  // uuid into the list.
  bool AddNode(NodeRef node) override {
    nodes_.push_back(std::move(node));
    return true;
  }
  bool AddNodeEx(NodeRef node, uint32_t*) override { return AddNode(std::move(node)); }
  NodeRef RefFirstNode() override { return nodes_.empty() ? nullptr : nodes_.front(); }
  // Stepping from node to node ends after the first one; a caller that needs the whole list has to
  // use RefAllNodes().
  NodeRef RefNextNode(const NodeRef&) override { return nullptr; }
  std::vector<NodeRef> RefAllNodes() override { return nodes_; }
  size_t GetSize() override { return nodes_.size(); }

 private:
  std::vector<NodeRef> nodes_;
};

NicAddressList Nics(const std::vector<IpAddr>& ips) {
  NicAddressList nics;
  for (const IpAddr& ip : ips) {
    NicAddress nic;
    nic.ip = ip;
    nics.push_back(nic);
  }
  return nics;
}

// The numeric id doubles as the VPC id and as the suffix of the mount time, so an answer entry can
// be traced to its node: id 5 gives VPC id 5 and mount time "t5".
NodeRef ClientNode(NodeEnv& env, uint32_t id, const std::vector<IpAddr>& ips, const std::string& uuid = "",
                   const std::string& mount = "") {
  auto node = std::make_shared<Node>(env, "client" + std::to_string(id), id, 0, 8000, Nics(ips), nullptr);
  node->node_type = NODETYPE_Client;
  node->SetClientIdentity({id, uuid});
  node->mount_path = mount;
  node->mount_time = "t" + std::to_string(id);
  node->mount_src_path = "/src";
  return node;
}

const IpAddr kC1 = IpAddr::V4(10, 0, 0, 1);
const IpAddr kC2 = IpAddr::V4(10, 0, 0, 2);
// The management node in Fixture owns this address, so a client entry with the same address counts
// as internal.
const IpAddr kServer = IpAddr::V4(10, 9, 0, 1);

// Stores whose server node has kServer, a store of the given clients and a
// published difference list over 10 s.
struct Fixture {
  LoopbackNodeEnv env;
  // Declared before stats, which is given raw pointers to these stores: members are destroyed in
  // reverse order, so the stores outlive it.
  ListNodeMap mgr, clients;
  std::unique_ptr<ClientStats> stats;

  // Turns the wanted differences into two polls. The counters of each list entry are fed as
  // absolute values after a poll of zeros, so the published difference equals the entry itself.
  Fixture(const std::vector<NodeRef>& client_nodes, const ClientStatsDiffList& list) {
    mgr.AddNode(std::make_shared<Node>(env, "mgr1", 1, 0, 8000, Nics({kServer}), nullptr));
    for (const NodeRef& node : client_nodes) clients.AddNode(node);
    stats = std::make_unique<ClientStats>(RequestorSettings{NODETYPE_Meta, 10, false},
                                          StatsNodeStores{&mgr, nullptr, nullptr, &clients});
    // Two cycles: every client at 0, then at its counters.
    std::vector<std::string> addresses, cidrs, uuids;
    // The counter number comes from the first entry and goes into the header for all of them, so
    // every entry of a list must have equally many counters.
    const uint64_t n = list.empty() ? 0 : list[0].counters.size();
    // Eight header elements come before the counters, the first being the number of counters per
    // client. For one client with {30} the second vector is {1, 0, 1, 0, 0, 0, 0, 0, 30}.
    CounterVec first{n, 0, 1, 0, 0, 0, 0, 0};
    CounterVec second = first;
    for (const ClientStatsEntry& e : list) {
      addresses.push_back(e.address);
      cidrs.push_back(e.cidr);
      uuids.push_back(e.uuid);
      first.insert(first.end(), e.counters.size(), 0);
      second.insert(second.end(), e.counters.begin(), e.counters.end());
    }
    for (const CounterVec* v : {&first, &second}) {
      // The previous values must be set aside before new ones are fed, and the difference is taken
      // last. In the second round 30 is thus compared with the 0 of the first.
      stats->CurrentToOld();
      // An empty list still goes through both cycles but feeds no page, which gives the state
      // where nothing is published.
      if (!list.empty()) statstest::Feed(*stats, "1", statstest::Page{*v, addresses, cidrs, uuids});
      stats->CalcStatsDiff();
    }
    // Fixes the divisor of the rates, so the results don't depend on how long the test really
    // took.
    stats->SetElapsedSeconds(10);
  }

  PaskAgent::ClientStatsResponse Answer(bool hide, bool zero, const std::string& cidr = "",
                                        ClientStatsType type = INTEXT) {
    PaskAgent::ClientStatsResponse response;
    stats->AddStatsToGrpc(&response, hide, zero, cidr, type);
    return response;
  }
};

// The result points into the response, which has to outlive it. Entries of clients with a uuid
// have an empty ip and can't be told apart this way.
const PaskAgent::ClientStatsRet* Find(const PaskAgent::ClientStatsResponse& r, const std::string& ip) {
  for (const auto& e : r.value())
    if (e.ip() == ip) return &e;
  return nullptr;
}

std::vector<uint64_t> Rates(const PaskAgent::ClientStatsRet& entry) {
  return {entry.opcounters().begin(), entry.opcounters().end()};
}

// Even with zero entries requested and a client in the store, the answer lacks the total entry as
// well.
TEST(ClientStatsAnswerTest, NothingPublishedGivesNoEntries) {
  LoopbackNodeEnv env;
  Fixture f({ClientNode(env, 5, {kC1})}, {});
  EXPECT_EQ(f.Answer(false, true).value_size(), 0);
}

// The total is summed first and divided afterwards: 19 + 11 = 30 gives 3, whereas adding the
// truncated rates 1 + 1 would give 2. The entry count includes the total, and a client whose
// difference is 0 is left out because zero entries aren't requested.
TEST(ClientStatsAnswerTest, TotalAndClientRatesAreTruncatedPerSecond) {
  LoopbackNodeEnv env;
  struct Case {
    uint64_t first, second;
    std::vector<uint64_t> total;
    int entries;
  };
  // Differences over 10 s: 30 and 0 give 3 and one client; 19 gives 1.
  for (const Case& c : {Case{30, 0, {3}, 2}, Case{19, 0, {1}, 2}, Case{19, 11, {3}, 3}}) {
    SCOPED_TRACE(c.first);
    Fixture f({ClientNode(env, 5, {kC1}), ClientNode(env, 6, {kC2})},
              {{"10.0.0.1", "net", "10.0.0.1", {c.first}}, {"10.0.0.2", "net", "10.0.0.2", {c.second}}});
    auto r = f.Answer(false, false);
    ASSERT_EQ(r.value_size(), c.entries);
    const auto& total = r.value(0);
    EXPECT_EQ(total.ip(), "total");
    EXPECT_TRUE(total.online());
    EXPECT_EQ(Rates(total), c.total);
    EXPECT_EQ(total.vpc_id(), "0");
    EXPECT_EQ(total.cidr(), "");
    EXPECT_EQ(total.client_ips_size(), 0);
    const PaskAgent::ClientStatsRet* client = Find(r, "10.0.0.1");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(Rates(*client), std::vector<uint64_t>{c.first / 10});
    EXPECT_EQ(client->cidr(), "net");
    EXPECT_EQ(client->vpc_id(), "5");
    EXPECT_EQ(client->mount_info().mount_time(), "t5");
  }
}

// The statistics key is the uuid here, and the address list comes from the node's NICs: kC1 is
// given twice but must appear once.
TEST(ClientStatsAnswerTest, ClientWithUuidShowsItsAddressesAndNoIp) {
  LoopbackNodeEnv env;
  Fixture f({ClientNode(env, 5, {kC1, kC2, kC1}, "u-5", "/mnt/a")}, {{"10.0.0.1,10.0.0.2", "net", "u-5", {50}}});
  auto r = f.Answer(false, false);
  ASSERT_EQ(r.value_size(), 2);
  const auto& client = r.value(1);
  EXPECT_EQ(client.ip(), "");
  EXPECT_EQ(client.client_uuid(), "u-5");
  EXPECT_EQ(std::vector<std::string>(client.client_ips().begin(), client.client_ips().end()),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(client.mount_info().mount_path(), "/mnt/a");
}

TEST(ClientStatsAnswerTest, AddressListWithoutUuidUsesTheClientOfAPiece) {
  LoopbackNodeEnv env;
  Fixture f({ClientNode(env, 7, {kC1}, "", "/mnt/b")},
            {{"10.0.0.1,10.0.0.2", "net", "10.0.0.1,10.0.0.2", {20}}, {"10.0.0.3", "net", "u-none", {20}}});
  auto r = f.Answer(false, false);
  // The client the store does not know is not listed.
  ASSERT_EQ(r.value_size(), 2);
  EXPECT_EQ(r.value(1).ip(), "10.0.0.1,10.0.0.2");
  EXPECT_EQ(r.value(1).client_uuid(), "");
  EXPECT_EQ(r.value(1).mount_info().mount_path(), "/mnt/b");
}

TEST(ClientStatsAnswerTest, FiltersSelectTotalsAndClients) {
  LoopbackNodeEnv env;
  const ClientStatsDiffList list{{"10.0.0.1", "net", "10.0.0.1", {30}}, {"10.9.0.1", "net", "10.9.0.1", {10}}};
  struct Case {
    const char* name;
    bool hide;
    std::string cidr;
    ClientStatsType type;
    std::vector<uint64_t> total;
    std::vector<std::string> ips;
  };
  const Case cases[] = {
      {"both kinds", false, "", INTEXT, {4}, {"total", "10.0.0.1", "10.9.0.1"}},
      // The type selects what the total sums, not which clients are listed.
      {"external", false, "", EXT, {3}, {"total", "10.0.0.1", "10.9.0.1"}},
      {"internal", false, "", INT, {1}, {"total", "10.0.0.1", "10.9.0.1"}},
      {"hide internal", true, "", INTEXT, {4}, {"total", "10.0.0.1"}},
      {"unknown cidr", false, "other", INTEXT, {0}, {"total"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({ClientNode(env, 5, {kC1}), ClientNode(env, 6, {kServer})}, list);
    auto r = f.Answer(c.hide, false, c.cidr, c.type);
    std::vector<std::string> ips;
    for (const auto& e : r.value()) ips.push_back(e.ip());
    // The clients follow the published list's order.
    if (ips.size() > 1) std::sort(ips.begin() + 1, ips.end());
    EXPECT_EQ(ips, c.ips);
    ASSERT_GT(r.value_size(), 0);
    EXPECT_EQ(Rates(r.value(0)), c.total);
  }
}

TEST(ClientStatsAnswerTest, ZeroStatsListsQuietAndUnreportedClients) {
  LoopbackNodeEnv env;
  Fixture f({ClientNode(env, 5, {kC1}), ClientNode(env, 6, {kC2}), ClientNode(env, 8, {IpAddr::V4(10, 0, 0, 8)}, "u-8"),
             ClientNode(env, 9, {}), ClientNode(env, 10, {IpAddr::V4(10, 0, 0, 10)}, "u-8")},
            {{"10.0.0.1", "net", "10.0.0.1", {30, 10}}, {"10.0.0.2", "net", "10.0.0.2", {0, 0}}});
  auto quiet = f.Answer(false, false);
  EXPECT_EQ(quiet.value_size(), 2);
  auto r = f.Answer(false, true);
  std::vector<std::string> who;
  // The three fields are joined with bars so that one comparison also shows which are empty: an
  // unreported client has a uuid but neither ip nor CIDR.
  for (const auto& e : r.value()) who.push_back(e.ip() + "|" + e.client_uuid() + "|" + e.cidr());
  // The published clients in the list's order, then the unreported ones.
  if (who.size() == 4) std::sort(who.begin() + 1, who.begin() + 3);
  // The node without a NIC is skipped; the second node of uuid u-8 finds
  // its uuid taken.
  EXPECT_EQ(who, (std::vector<std::string>{"total||", "10.0.0.1||net", "10.0.0.2||net", "|u-8|"}));
  ASSERT_EQ(r.value_size(), 4);
  // An unreported client gets as many zeros as the published clients have counters, two here.
  EXPECT_EQ(Rates(r.value(3)), (std::vector<uint64_t>{0, 0}));
  // VPC id 8 shows that the first node with uuid u-8 supplied the entry, not node 10.
  EXPECT_EQ(r.value(3).vpc_id(), "8");
  EXPECT_EQ(r.value(3).client_ips_size(), 1);
}

// The client store's refresh replaces a client's VPC id and uuid while
// answers read them from the same node: each read sees one refresh's pair,
// whole. Both uuids are long enough to live outside the string and equally
// long, so a copy over a reader's shoulder would show as a mix of the two.
TEST(ClientStatsAnswerTest, RefreshesWhileAnswersReadShowWholeIdentities) {
  LoopbackNodeEnv env;
  const Node::ClientIdentity kFirst{1, std::string(96, 'a')};
  const Node::ClientIdentity kSecond{2, std::string(96, 'b')};
  NodeStoreClients store(false);
  // Each call builds a fresh node with the same id 7, so adding it again refreshes the stored
  // client rather than adding a second one.
  auto arriving = [&](const Node::ClientIdentity& identity) {
    NodeRef node = ClientNode(env, 7, {kC1});
    node->SetClientIdentity(identity);
    return node;
  };
  ASSERT_TRUE(store.AddNode(arriving(kFirst)));

  constexpr int kRefreshes = 2000;
  constexpr int kMostReads = 200000;
  std::atomic<bool> refreshing{true};
  std::thread refresher([&] {
    // The store starts with kFirst and round 0 brings kSecond, so each refresh really changes the
    // identity.
    for (int i = 0; i < kRefreshes; i++) (void)store.AddNodeEx(arriving(i % 2 ? kFirst : kSecond), nullptr);
    refreshing = false;
  });
  int reads = 0;
  int mixed = 0;
  // At least one read takes place even if the refresher finishes first, and the cap ends the loop
  // if the refresher is slow.
  while ((refreshing || reads == 0) && reads < kMostReads) {
    ++reads;
    ClientInfoMap map = ClientStats::GetClientInfoMap(store.RefAllNodes());
    // The map is keyed by uuid, so a torn uuid matches neither key, and a uuid paired with the
    // other refresh's VPC id fails the second comparison.
    const bool whole = map.size() == 1 && ((map.count(kFirst.uuid) && map.at(kFirst.uuid).vpc_id == kFirst.vpc_id) ||
                                           (map.count(kSecond.uuid) && map.at(kSecond.uuid).vpc_id == kSecond.vpc_id));
    if (!whole) ++mixed;
  }
  // The thread uses local variables by reference, so it must be joined before they go out of
  // scope.
  refresher.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

}  // namespace
