// The file-system client's directory cache: cached DFS::CreateAndCacheDir
// hits at 1 and 8 threads over a warm set of directories, every hit in
// another directory or 16 in a row in each, and in the same run
// the plain form of the same step -- a std::map find and a std::list splice
// under one std::mutex, copying the record's shared pointer. The table at the
// end sets the 1-thread hit rate against the plain form (aim: at least 0.8)
// and the 8-thread aggregate against the 1-thread rate (aim: not below it),
// and prints the resident bytes per cached directory with a full cache of
// four-target RAID-0 patterns (aim: under 1 KiB). With
// --benchmark_repetitions the table takes each rate's median.
//
//   lorm_namespace_dfs_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "clustermap/StripePattern.h"
#include "namespace/dfs/DFS.h"

namespace {

// Directories hit, each thread walking them from its own offset.
constexpr int kWarmDirs = 4096;
// Files created in a row per directory: every hit elsewhere, and runs as
// an import that creates the files of a listing in key order makes them.
constexpr int64_t kRuns[] = {1, 16};
constexpr double kPlainAim = 0.8;
constexpr double kScaleAim = 1.0;
constexpr double kBytesAim = 1024;

std::string DirPath(int i) { return "/data/link1/dir" + std::to_string(i / 64) + "/sub" + std::to_string(i); }

StripePattern* FourTargets() {
  auto* pattern = new Raid0Pattern(0x80000, 1, 4);
  pattern->MutableStripeOsds() = {11, 12, 13, 14};
  return pattern;
}

DFS::DirInfo Record(int i) {
  DFS::DirInfo info;
  info.owner = 1 + i % 4;
  info.entry.owner_id = info.owner;
  info.entry.parent_entry_id = "1F-5F000000-" + std::to_string(i / 64);
  info.entry.entry_id = "2A-5F000000-" + std::to_string(i);
  info.entry.file_name = "sub" + std::to_string(i);
  info.entry.entry_type = EntryInfo::kTypeDirectory;
  info.pattern = FourTargets();
  info.project_id = 0;
  return info;
}

std::vector<std::string> paths;
std::shared_ptr<DFS> dfs;
EntryInfo parent;

// The plain form.
struct PlainCache {
  std::mutex mutex;
  std::map<std::string, std::pair<std::shared_ptr<DFS::DirInfo>, std::list<std::string_view>::iterator>> map;
  std::list<std::string_view> lru;

  std::shared_ptr<DFS::DirInfo> Find(const std::string& path) {
    std::lock_guard lock(mutex);
    auto found = map.find(path);
    if (found == map.end()) return nullptr;
    lru.splice(lru.begin(), lru, found->second.second);
    return found->second.first;
  }
};
PlainCache plain;

// By form, files in a row and threads.
std::map<std::string, std::map<std::pair<int64_t, int>, std::vector<double>>> rates;

// Argument 0: the files created in a row in one directory; 1 spreads every
// hit to another directory, the worst case of the recency list.
void DfsHits(benchmark::State& state) {
  const auto run = static_cast<size_t>(state.range(0));
  size_t i = static_cast<size_t>(state.thread_index()) * 977 * run;
  for (auto _ : state) {
    auto [err, info] = dfs->CreateAndCacheDir(&parent, 1, paths[i / run % paths.size()], true, 0, 0, 0);
    if (err != LormErr_OK || !info) state.SkipWithError("a warm directory missed the cache");
    benchmark::DoNotOptimize(info);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void PlainHits(benchmark::State& state) {
  const auto run = static_cast<size_t>(state.range(0));
  size_t i = static_cast<size_t>(state.thread_index()) * 977 * run;
  for (auto _ : state) {
    // By value, as the client takes its path.
    std::string path = paths[i / run % paths.size()];
    auto info = plain.Find(path);
    benchmark::DoNotOptimize(info);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// Collects the aggregate items per second of each run.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto items = run.counters.find("items_per_second");
      if (items == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      const int64_t in_a_row = std::stoll(run.run_name.args);
      rates[name][{in_a_row, static_cast<int>(run.threads)}].push_back(items->second.value);
    }
  }
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The resident bytes of the process now (VmRSS), 0 when unknown.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024;
  return 0;
}

// Resident bytes per entry of a full cache of its own.
double BytesPerCachedDir() {
  const double before = ResidentBytes();
  auto full = std::make_shared<DFS>(ClusterMap{}, [](uint64_t) { return false; }, RpcClock::NeverAborted());
  for (int i = 0; i < static_cast<int>(DFS::kCapacity); ++i) {
    DFS::DirInfo info = Record(i);
    (void)full->AddDirInfo(DirPath(i), info, true);
  }
  const double after = ResidentBytes();
  return (after - before) / static_cast<double>(DFS::kCapacity);
}

void PrintTable(double bytes_per_dir) {
  auto verdict = [](bool met) { return met ? "met" : "missed"; };
  std::printf("\n%-44s %-14s %-14s %-8s %s\n", "measure", "value", "against", "ratio", "aim");
  for (int64_t run : kRuns) {
    const double dfs1 = Median(rates["DfsHits"][{run, 1}]);
    const double dfs8 = Median(rates["DfsHits"][{run, 8}]);
    const double plain1 = Median(rates["PlainHits"][{run, 1}]);
    const double plain8 = Median(rates["PlainHits"][{run, 8}]);
    const std::string shape = fmt::format("{} in a row,", run);
    const double r1 = plain1 > 0 ? dfs1 / plain1 : 0;
    std::printf("%-44s %-14.0f %-14.0f %-8.2f %.1f %s\n", (shape + " hits/s 1 thread (vs plain)").c_str(), dfs1,
                plain1, r1, kPlainAim, verdict(r1 >= kPlainAim));
    const double r8 = dfs1 > 0 ? dfs8 / dfs1 : 0;
    std::printf("%-44s %-14.0f %-14.0f %-8.2f %.1f %s\n", (shape + " hits/s 8 threads (vs 1)").c_str(), dfs8, dfs1,
                r8, kScaleAim, verdict(r8 >= kScaleAim));
    std::printf("%-44s %-14.0f %-14.0f %-8.2f\n", (shape + " plain hits/s 8 threads (vs 1)").c_str(), plain8,
                plain1, plain1 > 0 ? plain8 / plain1 : 0);
  }
  std::printf("%-44s %-14.0f %-14s %-8s %.0f %s\n", "resident bytes per cached dir", bytes_per_dir, "-", "-",
              kBytesAim, verdict(bytes_per_dir > 0 && bytes_per_dir < kBytesAim));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Measured first, before the warm set exists, so that nothing else grows
  // the process meanwhile.
  const double bytes_per_dir = BytesPerCachedDir();

  dfs = std::make_shared<DFS>(ClusterMap{}, [](uint64_t) { return false; }, RpcClock::NeverAborted());
  for (int i = 0; i < kWarmDirs; ++i) {
    paths.push_back(DirPath(i));
    DFS::DirInfo info = Record(i);
    (void)dfs->AddDirInfo(paths.back(), info, true);
    auto copy = std::make_shared<DFS::DirInfo>(Record(i));
    auto [slot, inserted] = plain.map.try_emplace(paths.back());
    plain.lru.push_front(slot->first);
    slot->second = {std::move(copy), plain.lru.begin()};
  }
  // Each form runs at 1 and 8 threads back to back, so that both meet the
  // same load of the machine.
  for (int64_t run : kRuns) {
    for (int threads : {1, 8}) {
      benchmark::RegisterBenchmark("DfsHits", &DfsHits)->Arg(run)->Threads(threads)->UseRealTime();
      benchmark::RegisterBenchmark("PlainHits", &PlainHits)->Arg(run)->Threads(threads)->UseRealTime();
    }
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable(bytes_per_dir);
  // The plain form's records own their patterns through nothing: free them.
  for (auto& [path, slot] : plain.map) delete slot.first->pattern;
  dfs.reset();
  return 0;
}
