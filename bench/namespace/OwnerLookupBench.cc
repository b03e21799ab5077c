// The owner lookup against the stand-in: MetaTools::RefOwnerMDS over paths of
// depth 1, 8 and 32 whose walk takes 0, 1 or 3 hand-overs between metadata
// servers (each server on a port of its own), and in the same run a raw
// client that sends the bytes of the walk's first request over one loopback
// connection and reads each answer frame. A lookup needs hand-overs + 1
// requests, so its bound is the raw round-trip rate divided by that; the
// table at the end sets each lookup rate against its bound, next to the aim
// of 0.7. With --benchmark_repetitions the table takes each rate's median.
//
//   lorm_namespace_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimNamespace.h"
#include "clustermap/MirrorMapper.h"
#include "common/toolkit/Path.h"
#include "namespace/MetaTools.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/msg/MsgFrame.h"
#include "net/msg/MsgRecv.h"
#include "net/sock/StandardSocket.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kAim = 0.7;
constexpr uint32_t kServers = 4;

// The stand-in with kServers metadata servers, the agent's store of them,
// and one path per shape.
struct Cluster {
  Cluster() {
    names.Install(cluster);
    sim::SimClusterDesc desc;
    for (uint32_t id = 1; id <= kServers; id++) {
      uint16_t port = cluster.ListenAsServer(sim::SimRole::kMds, id);
      ports[id] = port;
      desc.nodes.push_back({1, id, "mds" + std::to_string(id), port, ""});
      auto node = std::make_shared<Node>(env, "mds" + std::to_string(id), id, 0, port, synctest::Loopback(), nullptr);
      node->node_type = NODETYPE_Meta;
      (void)meta.AddNode(node);
    }
    (void)meta.SetRootNodeID(1, false, false);
    for (unsigned depth : {1u, 8u, 32u}) {
      for (unsigned handovers : {0u, 1u, 3u}) {
        if (handovers >= depth) continue;
        std::string path = "/s" + std::to_string(depth) + "h" + std::to_string(handovers);
        // The owner changes at `handovers` evenly spread components below
        // the last one; the root's server owns everything before the first.
        for (unsigned k = 1; k <= depth; k++) {
          if (k > 1) path += "/c" + std::to_string(k);
          unsigned changes = 0;
          for (unsigned i = 1; i <= handovers; i++)
            if (k >= i * depth / (handovers + 1)) changes++;
          desc.entries.push_back({path, 1, 1 + changes % kServers});
        }
        paths[{depth, handovers}] = path;
      }
    }
    state.Set(desc);
  }
  ~Cluster() { cluster.Stop(); }

  LoopbackNodeEnv env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimNamespace names{state};
  NodeStoreServers meta{NODETYPE_Meta, env};
  MirrorMapper mirror;
  std::map<uint32_t, uint16_t> ports;
  std::map<std::pair<unsigned, unsigned>, std::string> paths;
};

Cluster* cluster = nullptr;

// Every repetition's rate; the table shows the medians.
struct Rates {
  std::vector<double> lookups;
  std::vector<double> raw;
  unsigned requests = 0;
};
std::map<std::pair<unsigned, unsigned>, Rates> rates;

void Lookup(benchmark::State& state) {
  const auto shape = std::make_pair(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)));
  Path path(cluster->paths.at(shape));
  EntryInfo info;
  NodeRef owner;
  cluster->cluster.ClearRecords();
  if (MetaTools::RefOwnerMDS(&cluster->mirror, &cluster->meta, &path, false, owner, &info) != LormErr_OK) {
    state.SkipWithError("the lookup failed");
    return;
  }
  const auto requests = static_cast<unsigned>(cluster->cluster.Requests().size());
  auto start = Clock::now();
  for (auto _ : state) {
    LormErr err = MetaTools::RefOwnerMDS(&cluster->mirror, &cluster->meta, &path, false, owner, &info);
    benchmark::DoNotOptimize(err);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The stand-in records every request; drop them so memory stays flat.
  cluster->cluster.ClearRecords();
  double rate = static_cast<double>(state.iterations()) / seconds;
  state.counters["lookups_per_s"] = rate;
  state.counters["requests"] = requests;
  rates[shape].lookups.push_back(rate);
  rates[shape].requests = requests;
}

void Raw(benchmark::State& state) {
  const auto shape = std::make_pair(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)));
  Path path(cluster->paths.at(shape));
  EntryInfo start_entry;
  start_entry.entry_id = "pask";
  start_entry.file_name = path.back();
  start_entry.entry_type = EntryInfo::kTypeDirectory;
  start_entry.owner_id = 1;
  LocateOwnerMDSMsg request;
  request.search_depth = static_cast<uint32_t>(path.size());
  request.entry.ref = &start_entry;
  request.path_ref = &path;
  const std::vector<char> frame = MsgLib::CreateMsgBuf(request);
  StandardSocket sock(SocketSettings::BuiltIn(), AF_INET, SOCK_STREAM, 0, NicAddressList{});
  sock.Connect(IpAddr::V4(127, 0, 0, 1), cluster->ports.at(1));
  auto begin = Clock::now();
  for (auto _ : state) {
    sock.Send(frame.data(), frame.size(), 0);
    MsgLib::RecvBuf answer = MsgLib::RecvMsgBuf(&sock, RpcTimeoutCfg{5000, false, true});
    if (!answer.buf) {
      state.SkipWithError("no answer");
      break;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  cluster->cluster.ClearRecords();
  double rate = static_cast<double>(state.iterations()) / seconds;
  state.counters["round_trips_per_s"] = rate;
  rates[shape].raw.push_back(rate);
}

// Each shape's lookup and raw runs back to back, so that both meet the same
// load of the machine.
void Register() {
  for (int depth : {1, 8, 32}) {
    for (int handovers : {0, 1, 3}) {
      if (handovers >= depth) continue;
      benchmark::RegisterBenchmark("Lookup", &Lookup)->Args({depth, handovers})->UseRealTime();
      benchmark::RegisterBenchmark("Raw", &Raw)->Args({depth, handovers})->UseRealTime();
    }
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PrintTable() {
  std::printf("\n%-6s %-10s %-9s %-14s %-16s %-8s %s\n", "depth", "handovers", "requests", "lookups/s",
              "raw round trips/s", "ratio", "aim");
  for (const auto& [shape, r] : rates) {
    const double lookups = Median(r.lookups);
    const double raw = Median(r.raw);
    double bound = r.requests ? raw / r.requests : 0;
    double ratio = bound > 0 ? lookups / bound : 0;
    std::printf("%-6u %-10u %-9u %-14.0f %-16.0f  %-8.2f %.1f %s\n", shape.first, shape.second, r.requests, lookups,
                raw, ratio, kAim, ratio >= kAim ? "met" : "missed");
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
