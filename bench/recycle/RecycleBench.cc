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
// --entries (default 100000) sets the entries of the deletion runs. A last
// run deletes --memory_entries (default 1000000) with 16 workers and no
// delay; its peak growth of the resident memory over what the process held
// when it started is set against what those entries take in the stand-in:
// the bounded queue, not the bin's size, sets the pipeline's memory. The
// stand-in's record of requests is emptied while a deletion run goes, so
// that it does not count as the agent's.
//
// Every server connection pool allows 16 connections here: the pool's
// limit (nr_conn_socks_pernode, 6 by default) caps the exchanges in flight
// to one server, and with it a pipeline of more workers than that against
// one metadata server.
//
// One page of a bin's recycled files (RecycleOps::ListFiles, the work of
// ListFilesInRecycle) is timed over 1, 4 and 16 metadata servers that each
// answer after a delay of their own, the slowest 5 ms; the pages go out at
// once, so a page's p50 is set against the round trip of one listing at the
// slowest server measured in the same run (aim: at most 1.2x).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Thread.h"
#include "common/threading/Worker.h"
#include "common/toolkit/StringTk.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "net/rpc/RPC.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/SyncTestSupport.h"
#include "recycle/DeletingControl.h"
#include "recycle/RecycleOps.h"
#include "support/LatencyFigures.h"
#include "support/ProcessFigures.h"

namespace recycle_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRateAim = 0.85;
constexpr double kCompareAim = 2.0;
// The most a deletion run may grow the resident memory, as a share of what
// its entries take in the stand-in: the bounded queue holds at most 100 000
// entries however large the bin, so a bin of a million keeps the pipeline
// far below the bin's own size.
constexpr double kMemoryAim = 0.2;

int g_entries = 100000;
int g_memory_entries = 1000000;
int g_delay_ms = 1;
constexpr int kMostWorkers = 16;

// Loopback connections, as many to one server as the most workers.
class BenchNodeEnv : public LoopbackNodeEnv {
 public:
  PoolSettings Settings() const override {
    PoolSettings settings;
    settings.nr_conn_socks_pernode = kMostWorkers;
    return settings;
  }
};

// The resident memory now (VmRSS), in bytes; 0 when unknown.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024;
  return 0;
}

// Empties the stand-in's record of requests every 100 ms while a deletion
// run goes: a million recorded deletions would otherwise outweigh the
// pipeline whose memory is measured.
class RecordTrimmer : public Thread {
 public:
  explicit RecordTrimmer(sim::ClusterSim& cluster) : Thread("bench_trim"), cluster_(cluster) {}

 protected:
  void Run() override {
    while (!WaitForTerminate(std::chrono::milliseconds(100))) cluster_.ClearRecords();
    cluster_.ClearRecords();
  }

 private:
  sim::ClusterSim& cluster_;
};

class NoMaster : public MasterMgrSource {
 public:
  std::shared_ptr<Node> RefMasterMgrWithin(int) override { return master; }
  std::shared_ptr<Node> master;
};

// The stand-in with one metadata server holding the bin's entries, and the
// agent's view of it.
struct Cluster {
  Cluster() {
    state.Install(cluster);
    masters.master = synctest::MgrNode(env, cluster.Listen(sim::SimRole::kMgr));
    const uint16_t port = cluster.ListenAsServer(sim::SimRole::kMds, 1);
    desc.nodes.push_back(synctest::Desc(1, 1, "mds1", port));
    auto node = std::make_shared<Node>(env, "mds1", 1, 0, port, synctest::Loopback(), nullptr);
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

  BenchNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimClusterDesc desc;
  NodeStoreServers meta{NODETYPE_Meta, env};
  NoMaster masters;
};

Cluster& TheCluster() {
  static Cluster* cluster = new Cluster();
  return *cluster;
}

std::map<int, double> g_rates;
double g_rtt_s = 0;
// The memory run's growth of the resident memory, and what its entries
// take in the stand-in.
double g_memory_growth_bytes = 0;
double g_memory_fill_bytes = 0;
double g_compare_ratio = 0;

// One delayed deletion's round trip, averaged over a few hundred.
void BM_DeleteRoundTrip(benchmark::State& state) {
  Cluster& c = TheCluster();
  recycle::RecycleOps ops{
      recycle::RecycleOps::Context{c.Map(), nullptr, nullptr, {}, &RpcClock::NeverAborted(), [] { return false; }}};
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

// Deletes `entries` recycled entries under the prefix with `workers`
// workers; answers files/s and the run's growth of the resident memory.
struct DeletionRun {
  double rate = 0;
  double growth_bytes = 0;
  // What filling the stand-in with the entries added to the resident memory.
  double fill_bytes = 0;
  bool complete = false;
};

DeletionRun RunDeletion(Cluster& c, int workers, int entries) {
  const double empty = ResidentBytes();
  c.Fill(entries);
  recycle::RecycleOps ops{
      recycle::RecycleOps::Context{c.Map(), nullptr, nullptr, {}, &RpcClock::NeverAborted(), [] { return false; }}};
  ops.prefix = "/bin/";
  recycle::Recycle bin = c.state.recycle().Bins().at(1);
  recycle::RecycleTask task;
  task.recycle_id = 1;
  task.target_path = "/bin/";
  c.cluster.ClearRecords();
  const double before = ResidentBytes();
  const bool reset = ResetPeakResident();
  RecordTrimmer trimmer(c.cluster);
  trimmer.Start();
  const auto start = Clock::now();
  {
    recycle::deleting::Control control(&ops, &bin, workers, &task);
    control.Start();
    control.Join();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  trimmer.TerminateSelf();
  trimmer.Join();
  DeletionRun run;
  run.rate = static_cast<double>(task.succeed) / seconds;
  run.growth_bytes = reset ? std::max(0.0, PeakResidentBytes() - before) : 0;
  run.fill_bytes = std::max(0.0, before - empty);
  run.complete = task.succeed == static_cast<uint64_t>(entries);
  return run;
}

// The mean round trip of `count` delayed deletions of entries that are gone
// (each answered DontExist after the delay, the same round trip).
double MeasureDeleteRtt(Cluster& c, int count) {
  recycle::RecycleOps ops{
      recycle::RecycleOps::Context{c.Map(), nullptr, nullptr, {}, &RpcClock::NeverAborted(), [] { return false; }}};
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(ops.DeleteFileByEid(1, "none", 1));
  return std::chrono::duration<double>(Clock::now() - start).count() / count;
}

// Each run's bound takes the round trip measured just before it, so that a
// shared machine's load changing during the bench falls on both alike.
std::map<int, double> g_run_rtts;

void BM_DeleteByPrefix(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  Cluster& c = TheCluster();
  double rate = 0;
  for (auto _ : state) {
    g_run_rtts[workers] = MeasureDeleteRtt(c, 200);
    const DeletionRun run = RunDeletion(c, workers, g_entries);
    rate = run.rate;
    if (!run.complete) state.SkipWithError("not every entry was deleted");
  }
  g_rates[workers] = rate;
  state.counters["files_per_s"] = rate;
}
BENCHMARK(BM_DeleteByPrefix)->Arg(1)->Arg(4)->Arg(kMostWorkers)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The memory run: many more entries, no delay, the most workers.
void BM_DeleteMemory(benchmark::State& state) {
  Cluster& c = TheCluster();
  c.cluster.ClearFaults();
  for (auto _ : state) {
    const DeletionRun run = RunDeletion(c, kMostWorkers, g_memory_entries);
    g_memory_growth_bytes = run.growth_bytes;
    g_memory_fill_bytes = run.fill_bytes;
    state.counters["files_per_s"] = run.rate;
    if (!run.complete) state.SkipWithError("not every entry was deleted");
  }
  c.cluster.SetFault(recycle::RecycleDeleteFileMsg::kType, sim::SimFault::Delay(g_delay_ms));
}
BENCHMARK(BM_DeleteMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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

// Pairs of short timings, one of each comparison back to back, so that
// the load of a shared machine falls on both alike; the median of the
// pairs' ratios is the figure.
void BM_KeyCompare(benchmark::State& state) {
  const std::vector<std::string> keys = Keys();
  recycle::RecycleCompare recycle_less;
  auto plain_less = [](const std::string& a, const std::string& b) { return a.compare(b) < 0; };
  std::vector<int64_t> ratios_ppm;
  for (auto _ : state) {
    for (int pair = 0; pair < 40; ++pair) {
      const double recycle_s = TimeCompares(keys, recycle_less, 10);
      const double plain_s = TimeCompares(keys, plain_less, 10);
      if (plain_s > 0) ratios_ppm.push_back(static_cast<int64_t>(recycle_s / plain_s * 1e6));
    }
  }
  g_compare_ratio = Percentile(ratios_ppm, 0.5) / 1e6;
  state.counters["ratio"] = g_compare_ratio;
}
BENCHMARK(BM_KeyCompare)->Iterations(5)->UseRealTime();

constexpr double kPageAim = 1.2;
constexpr int kPageTargets = 16;
constexpr int kSlowestUs = 5000;

// Sixteen metadata servers, server k answering a listing k * 5/16 ms late
// with 100 entries of bin 1; the agent's stores of the 1, 4 and 16 servers
// a page goes to (always the slowest among them), and a sub-work queue with
// a worker per server.
struct PageCluster {
  PageCluster() {
    state.Install(cluster);
    for (int k = 1; k <= kPageTargets; ++k) {
      const uint16_t port = cluster.ListenAsServer(sim::SimRole::kMds, k);
      desc.nodes.push_back(synctest::Desc(1, k, "mds" + std::to_string(k), port));
      state.recycle().SetTargetDelay(k, std::chrono::microseconds(kSlowestUs * k / kPageTargets));
      for (int i = 0; i < 100; ++i) {
        sim::SimRecycledEntry e;
        e.bin = 1;
        e.node = k;
        char key[48];
        snprintf(key, sizeof(key), "T:1:%020d-%02d-%03d", 1, k, i);
        e.key = key;
        e.kv.path = std::string("/bin/") + key;
        e.kv.owner_mds_id = k;
        desc.recycled.push_back(e);
      }
      for (auto& [count, store] : stores) {
        if (k % (kPageTargets / count) != 0) continue;
        auto node = std::make_shared<Node>(env, "mds" + std::to_string(k), k, 0, port, synctest::Loopback(), nullptr);
        node->node_type = NODETYPE_Meta;
        (void)store->AddNode(node);
        if (store->root_node_id() == 0) (void)store->SetRootNodeID(k, false, false);
      }
    }
    state.Set(desc);
    for (int i = 0; i < kPageTargets; ++i) {
      workers.push_back(std::make_unique<Worker>("subw" + std::to_string(i), queue, QueueWorkType_ALL));
      workers.back()->SetBufferLengths(0, 0, 0);
      workers.back()->Start();
    }
  }

  recycle::RecycleOps::Context Context(int targets) {
    ClusterMap map;
    map.app = &TheCluster().masters;
    map.meta_nodes = stores.at(targets).get();
    return recycle::RecycleOps::Context{.map = map,
                                        .sub_work_queue = queue,
                                        .clock = &RpcClock::NeverAborted(),
                                        .stopping = [] { return false; }};
  }

  BenchNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimClusterDesc desc;
  std::map<int, std::unique_ptr<NodeStoreServers>> stores = [this] {
    std::map<int, std::unique_ptr<NodeStoreServers>> out;
    for (int count : {1, 4, 16}) out[count] = std::make_unique<NodeStoreServers>(NODETYPE_Meta, env);
    return out;
  }();
  std::shared_ptr<MultiWorkQueue> queue = std::make_shared<MultiWorkQueue>(0, 1000);
  std::vector<std::unique_ptr<Worker>> workers;
};

PageCluster& ThePageCluster() {
  static PageCluster* cluster = new PageCluster();
  return *cluster;
}

double g_slowest_rtt_us = 0;
std::map<int, Summary> g_pages;

// One listing exchange with the slowest server, straight from this thread.
void BM_SlowestListing(benchmark::State& state) {
  PageCluster& c = ThePageCluster();
  const ClusterMap map = c.Context(1).map;
  std::vector<int64_t> latencies;
  for (auto _ : state) {
    recycle::RecycleMdsOpMsg ask;
    ask.recycle.id = 1;
    ask.recycle.expire_time = 0;
    ask.last = "T:1:" + StringTk::UInt64ToSortStr(0);
    ask.num = 100;
    RPC<recycle::RecycleMdsOpRespMsg> rpc(map, recycle::RecycleMdsOpRespMsg::kType, RpcClock::NeverAborted());
    const auto start = Clock::now();
    if (rpc.SendWithRetry(ask, NODETYPE_Meta, kPageTargets, false, false) != LormErr_OK)
      state.SkipWithError("the slowest server did not answer");
    latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  }
  g_slowest_rtt_us = Percentile(latencies, 0.5) / 1000;
  state.counters["p50_us"] = g_slowest_rtt_us;
}
BENCHMARK(BM_SlowestListing)->Iterations(200)->UseRealTime();

void BM_ListFilesPage(benchmark::State& state) {
  const int targets = static_cast<int>(state.range(0));
  PageCluster& c = ThePageCluster();
  recycle::RecycleOps ops(c.Context(targets));
  recycle::Recycle bin;
  bin.id = 1;
  bin.expire_time = 0;
  RunFigures run;
  std::vector<int64_t> latencies;
  const auto began = Clock::now();
  for (auto _ : state) {
    recycle::RecycleKvMap files;
    const auto start = Clock::now();
    if (ops.ListFiles(bin, false, files, "") != LormErr_OK) state.SkipWithError("a page failed");
    latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    if (files.size() != static_cast<size_t>(100 * targets)) state.SkipWithError("a page missed entries");
  }
  run.Add(latencies, std::chrono::duration<double>(Clock::now() - began).count());
  g_pages[targets] = Summarize(run);
  state.counters["p50_us"] = g_pages[targets].p50_us;
}
BENCHMARK(BM_ListFilesPage)->Arg(1)->Arg(4)->Arg(16)->Iterations(200)->UseRealTime();

const char* Verdict(bool holds) {
  return holds ? "holds" : "MISSED";
}

void PrintTable() {
  std::printf("\nListFilesInRecycle page: slowest server's listing round trip (p50) %.0f us\n", g_slowest_rtt_us);
  std::printf("%8s %12s %12s %12s %8s %6s\n", "targets", "page p50 us", "page p99 us", "bound us", "ratio", "aim");
  for (const auto& [targets, page] : g_pages) {
    const double ratio = Ratio(page.p50_us, g_slowest_rtt_us);
    std::printf("%8d %12.0f %12.0f %12.0f %8.2f %6.2f  %s\n", targets, page.p50_us, page.p99_us, g_slowest_rtt_us,
                ratio, kPageAim, Verdict(ratio > 0 && ratio <= kPageAim));
  }
  std::printf("\nDeletion pipeline: rtt of one delayed deletion %.3f ms (delay %d ms), entries %d\n", g_rtt_s * 1000,
              g_delay_ms, g_entries);
  std::printf("%8s %14s %10s %14s %8s %6s\n", "workers", "files/s", "rtt ms", "bound N/RTT", "ratio", "aim");
  for (const auto& [workers, rate] : g_rates) {
    const double rtt = g_run_rtts.count(workers) ? g_run_rtts.at(workers) : g_rtt_s;
    const double bound = rtt > 0 ? workers / rtt : 0;
    const double ratio = Ratio(rate, bound);
    std::printf("%8d %14.0f %10.3f %14.0f %8.2f %6.2f  %s\n", workers, rate, rtt * 1000, bound, ratio, kRateAim,
                Verdict(ratio >= kRateAim));
  }
  const double mib = 1024.0 * 1024.0;
  const double memory_ratio = Ratio(g_memory_growth_bytes, g_memory_fill_bytes);
  std::printf(
      "\nResident memory: %d entries take %.1f MiB in the stand-in; deleting them grew the process by %.1f MiB\n",
      g_memory_entries, g_memory_fill_bytes / mib, g_memory_growth_bytes / mib);
  std::printf("growth / entries' size %.3f (aim at most %.2f)  %s\n", memory_ratio, kMemoryAim,
              Verdict(g_memory_fill_bytes > 0 && memory_ratio <= kMemoryAim));
  std::printf("\nRecycleCompare / std::string::compare on 64-256-byte keys: %.2f (aim at most %.2f)  %s\n",
              g_compare_ratio, kCompareAim, Verdict(g_compare_ratio > 0 && g_compare_ratio <= kCompareAim));
}

}  // namespace
}  // namespace recycle_bench

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--entries=", 10) == 0) {
      recycle_bench::g_entries = std::atoi(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--memory_entries=", 17) == 0) {
      recycle_bench::g_memory_entries = std::atoi(argv[i] + 17);
    } else if (std::strncmp(argv[i], "--delay_ms=", 11) == 0) {
      recycle_bench::g_delay_ms = std::atoi(argv[i] + 11);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  recycle_bench::PrintTable();
  return 0;
}
