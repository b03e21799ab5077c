// The S3 configuration store: a whole sync of N buckets and N tierings, and
// one bucket read with and without a thread that syncs all the while. The
// sync builds its maps outside the locks, so a read next to it should cost
// about what a lone read costs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>

#include "s3/S3Store.h"

namespace {

struct Lists {
  std::list<uint32_t> bucket_ids;
  std::list<S3BucketCfg> buckets;
  std::list<uint32_t> tiering_ids;
  std::list<S3TieringCfg> tierings;
  std::list<S3LinkCfg> links;
};

Lists MakeLists(uint32_t count) {
  Lists lists;
  for (uint32_t id = 1; id <= count; ++id) {
    S3BucketCfg bucket;
    bucket.bucket_id = id;
    bucket.host = "10.0.0." + std::to_string(id % 250) + ":9000";
    bucket.bucket_name = "bucket-" + std::to_string(id);
    lists.bucket_ids.push_back(id);
    lists.buckets.push_back(bucket);
    S3TieringCfg tiering;
    tiering.tid = id;
    tiering.path = "/tier/" + std::to_string(id);
    tiering.buckets.bucket_id = id;
    tiering.buckets.backup_bucket_id = id % count + 1;
    lists.tiering_ids.push_back(id);
    lists.tierings.push_back(tiering);
  }
  return lists;
}

void Sync(S3Store& store, const Lists& l) {
  store.SyncS3InfoFromList(l.bucket_ids, l.buckets, l.tiering_ids, l.tierings, l.links);
}

void SyncWhole(benchmark::State& state) {
  const Lists lists = MakeLists(static_cast<uint32_t>(state.range(0)));
  S3Store store;
  for (auto _ : state) Sync(store, lists);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SyncWhole)->Arg(16)->Arg(256)->Arg(4096);

// state.range(1): 1 with a thread syncing beside the reads.
void ReadBucket(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const Lists lists = MakeLists(count);
  S3Store store;
  Sync(store, lists);
  std::atomic<bool> stop{false};
  std::thread syncer;
  if (state.range(1)) syncer = std::thread([&] {
      while (!stop.load(std::memory_order_relaxed)) Sync(store, lists);
    });
  uint32_t id = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store.GetS3BucketCfg(id++ % count + 1));
  stop = true;
  if (syncer.joinable()) syncer.join();
}
BENCHMARK(ReadBucket)->Args({256, 0})->Args({256, 1})->Args({4096, 0})->Args({4096, 1});

}  // namespace

BENCHMARK_MAIN();
