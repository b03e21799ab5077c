// Measures one statistics pass (10 servers, N clients, 64 counters each:
// the pages taken in and the difference published) and the answer built
// from it (ClientStats::AddStatsToGrpc) at 1 and 8 concurrent callers, for
// 1 000 and 10 000 clients in the same run, so that the growth from the
// smaller to the larger cluster shows in one report.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/NodeStoreClients.h"
#include "proto/clientstats.pb.h"
#include "stats/ClientStats.h"
#include "support/LoopbackNodeEnv.h"

namespace {

constexpr int kServers = 10;
constexpr uint64_t kCounters = 64;

struct Pass {
  std::vector<std::string> addresses, cidrs, uuids;
  std::vector<CounterVec> pages;  // one per server

  explicit Pass(int clients) {
    for (int c = 0; c < clients; ++c) {
      addresses.push_back("10." + std::to_string(c / 65536) + "." + std::to_string(c / 256 % 256) + "." +
                          std::to_string(c % 256));
      cidrs.push_back("net");
      uuids.push_back("uuid-" + std::to_string(c));
    }
    for (int s = 0; s < kServers; ++s) {
      CounterVec v{kCounters, 0, 1, 0, 0, 0, 0, 0};
      for (int c = 0; c < clients; ++c)
        for (uint64_t k = 0; k < kCounters; ++k) v.push_back(uint64_t(c) * 3 + k + s);
      pages.push_back(std::move(v));
    }
  }

  void Feed(ClientStats& stats, uint64_t grow) const {
    stats.CurrentToOld();
    for (int s = 0; s < kServers; ++s) {
      CounterVec v = pages[s];
      for (size_t i = ClientStats::kFirstRecordPos; i < v.size(); ++i) v[i] += grow;
      stats.ParseNodeToClientStats(std::to_string(s + 1), v, addresses, cidrs, uuids);
      stats.SetFirstPage();
    }
    stats.CalcStatsDiff();
  }
};

// The stores and a store with two passes published, per client count.
struct Cluster {
  LoopbackNodeEnv env_;
  NodeStoreServers mgr{NODETYPE_Mgmt, env_};
  NodeStoreClients clients{false};
  std::unique_ptr<ClientStats> stats;

  explicit Cluster(int count) : pass(count) {
    for (int c = 0; c < count; ++c) {
      auto node = std::make_shared<Node>(env_, "c" + std::to_string(c), c + 1, 0, 0, NicAddressList{}, nullptr);
      node->node_type = NODETYPE_Client;
      node->SetClientIdentity({0, pass.uuids[c]});
      clients.AddNode(node);
    }
    stats = std::make_unique<ClientStats>(RequestorSettings{NODETYPE_Meta, 10, false},
                                          StatsNodeStores{&mgr, nullptr, nullptr, &clients});
    pass.Feed(*stats, 0);
    pass.Feed(*stats, 10);
    stats->SetElapsedSeconds(10);
  }
  Pass pass;
};

Cluster& ClusterOf(int count) {
  static Cluster small(1000);
  static Cluster large(10000);
  return count == 1000 ? small : large;
}

void BM_Pass(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Cluster& cluster = ClusterOf(count);
  ClientStats stats(RequestorSettings{NODETYPE_Meta, 10, false});
  uint64_t grow = 0;
  for (auto _ : state) cluster.pass.Feed(stats, grow++);
}
BENCHMARK(BM_Pass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AddStatsToGrpc(benchmark::State& state) {
  Cluster& cluster = ClusterOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    PaskAgent::ClientStatsResponse response;
    cluster.stats->AddStatsToGrpc(&response, false, false, "", INTEXT);
    benchmark::DoNotOptimize(response.value_size());
  }
}
BENCHMARK(BM_AddStatsToGrpc)->Arg(1000)->Arg(10000)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
