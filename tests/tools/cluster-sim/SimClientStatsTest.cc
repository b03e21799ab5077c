// The stand-in's client-statistics pages: which server a request reaches,
// the paging by continuation, and clients that share address and CIDR.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cluster-sim/SimClusterState.h"
#include "net/messages/stats/ClientStatsMsgs.h"

namespace {

using sim::SimRole;

struct PageSeen {
  std::vector<std::string> uuids;
  uint64_t n = 0;
  uint64_t more = 0;
  size_t values = 0;
  // The counters of the page's clients, in order.
  std::vector<uint64_t> counters;
};

PageSeen Ask(const sim::SimClusterState& state, SimRole role, uint16_t port, std::string ip = "",
             std::string cidr = "") {
  sim::SimRequest req;
  req.role = role;
  req.local_port = port;
  auto msg = std::make_unique<GetClientStatsMsg>();
  msg->resume_ip = std::move(ip);
  msg->resume_cidr = std::move(cidr);
  req.msg = std::move(msg);
  auto resp = state.ClientStats(req);
  auto* page = dynamic_cast<GetClientStatsRespMsg*>(resp.get());
  EXPECT_TRUE(page);
  if (!page) return {};
  const std::vector<uint64_t>& v = page->stats.Get();
  EXPECT_GE(v.size(), 8u);
  if (v.size() < 8) return {};
  EXPECT_EQ(v[2], 1u) << "layout version";
  EXPECT_EQ(page->ips.Get().size(), page->uuids.Get().size());
  EXPECT_EQ(page->cidrs.Get().size(), page->uuids.Get().size());
  return PageSeen{page->uuids.Get(), v[0], v[1], v.size(), std::vector<uint64_t>(v.begin() + 8, v.end())};
}

TEST(SimClientStatsTest, PagesOfTheServerOnThePort) {
  sim::SimClusterState state;
  sim::SimClusterDesc desc;
  desc.nodes = {{1, 5, "mds5", 7001, ""}, {1, 6, "mds6", 7002, ""}, {2, 5, "oss5", 7003, ""}};
  desc.client_stats_page = 2;
  desc.client_stats = {
      {1, 5, "10.0.0.2", "c1", "u2b", {1, 1}}, {1, 5, "10.0.0.1", "c1", "u1", {1}},
      {1, 5, "10.0.0.2", "c1", "u2a", {1, 1}}, {1, 5, "10.0.0.3", "c1", "u3", {1, 1}},
      {1, 6, "10.0.0.9", "c1", "u9", {6}},     {2, 5, "10.0.0.8", "c1", "u8", {8, 8, 8}},
  };
  state.Set(desc);

  // Two clients a page, but the two sharing address and CIDR stay together.
  PageSeen first = Ask(state, SimRole::kMds, 7001);
  EXPECT_EQ(first.uuids, (std::vector<std::string>{"u1", "u2a", "u2b"}));
  EXPECT_EQ(first.n, 2u);
  EXPECT_EQ(first.values, 8u + 3 * 2) << "shorter counters are padded to the server's longest";
  EXPECT_EQ(first.more, 1u);
  PageSeen second = Ask(state, SimRole::kMds, 7001, "10.0.0.2", "c1");
  EXPECT_EQ(second.uuids, std::vector<std::string>{"u3"});
  EXPECT_EQ(second.more, 0u);

  EXPECT_EQ(Ask(state, SimRole::kMds, 7002).uuids, std::vector<std::string>{"u9"});
  EXPECT_EQ(Ask(state, SimRole::kOss, 7003).uuids, std::vector<std::string>{"u8"}) << "storage node 5 is another";
  for (auto [role, port] : {std::pair{SimRole::kMds, uint16_t{7999}}, std::pair{SimRole::kMgr, uint16_t{7001}}}) {
    PageSeen none = Ask(state, role, port);
    EXPECT_TRUE(none.uuids.empty());
    EXPECT_EQ(none.more, 0u);
  }
}

// A client with a step is further on at every poll of its server; the
// pages that continue a listing belong to the poll that started it, and
// the polls of one server leave another's clients alone.
TEST(SimClientStatsTest, CountersGrowByTheirStepAtEveryPoll) {
  sim::SimClusterState state;
  sim::SimClusterDesc desc;
  desc.nodes = {{1, 5, "mds5", 7001, ""}, {1, 6, "mds6", 7002, ""}};
  desc.client_stats_page = 1;
  desc.client_stats = {
      {1, 5, "10.0.0.1", "", "u1", {100, 10, 1}, {30, 0}},
      {1, 5, "10.0.0.2", "", "u2", {5, 5, 5}, {}},
      {1, 6, "10.0.0.9", "", "u9", {50}, {1}},
  };
  state.Set(desc);

  EXPECT_EQ(Ask(state, SimRole::kMds, 7001).counters, (std::vector<uint64_t>{100, 10, 1}));
  EXPECT_EQ(Ask(state, SimRole::kMds, 7001).counters, (std::vector<uint64_t>{130, 10, 1}));
  EXPECT_EQ(Ask(state, SimRole::kMds, 7001, "10.0.0.1").counters, (std::vector<uint64_t>{5, 5, 5}))
      << "a client without a step stays";
  EXPECT_EQ(Ask(state, SimRole::kMds, 7001).counters, (std::vector<uint64_t>{160, 10, 1}));
  EXPECT_EQ(Ask(state, SimRole::kMds, 7002).counters, std::vector<uint64_t>{50}) << "the other server's first poll";
}

}  // namespace
