// An automatic EC group pass as a preview -- groups generated, nothing sent,
// OSD sizes answered in-process -- over 1,000 and over 10,000 free OSDs on
// 100 storage servers, groups of 4+2. Each run reports the time per group
// formed; the end prints both and their ratio, which stays near 1 while
// neither the member search nor the master choice grows with the number of
// candidates.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clustermap/Pool.h"
#include "clustermap/PoolStore.h"
#include "clustermap/groups/ECGroupCreator.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "support/LoopbackNodeEnv.h"

namespace {

constexpr int kServers = 100;
constexpr int kData = 4;
constexpr int kParity = 2;

// Drops both streams, so printing the groups adds no terminal time to the measured pass.
class QuietConsole : public GroupConsole {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view) override {}
};

// The storage servers, their OSDs in one pool, and a preview creator filled
// with the mapping.
struct Cluster {
  explicit Cluster(int candidates) {
    std::vector<uint16_t> osd_ids;
    std::vector<uint32_t> node_ids;
    auto pool = std::make_shared<Pool>(PoolStore::DEFAULT_POOL_ID, "bench");
    for (int server = 1; server <= kServers; ++server) {
      NicAddress nic;
      // Each server gets a loopback address of its own, the id split over the last two bytes:
      // server 100 is 127.0.0.100.
      nic.ip = IpAddr::V4(127, 0, static_cast<uint8_t>(server / 256), static_cast<uint8_t>(server % 256));
      nic.type = NICADDRTYPE_STANDARD;
      nic.SetName("lo");
      storage.AddNode(
          std::make_shared<Node>(env_, "oss" + std::to_string(server), server, 0, 7002, NicAddressList{nic}, nullptr));
    }
    for (int osd = 1; osd <= candidates; ++osd) {
      // Deals the OSDs out in turn: OSD 1 and OSD 101 both land on server 1, so 1000 candidates
      // put 10 on each server and 10000 put 100.
      const uint32_t node = static_cast<uint32_t>((osd - 1) % kServers + 1);
      osd_ids.push_back(static_cast<uint16_t>(osd));
      node_ids.push_back(node);
      pool->AddOsd(static_cast<uint16_t>(osd), node);
    }
    pools.SyncFromVector({pool});
    GroupCreatorEnv env;
    env.console = &console;
    // Every OSD reports the same size, 2^40, so no candidate stands out by capacity.
    env.osd_size = [](Node&, uint16_t, int64_t* size) {
      *size = int64_t{1} << 40;
      return LormErr_OK;
    };
    creator = std::make_unique<ECGroupCreator>(false, true, &mgr, &storage, &pools, env);
    // The two lists run in parallel: position i of both describes the same OSD.
    creator->SyncOsdsFromLists(osd_ids, node_ids);
  }

  QuietConsole console;
  LoopbackNodeEnv env_;
  NodeStoreServers mgr{NODETYPE_Mgmt, env_};
  NodeStoreServers storage{NODETYPE_Storage, env_};
  PoolStore pools{nullptr, nullptr, nullptr, nullptr, true};
  // Declared last because it is given pointers to the members above: they are built before it and
  // destroyed after it.
  std::unique_ptr<ECGroupCreator> creator;
};

// Keyed by the candidate count. The library may call the benchmark several times while it settles
// the iteration count; a later call overwrites the earlier figure.
std::map<int64_t, double> us_per_group;

void BM_ECPreviewPass(benchmark::State& state) {
  const int candidates = static_cast<int>(state.range(0));
  double total_us = 0;
  size_t total_groups = 0;
  for (auto _ : state) {
    // A new cluster for each iteration, so no pass meets the state of an earlier one. It is built
    // before the clock starts and stays out of the manual time.
    Cluster cluster(candidates);
    std::vector<uint16_t> ids;
    std::vector<ECGroup> groups;
    auto start = std::chrono::steady_clock::now();
    LormErr result = cluster.creator->GenerateECGroups(ids, groups, {}, kData, kParity);
    bool stored = cluster.creator->CreateECGroups(result, ids, groups);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(us / 1e6);
    // The division rounds down: 1000 candidates make 166 groups of six and 10000 make 1666, with
    // four OSDs left over each time.
    if (!stored || groups.size() != static_cast<size_t>(candidates / (kData + kParity))) {
      state.SkipWithError("the pass did not form the expected groups");
      break;
    }
    total_us += us;
    total_groups += groups.size();
  }
  // Nothing was counted if the first pass failed; leaving here avoids a division by zero and keeps
  // the size out of the map.
  if (total_groups == 0) return;
  us_per_group[candidates] = total_us / static_cast<double>(total_groups);
  state.counters["groups"] = static_cast<double>(total_groups) / static_cast<double>(state.iterations());
  state.counters["us/group"] = us_per_group[candidates];
}

BENCHMARK(BM_ECPreviewPass)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark filter or a failed pass can leave a size without a figure, and operator[] would
  // then insert a zero and spoil the ratio.
  if (us_per_group.count(1000) && us_per_group.count(10000)) {
    std::printf("per group: %.2f us at 1000 candidates, %.2f us at 10000; ratio %.2f\n", us_per_group[1000],
                us_per_group[10000], us_per_group[10000] / us_per_group[1000]);
  }
  return 0;
}
