// The recursive directory removal against the stand-in: a tree of D
// directories of F files each below one directory, removed with
// opsremovedir::RemoveDirOps while the stand-in holds every answer back by
// a set delay d, and in the same run a raw client that measures the plain
// loopback round trip of one listing request without delay. The removal is
// strictly sequential, so its bound is the requests it sent times (d + the
// round trip); the table at the end sets the wall time against that bound,
// next to the aim of at most 1.1. With --benchmark_repetitions the table
// takes each time's median.
//
//   lorm_namespace_removal_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimDirectoryOps.h"
#include "cluster-sim/SimNamespace.h"
#include "clustermap/MirrorMapper.h"
#include "common/toolkit/Path.h"
#include "namespace/RemoveDirOps.h"
#include "namespace/WorkEnv.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/MsgRecv.h"
#include "net/sock/StandardSocket.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kAim = 1.1;
constexpr uint32_t kMds = 1;

class OneMaster : public MasterMgrSource {
 public:
  NodeRef RefMasterMgrWithin(int) override { return master; }
  NodeRef master;
};

// The stand-in as one metadata server and the master, and the agent's side.
struct Cluster {
  Cluster() {
    state.Install(cluster);
    names.Install(cluster);
    directory_ops.Install(cluster);
    mds_port = cluster.ListenAsServer(sim::SimRole::kMds, kMds);
    masters.master = synctest::MgrNode(node_env, cluster.Listen(sim::SimRole::kMgr));
    auto node = std::make_shared<Node>(node_env, "mds1", kMds, 0, mds_port, synctest::Loopback(), nullptr);
    node->node_type = NODETYPE_Meta;
    (void)meta.AddNode(node);
    (void)meta.SetRootNodeID(kMds, false, false);
    env.meta_nodes = &meta;
    env.meta_mirror = &mirror;
    env.masters = &masters;
  }
  ~Cluster() { cluster.Stop(); }

  // Publishes a fresh tree of `dirs` x `files` below /t.
  void Tree(int dirs, int files) {
    sim::SimClusterDesc desc;
    desc.nodes.push_back({1, kMds, "mds1", mds_port, ""});
    desc.entries.push_back({"/t", 1, kMds});
    for (int d = 0; d < dirs; d++) {
      const std::string dir = "/t/d" + std::to_string(d);
      desc.entries.push_back({dir, 1, kMds});
      for (int f = 0; f < files; f++) desc.entries.push_back({dir + "/f" + std::to_string(f), 2, kMds});
    }
    state.Set(desc);
  }

  // The requests received, channel set-up frames left out.
  size_t Requests() const {
    size_t count = 0;
    for (const auto& req : cluster.Requests())
      if (std::find(std::begin(sim::kSimOneWayTypes), std::end(sim::kSimOneWayTypes), req->msg_type) ==
          std::end(sim::kSimOneWayTypes))
        count++;
    return count;
  }

  LoopbackNodeEnv node_env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimNamespace names{state};
  sim::SimDirectoryOps directory_ops{names};
  uint16_t mds_port = 0;
  NodeStoreServers meta{NODETYPE_Meta, node_env};
  MirrorMapper mirror;
  OneMaster masters;
  // No map to refresh, no stop, no project over its inode quota, pauses no
  // stop ends.
  WorkEnv env{.init_common = [] {},
              .stopping = [] { return false; },
              .inode_quota = [](uint64_t) { return false; },
              .clock = &RpcClock::NeverAborted()};
};

Cluster* cluster = nullptr;

struct Times {
  std::vector<double> wall_ms;
  std::vector<double> rtt_ms;
  size_t requests = 0;
};
// By (dirs, files, delay ms).
std::map<std::tuple<int, int, int>, Times> times;

void Remove(benchmark::State& state) {
  const int dirs = static_cast<int>(state.range(0));
  const int files = static_cast<int>(state.range(1));
  const int delay = static_cast<int>(state.range(2));
  Times& t = times[{dirs, files, delay}];
  for (auto _ : state) {
    state.PauseTiming();
    cluster->cluster.ClearFaults();
    cluster->Tree(dirs, files);
    cluster->cluster.ClearRecords();
    if (delay > 0) cluster->cluster.SetGlobalFault(sim::SimFault::Delay(delay));
    opsremovedir::RemoveDirOps ops(cluster->env);
    opsremovedir::DirSettings settings{Path("/t"), false, true};
    state.ResumeTiming();
    auto start = Clock::now();
    bool removed = ops.RemoveDir(settings);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.PauseTiming();
    if (!removed) {
      state.SkipWithError(ops.err_text.c_str());
      break;
    }
    t.wall_ms.push_back(ms);
    t.requests = cluster->Requests();
    state.ResumeTiming();
  }
  cluster->cluster.ClearFaults();
  cluster->cluster.ClearRecords();
  state.counters["requests"] = static_cast<double>(t.requests);
}

// The plain round trip of one listing request of the root, without delay.
void Raw(benchmark::State& state) {
  const auto shape = std::make_tuple(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                     static_cast<int>(state.range(2)));
  cluster->cluster.ClearFaults();
  EntryInfo root = cluster->names.Entry("/").value_or(EntryInfo());
  ListDirFromOffsetMsg request;
  request.entry_info.ref = &root;
  request.max_count = 0;
  const std::vector<char> frame = MsgLib::CreateMsgBuf(request);
  StandardSocket sock(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, NicAddressList{});
  sock.Connect(IpAddr::V4(127, 0, 0, 1), cluster->mds_port);
  size_t trips = 0;
  auto begin = Clock::now();
  for (auto _ : state) {
    sock.Send(frame.data(), frame.size(), 0);
    MsgLib::RecvBuf answer = MsgLib::RecvMsgBuf(&sock, RpcTimeoutCfg{5000, false, true});
    if (!answer.buf) {
      state.SkipWithError("no answer");
      break;
    }
    trips++;
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  cluster->cluster.ClearRecords();
  if (trips) times[shape].rtt_ms.push_back(ms / static_cast<double>(trips));
}

void Register() {
  for (const auto& [dirs, files, delay] :
       std::vector<std::tuple<int, int, int>>{{10, 20, 0}, {10, 20, 1}, {4, 120, 2}, {40, 2, 1}}) {
    benchmark::RegisterBenchmark("Remove", &Remove)
        ->Args({dirs, files, delay})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("Raw", &Raw)->Args({dirs, files, delay})->UseRealTime();
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PrintTable() {
  std::printf("\n%-5s %-6s %-8s %-9s %-10s %-10s %-10s %-7s %s\n", "dirs", "files", "delay_ms", "requests",
              "rtt_ms", "wall_ms", "bound_ms", "ratio", "aim");
  for (const auto& [shape, t] : times) {
    const double rtt = Median(t.rtt_ms);
    const double wall = Median(t.wall_ms);
    const double bound = static_cast<double>(t.requests) * (std::get<2>(shape) + rtt);
    const double ratio = bound > 0 ? wall / bound : 0;
    std::printf("%-5d %-6d %-8d %-9zu %-10.4f %-10.1f %-10.1f %-7.2f <=%.1f %s\n", std::get<0>(shape),
                std::get<1>(shape), std::get<2>(shape), t.requests, rtt, wall, bound, ratio, kAim,
                ratio <= kAim ? "met" : "missed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    Cluster made;
    cluster = &made;
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    cluster = nullptr;
  }
  return 0;
}
