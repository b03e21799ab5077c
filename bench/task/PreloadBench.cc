// The preload task's file pipeline against the stand-in in process: a
// tiering preload over a directory of files without data, so that each
// file costs what the task itself adds to the chunk transfer -- its
// lookup in the walk, its queue hand-over, the preloader's lookup, the
// tiering request and the layer update. Reports files per second by
// preloader count; the report period is shortened so that the end of a run
// is not waited for.
//
//   lorm_task_bench [benchmark flags]
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "namespace/NamespaceCluster.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "nodes/Node.h"
#include "task/PreloadTaskWorker.h"
#include "task/TaskEngine.h"

namespace preload_bench {
namespace {

constexpr uint32_t kBenchTiering = 6;
constexpr int kBenchFiles = 500;

struct Cluster {
  Cluster() {
    ns.AddMds(1);
    ns.Dir("/bench", 1);
    ns.desc.entries.back().tiering_id = kBenchTiering;
    for (int i = 0; i < kBenchFiles; ++i) {
      ns.File("/bench/f" + std::to_string(i), 1);
      sim::SimEntryDesc& file = ns.desc.entries.back();
      file.tiering_id = kBenchTiering;
      file.data_location = 2;
      file.pattern.osds = {1};
      file.pattern.default_nr_osds = 1;
    }
    S3TieringCfg tiering;
    tiering.tid = kBenchTiering;
    tiering.path = "/bench";
    tiering.buckets.bucket_id = 1;
    ns.desc.tierings.push_back(tiering);
    S3BucketCfg bucket;
    bucket.bucket_id = 1;
    bucket.bucket_name = "bench";
    ns.desc.buckets.push_back(bucket);
    ns.Apply();
    task::TaskEngine::Deps deps;
    deps.env = &env;
    deps.local_node = std::make_shared<LocalNode>("agent", 7, 0);
    engine = std::make_unique<task::TaskEngine>(task::TaskType::kTiering, deps);
  }

  nstest::NamespaceCluster ns;
  WorkEnv env = ns.Env();
  std::unique_ptr<task::TaskEngine> engine;
};

void BM_TieringPreload(benchmark::State& state) {
  Cluster c;
  task::Task task;
  task.type = task::TaskType::kTiering;
  task.op = task::TaskOp::kPreload;
  task.load_id = kBenchTiering;
  task.path = "/bench";
  task.threads = static_cast<uint32_t>(state.range(0));
  task.id = c.ns.state.tasks().Add(task);
  task::PreloadTaskWorker::Deps deps;
  deps.report_period = std::chrono::milliseconds(1);
  uint64_t files = 0;
  for (auto _ : state) {
    c.engine->AddCount();
    auto work = std::make_unique<task::PreloadTaskWorker>(task, c.engine.get(), deps);
    work->Process(nullptr, 0, nullptr, 0);
    work.reset();
    files += kBenchFiles;
  }
  const auto updates = c.ns.state.tasks().Updates();
  if (updates.empty() || updates.back().success != kBenchFiles) state.SkipWithError("a file was not preloaded");
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TieringPreload)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace preload_bench

BENCHMARK_MAIN();
