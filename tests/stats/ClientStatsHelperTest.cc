// The client-statistics poll against the stand-in cluster: requests and
// their continuation, paging across pages, servers summed into one store,
// failing nodes skipped with the next node starting afresh, both answer
// forms, and the legacy vector read on its own.
#include "stats/ClientStatsHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StatsTestSupport.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/stats/ClientStatsMsgs.h"
#include "nodes/NodeStoreServers.h"

namespace {

using namespace std::chrono_literals;
using sim::ClusterSim;
using sim::SimClientStats;
using sim::SimRequest;
using sim::SimRole;
using statstest::ServerNode;

const RequestorSettings kSettings{NODETYPE_Meta, 10, false};

// The continuation each request of `cluster` named, in order.
std::vector<std::pair<std::string, std::string>> Continuations(const ClusterSim& cluster) {
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& req : cluster.Requests(GetClientStatsMsg::kType)) {
    const auto* msg = req->As<GetClientStatsMsg>();
    // A request of another message type is recorded as "?", so it fails the comparison instead of
    // causing a null access.
    seen.emplace_back(msg ? msg->resume_ip : "?", msg ? msg->resume_cidr : "?");
  }
  return seen;
}

// A missing client yields an empty vector, which differs from any expected counters, so the check
// fails with a readable message.
CounterVec At(const PerClientStats& map, const ClientKey& key) {
  auto it = map.find(key);
  return it == map.end() ? CounterVec{} : it->second;
}

// Two metadata servers, each a stand-in of its own port, answering from one
// shared description.
class ClientStatsPollTest : public testing::Test {
 protected:
  ClientStatsPollTest() {
    for (auto& server : servers_) {
      server = std::make_unique<ClusterSim>();
      state_.Install(*server);
    }
    // The ports are known only after Listen, so the description that names them is built
    // afterwards.
    ports_[0] = servers_[0]->Listen(SimRole::kMds);
    ports_[1] = servers_[1]->Listen(SimRole::kMds);
    sim::SimClusterDesc desc;
    desc.nodes = {{1, 1, "mds1", ports_[0], ""}, {1, 2, "mds2", ports_[1], ""}};
    // With two clients per page, the three clients of server 1 need a second request, while the
    // two of server 2 fit into one page.
    desc.client_stats_page = 2;
    // Server 1: three clients, two pages. Server 2 shares one client.
    desc.client_stats = {
        {1, 1, "10.0.0.3", "c1", "u3", {3, 30}},
        {1, 1, "10.0.0.1", "c1", "u1", {1, 10}},
        {1, 1, "10.0.0.2", "c2", "u2", {2, 20}},
        {1, 2, "10.0.0.1", "c1", "u1", {100, 1000}},
        {1, 2, "10.0.0.9", "c1", "u9", {9, 90}},
    };
    state_.Set(desc);
  }

  void AddNodes(std::vector<std::pair<uint32_t, uint16_t>> nodes) {
    for (const auto& [id, port] : nodes) ASSERT_TRUE(store_.AddNode(ServerNode(node_env_, NODETYPE_Meta, id, port)));
  }

  LoopbackNodeEnv node_env_;
  sim::SimClusterState state_;
  std::unique_ptr<ClusterSim> servers_[2];
  uint16_t ports_[2] = {};
  NodeStoreServers store_{NODETYPE_Meta, node_env_};
  ClientStats stats_{kSettings};
};

TEST_F(ClientStatsPollTest, EveryServerPageByPage) {
  AddNodes({{1, ports_[0]}, {2, ports_[1]}});
  ClientStatsHelper::getStatsFromNodes(&store_, &stats_);

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Continuations(*servers_[0]), (Pairs{{"", ""}, {"10.0.0.2", "c2"}}))
      << "the second page continues after the last client of the first";
  EXPECT_EQ(Continuations(*servers_[1]), (Pairs{{"", ""}}));
  auto first = servers_[0]->Requests(GetClientStatsMsg::kType).front()->msg.get();
  EXPECT_EQ(first->feature_flags, GetClientStatsMsg::kWithResumeCidr | GetClientStatsMsg::kWithUuids);
  EXPECT_EQ(first->user_id, 0xFFFFFFFFu);

  EXPECT_EQ(At(stats_.current_per_client(), {"10.0.0.1", "c1", "u1"}), (CounterVec{101, 1010}));
  EXPECT_EQ(At(stats_.current_per_client(), {"10.0.0.3", "c1", "u3"}), (CounterVec{3, 30}));
  EXPECT_EQ(stats_.current_per_client().size(), 4u);
  // The per-node maps are keyed by the node id as text and keep each server's own values beside
  // the sum.
  ASSERT_EQ(stats_.current_per_node().size(), 2u);
  EXPECT_EQ(stats_.current_per_node().at("1").size(), 3u);
  EXPECT_EQ(At(stats_.current_per_node().at("2"), {"10.0.0.1", "c1", "u1"}), (CounterVec{100, 1000}));
  // The poll has to end in the first-page state, or the next one would begin with a leftover
  // continuation.
  EXPECT_TRUE(stats_.first_page());
}

TEST_F(ClientStatsPollTest, FailingNodesAreSkippedAndTheNextStartsAfresh) {
  LogCapture log;
  // Node 1 fails on its second page; node 2 has nothing listening.
  std::atomic<int> asked{0};
  // Replaces the handler of the first server alone: its first request gets the normal answer, and
  // any later one throws.
  servers_[0]->SetHandler(GetClientStatsMsg::kType, [&](const SimRequest& req) {
    if (++asked > 1) throw std::runtime_error("page lost");
    return state_.ClientStats(req);
  });
  uint16_t closed = 0;
  {
    // The simulator is destroyed at the end of this block, which leaves a port number on which it
    // no longer listens.
    ClusterSim gone;
    closed = gone.Listen(SimRole::kMds);
  }
  AddNodes({{1, ports_[0]}, {2, closed}, {3, ports_[1]}});
  sim::SimClusterDesc desc = state_.Get();
  // The second server now plays node 3, so both its node entry and its client entries must change
  // their id from 2 to 3.
  desc.nodes.back().id = 3;
  // Node 3 reports another N: it is taken only as a first page of its own.
  for (SimClientStats& c : desc.client_stats) {
    if (c.node_id != 2) continue;
    c.node_id = 3;
    // Repeating the last counter makes three per client where node 1 has two: {9, 90} becomes {9,
    // 90, 90}.
    c.counters.push_back(c.counters.back());
  }
  state_.Set(desc);

  ClientStatsHelper::getStatsFromNodes(&store_, &stats_);

  // An assertion, because front() on an empty list would be undefined if node 3 had never been
  // asked.
  ASSERT_EQ(Continuations(*servers_[1]).size(), 1u);
  EXPECT_EQ(Continuations(*servers_[1]).front(), (std::pair<std::string, std::string>{"", ""}))
      << "a node after a failed page with more pending names no continuation";
  ASSERT_TRUE(stats_.current_per_node().count("3"));
  EXPECT_EQ(At(stats_.current_per_node().at("3"), {"10.0.0.9", "c1", "u9"}), (CounterVec{9, 90, 90}));
  EXPECT_EQ(stats_.current_per_node().at("1").size(), 2u) << "what the first page brought stays";
  // Each failure is logged once with each of three prefixes. "from=" and "from node=" are
  // different texts, so neither search also finds the other's line.
  for (const char* node : {"mds.mds1.1", "mds.mds2.2"}) {
    EXPECT_EQ(log.Find("WARN", std::string("Failed to rpc with node=") + node).size(), 1u) << node;
    EXPECT_EQ(log.Find("WARN", std::string("Failed to get stats from=") + node).size(), 1u) << node;
    EXPECT_EQ(log.Find("WARN", std::string("Failed to get stats from node=") + node).size(), 1u) << node;
  }
  EXPECT_TRUE(log.Find("WARN", "mds.mds3.3").empty());
}

// The second request brings the client already received, so the helper gives up after two requests
// and reports failure. Without this stop, a server that always announces more would keep the poll
// going forever.
TEST_F(ClientStatsPollTest, ServerRepeatingItsPageIsLeftAfterNoProgress) {
  // Always the same page, always announcing more.
  servers_[0]->SetHandler(GetClientStatsMsg::kType, [](const SimRequest&) {
    auto resp = std::make_unique<GetClientStatsRespMsg>();
    resp->feature_flags = 0x7;
    Rec(resp->stats) = {1, 1, 1, 0, 0, 0, 0, 0, 5};
    Rec(resp->ips) = {"10.0.0.1"};
    Rec(resp->cidrs) = {"c1"};
    Rec(resp->uuids) = {"u1"};
    return resp;
  });
  AddNodes({{1, ports_[0]}});
  ASSERT_TRUE(store_.RefFirstNode());
  EXPECT_FALSE(ClientStatsHelper::doClientStats(*store_.RefFirstNode(), &stats_));
  EXPECT_EQ(servers_[0]->Requests(GetClientStatsMsg::kType).size(), 2u);
  EXPECT_TRUE(stats_.first_page());
}

// flags is what the answer carries, not what the request asked for; cidrs and uuids are the
// expected sizes of the returned lists.
struct FormCase {
  const char* name;
  uint16_t flags;
  CounterVec answer;
  std::vector<std::string> addresses;
  size_t cidrs;
  size_t uuids;
  CounterVec counters;
};

// The answer carries all three lists each time, so the flags alone decide which are used: 0x1 the
// addresses, 0x3 also the CIDRs, 0x7 also the uuids. With 0x0 the addresses come out of the
// counter vector instead, and the "a" in the list is ignored.
TEST_F(ClientStatsPollTest, AnswerFormsTable) {
  const FormCase cases[] = {
      {"key lists", 0x7, {1, 0, 1, 0, 0, 0, 0, 0, 4}, {"a"}, 1, 1, {1, 0, 1, 0, 0, 0, 0, 0, 4}},
      {"addresses only", 0x1, {1, 0, 1, 0, 0, 0, 0, 0, 4}, {"a"}, 0, 0, {1, 0, 1, 0, 0, 0, 0, 0, 4}},
      {"addresses and CIDRs", 0x3, {1, 0, 1, 0, 0, 0, 0, 0, 4}, {"a"}, 1, 0, {1, 0, 1, 0, 0, 0, 0, 0, 4}},
      {"legacy", 0x0,
       {1, 0, 1, 0, 0, 0, 0, 0, 0x0100000A, 4, 0x0200000A, 5},
       {"10.0.0.1", "10.0.0.2"}, 0, 0,
       {1, 0, 1, 0, 0, 0, 0, 0, 4, 5}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    servers_[0]->SetHandler(GetClientStatsMsg::kType, [&c](const SimRequest&) {
      auto resp = std::make_unique<GetClientStatsRespMsg>();
      resp->feature_flags = c.flags;
      Rec(resp->stats) = c.answer;
      Rec(resp->ips) = {"a"};
      Rec(resp->cidrs) = {"c"};
      Rec(resp->uuids) = {"u"};
      return resp;
    });
    auto node = ServerNode(node_env_, NODETYPE_Meta, 1, ports_[0]);
    CounterVec counters;
    // Starts with an old entry to show that the call replaces the list rather than appending to
    // it.
    std::vector<std::string> addresses{"stale"};
    std::vector<std::string> cidrs;
    std::vector<std::string> uuids;
    ASSERT_TRUE(ClientStatsHelper::getIOVec(*node, "", "", true, &counters, &addresses, &cidrs, &uuids));
    EXPECT_EQ(counters, c.counters);
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(cidrs.size(), c.cidrs);
    EXPECT_EQ(uuids.size(), c.uuids);
  }
  // The last case was answered with flags 0x0, yet its request still carries 0x7: the request form
  // doesn't depend on the answer.
  auto last = servers_[0]->Requests(GetClientStatsMsg::kType).back()->msg.get();
  EXPECT_EQ(last->feature_flags, 0x7) << "the request flag asks for the key lists";
}

struct LegacyCase {
  const char* name;
  CounterVec in;
  CounterVec out;
  std::vector<std::string> addresses;
};

// After the eight header elements, a legacy record is one address followed by n counters, so n = 2
// gives records of three elements. The address's lowest byte is its first part: 0x0100000A reads
// as 10.0.0.1. Reading moves the addresses out and closes the gaps, while an incomplete record
// stays in place. With n = UINT64_MAX, n + 1 would wrap to 0, so that count must not be used as a
// record length.
TEST(ClientStatsHelperTest, LegacyVectorTable) {
  const CounterVec head{2, 0, 1, 0, 0, 0, 0, 0};
  // Puts the records behind a header that announces two counters per client.
  auto with = [&](CounterVec tail) {
    CounterVec v = head;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const LegacyCase cases[] = {
      {"empty", {}, {}, {}},
      {"header only", head, head, {}},
      {"n + 8 elements: no record", with({0x0100000A, 7}), with({0x0100000A, 7}), {}},
      {"three clients",
       with({0x0100000A, 1, 2, 0x0200000A, 3, 4, 0xFFFEFDFC, 5, 6}),
       with({1, 2, 3, 4, 5, 6}),
       {"10.0.0.1", "10.0.0.2", "252.253.254.255"}},
      {"only the low 32 bits hold the address", with({0xAB0100000A, 1, 2}), with({1, 2}), {"10.0.0.1"}},
      {"a partial record at the end stays", with({0x0100000A, 1, 2, 0x0200000A, 3}), with({1, 2, 0x0200000A, 3}),
       {"10.0.0.1"}},
      {"a huge count reads no record", {UINT64_MAX, 0, 1, 0, 0, 0, 0, 0, 1, 2}, {UINT64_MAX, 0, 1, 0, 0, 0, 0, 0, 1, 2},
       {}},
      {"no counters per client", {0, 0, 1, 0, 0, 0, 0, 0, 0x0100000A, 0x0200000A}, {0, 0, 1, 0, 0, 0, 0, 0},
       {"10.0.0.1", "10.0.0.2"}},
  };
  for (const LegacyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy because the function changes the vector in place and the case is const.
    CounterVec v = c.in;
    std::vector<std::string> addresses;
    ClientStatsHelper::ReadLegacyVector(&v, &addresses);
    EXPECT_EQ(v, c.out);
    EXPECT_EQ(addresses, c.addresses);
  }
}

}  // namespace
