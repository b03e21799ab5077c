// The deletion pipeline against the stand-in: every recycled entry of a bin
// under a prefix deleted by N = 1, 4 and 16 workers while the stand-in
// holds each deletion (1204) for a delay d. A worker has one deletion in
// flight at a time, so the bound is N / RTT, the RTT of one delayed
// deletion measured in the same run; the table at the end sets each rate
// against it, next to the aim of 0.85, with the peak resident memory of
// the process. In the same run RecycleCompare is timed against
// std::string::compare on keys of 64 to 256 bytes (aim: at most 2x).
//
//   lorm_recycle_bench [--entries=N] [--delay_ms=D] [benchmark flags]
//
// --entries (default 100000) sets the entries of the deletion runs; with
// 1000000 the peak resident memory shows that the bounded queue, not the
// bin's size, sets the pipeline's memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/ProcessFigures.h"
#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/rpc/RPC.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/SyncTestSupport.h"
#include "recycle/DeletingControl.h"
#include "recycle/RecycleOps.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRateAim = 0.85;
constexpr double kCompareAim = 2.0;

int g_entries = 100000;
int g_delay_ms = 1;

class NoMaster : public MasterMgrSource {
 public:
  std::shared_ptr<Node> RefMasterMgr(int) override { return master; }
  std::shared_ptr<Node> master;
};

// The stand-in with one metadata server holding the bin's entries, and the
// agent's view of it.
struct Cluster {
  Cluster() {
    state.Install(cluster);
    masters.master = synctest::MgrNode(cluster.Listen(sim::SimRole::kMgr));
    const uint16_t port = cluster.ListenAsServer(sim::SimRole::kMds, 1);
    desc.nodes.push_back(synctest::Desc(1, 1, "mds1", port));
    auto node = std::make_shared<Node>("mds1", 1, 0, port, synctest::Loopback(), nullptr);
    node->node_type = NODETYPE_Meta;
    (void)meta.AddNode(node);
    (void)meta.SetRootNodeID(1, false, false);
    recycle::Recycle bin;
    bin.id = 1;
    bin.path = "/bin";
    desc.recycle_bins.push_back(bin);
    state.Set(desc);
    cluster.SetFault(recycle::RecycleDeleteFileMsg::kType, sim::SimFault::Delay(g_delay_ms));
  }
  ~Cluster() { cluster.Stop(); }

  void Fill(int count) {
    for (int i = 0; i < count; ++i) {
      sim::SimRecycledEntry e;
      e.bin = 1;
      e.node = 1;
      char key[32];
      snprintf(key, sizeof(key), "f%08d", i);
      e.key = key;
      e.kv.eid = key;
      e.kv.path = std::string("/bin/") + key;
      e.kv.owner_mds_id = 1;
      state.recycle().AddEntry(e);
    }
  }

  ClusterMap Map() {
    ClusterMap map;
    map.app = &masters;
    map.meta_nodes = &meta;
    return map;
  }

  synctest::LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimClusterDesc desc;
  NodeStoreServers meta{NODETYPE_Meta};
  NoMaster masters;
};

Cluster& TheCluster() {
  static Cluster* cluster = new Cluster();
  return *cluster;
}

std::map<int, double> g_rates;
double g_rtt_s = 0;
double g_peak_bytes = 0;
double g_compare_ratio = 0;

// One delayed deletion's round trip, averaged over a few hundred.
void BM_DeleteRoundTrip(benchmark::State& state) {
  Cluster& c = TheCluster();
  recycle::RecycleOps ops{recycle::RecycleOps::Context{c.Map(), nullptr, nullptr, {}, &RpcClock::Real()}};
  int64_t done = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // Entries are gone: each answer is DontExist after the delay, which
    // costs the same round trip.
    benchmark::DoNotOptimize(ops.DeleteFileByEid(1, "none", 1));
    ++done;
  }
  g_rtt_s = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(done);
  state.counters["rtt_ms"] = g_rtt_s * 1000;
}
BENCHMARK(BM_DeleteRoundTrip)->Iterations(200)->UseRealTime();

void BM_DeleteByPrefix(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  Cluster& c = TheCluster();
  double rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.Fill(g_entries);
    recycle::RecycleOps ops{recycle::RecycleOps::Context{c.Map(), nullptr, nullptr, {}, &RpcClock::Real()}};
    ops.prefix = "/bin/";
    recycle::Recycle bin = c.state.recycle().Bins().at(1);
    recycle::RecycleTask task;
    task.recycle_id = 1;
    task.target_path = "/bin/";
    (void)ResetPeakResident();
    state.ResumeTiming();
    const auto start = Clock::now();
    {
      recycle::deleting::Control control(&ops, &bin, workers, &task);
      control.Start();
      control.Join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rate = static_cast<double>(task.succeed) / seconds;
    g_peak_bytes = std::max(g_peak_bytes, PeakResidentBytes());
    if (task.succeed != static_cast<uint64_t>(g_entries)) state.SkipWithError("not every entry was deleted");
  }
  g_rates[workers] = rate;
  state.counters["files_per_s"] = rate;
}
BENCHMARK(BM_DeleteByPrefix)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Keys of 64 to 256 bytes with a long common prefix, as paths in one
// directory have.
std::vector<std::string> Keys() {
  std::mt19937 gen(7);
  std::vector<std::string> keys;
  for (int i = 0; i < 4096; ++i) {
    std::string key = "/bin/projects/some/deep/dir/";
    const size_t len = 64 + gen() % 193;
    while (key.size() < len) key.push_back(static_cast<char>('a' + gen() % 26));
    keys.push_back(key);
  }
  return keys;
}

template <typename Less>
double TimeCompares(const std::vector<std::string>& keys, Less less, int rounds) {
  const auto start = Clock::now();
  size_t n = 0;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i + 1 < keys.size(); ++i) n += less(keys[i], keys[i + 1]);
  }
  benchmark::DoNotOptimize(n);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_KeyCompare(benchmark::State& state) {
  const std::vector<std::string> keys = Keys();
  recycle::RecycleCompare recycle_less;
  auto plain_less = [](const std::string& a, const std::string& b) { return a.compare(b) < 0; };
  double recycle_s = 0, plain_s = 0;
  for (auto _ : state) {
    recycle_s += TimeCompares(keys, recycle_less, 200);
    plain_s += TimeCompares(keys, plain_less, 200);
  }
  g_compare_ratio = recycle_s / plain_s;
  state.counters["ratio"] = g_compare_ratio;
}
BENCHMARK(BM_KeyCompare)->Iterations(5)->UseRealTime();

void PrintTable() {
  std::printf("\nrtt of one delayed deletion: %.3f ms (delay %d ms), entries %d\n", g_rtt_s * 1000, g_delay_ms,
              g_entries);
  std::printf("%8s %14s %14s %8s %6s\n", "workers", "files/s", "bound N/RTT", "ratio", "aim");
  for (const auto& [workers, rate] : g_rates) {
    const double bound = g_rtt_s > 0 ? workers / g_rtt_s : 0;
    std::printf("%8d %14.0f %14.0f %8.2f %6.2f\n", workers, rate, bound, bound > 0 ? rate / bound : 0, kRateAim);
  }
  std::printf("peak resident memory: %.1f MiB\n", g_peak_bytes / (1024.0 * 1024.0));
  std::printf("RecycleCompare / std::string::compare: %.2f (aim at most %.2f)\n", g_compare_ratio, kCompareAim);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--entries=", 10) == 0) {
      g_entries = std::atoi(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--delay_ms=", 11) == 0) {
      g_delay_ms = std::atoi(argv[i] + 11);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
