// The tiering add and delete works against the stand-in in process: one
// cycle adds a tiering on an empty directory (lookup, mark check,
// registration, mark) and deletes it again (listing, lookup, emptiness
// check, deletion, clear). Reports cycles per second and the requests one
// cycle sends to the cluster, which bound the rate over a real network.
//
//   lorm_tiering_bench [benchmark flags]
#include <string>

#include <benchmark/benchmark.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "cluster-sim/SimDirectoryOps.h"
#include "cluster-sim/SimNamespace.h"
#include "clustermap/MirrorMapper.h"
#include "common/threading/SynchronizedCounter.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"
#include "nodes/sync/SyncTestSupport.h"
#include "tiering/AddTieringWork.h"
#include "tiering/DeleteTieringWork.h"

namespace tiering_request_bench {
namespace {

class BenchMasters : public MasterMgrSource {
 public:
  NodeRef RefMasterMgrWithin(int) override { return master; }
  NodeRef master;
};

// One metadata server holding the directory /bench, a bucket, and the
// agent's side over them.
struct Cluster {
  Cluster() {
    state.Install(cluster);
    names.Install(cluster);
    directory_ops.Install(cluster);
    masters.master = synctest::MgrNode(node_env, cluster.Listen(sim::SimRole::kMgr));
    const uint16_t port = cluster.ListenAsServer(sim::SimRole::kMds, 1);
    sim::SimClusterDesc desc;
    desc.nodes.push_back({1, 1, "mds1", port, ""});
    desc.entries.push_back({"/bench", 1, 1, false});
    S3BucketCfg bucket;
    bucket.bucket_id = 1;
    bucket.bucket_name = "bench";
    desc.buckets.push_back(bucket);
    state.Set(desc);
    auto node = std::make_shared<Node>(node_env, "mds1", 1, 0, port, synctest::Loopback(), nullptr);
    node->node_type = NODETYPE_Meta;
    (void)meta.AddNode(node);
    (void)meta.SetRootNodeID(1, false, false);
    env.meta_nodes = &meta;
    env.meta_mirror = &mirror;
    env.masters = &masters;
  }
  ~Cluster() { cluster.Stop(); }

  LoopbackNodeEnv node_env;
  sim::ClusterSim cluster;
  sim::SimClusterState state;
  sim::SimNamespace names{state};
  sim::SimDirectoryOps directory_ops{names};
  NodeStoreServers meta{NODETYPE_Meta, node_env};
  MirrorMapper mirror;
  BenchMasters masters;
  // No map to refresh, no stop, no project over its inode quota, pauses no
  // stop ends.
  WorkEnv env{.init_common = [] {},
              .stopping = [] { return false; },
              .inode_quota = [](uint64_t) { return false; },
              .clock = &RpcClock::NeverAborted()};
};

// Runs one work to its count; its answer's code.
template <typename Response, typename MakeWork>
uint32_t RunTieringWork(MakeWork make) {
  Response response;
  SynchronizedCounter counter;
  Work* work = make(&response, &counter);
  work->Process(nullptr, 0, nullptr, 0);
  delete work;
  return response.result().error_code();
}

void BM_AddAndDeleteTiering(benchmark::State& state) {
  Cluster c;
  AddTieringWork::Fields fields;
  fields.path = "bench";
  fields.bucket_id = 1;
  fields.cold_time = 600;
  fields.flush_timer = "01:00";
  size_t failed = 0;
  c.cluster.ClearRecords();
  for (auto _ : state) {
    uint32_t tid = 0;
    failed += RunTieringWork<PaskAgent::AddTieringResponse>([&](auto* response, SynchronizedCounter* counter) {
                return new AddTieringWork(response, counter, c.env, fields);
              }) != 0;
    for (const auto& [id, cfg] : c.state.tiering().Tierings()) tid = id;
    failed += RunTieringWork<PaskAgent::DeleteTieringResponse>([&](auto* response, SynchronizedCounter* counter) {
                return new DeleteTieringWork(response, counter, c.env, tid);
              }) != 0;
  }
  state.counters["requests_per_cycle"] =
      state.iterations() ? static_cast<double>(c.cluster.Requests().size()) / state.iterations() : 0;
  state.counters["cycles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (failed) state.SkipWithError("a work failed");
}
BENCHMARK(BM_AddAndDeleteTiering)->UseRealTime();

}  // namespace
}  // namespace tiering_request_bench

BENCHMARK_MAIN();
