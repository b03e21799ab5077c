// The project-id walk of a recursive quota add against the stand-in, which
// answers each request of the walk (owner lookups, listings, project-id
// requests, record reads and writes) a delay d later. RTT is d plus the
// loopback round trip measured in the same run (sequential record reads
// without delay). Three shapes, each for d = 1 ms and 0.2 ms:
//   files  one directory of 100,000 files; aim 0.9 x min(8, pool size)/RTT
//          files/s, the eight setters keeping the pool busy
//   dirs   10,000 directories of 10 files; aim 0.9 / ((3 + r) x RTT)
//          directories/s, r the owner lookups per directory
//   chain  a chain of 250 and of 500 directories; the rate per level of
//          the longer chain against the shorter one (aim 0.9: linear)
//   reset  1,000 directories of 10 files below a nested quota: the add's
//          walk that stamps the nested quota, then the deletion's reset
//          walk that gives the tree back the enclosing quota's id, over
//          the same tree, three rounds in one run; the median of the
//          rounds' reset entries/s against the add's (aim 0.95)
//   task   the same tree as reset below /q: the add task's steps (its
//          report cycle's 5-second floor left out) against the synchronous
//          add continuing the same processing record, three rounds; the
//          median of the rounds' task entries/s against the add's
//          (aim 0.95)
// The files, dirs and chain shapes also count what each serial round trip
// of the walker adds to d, from the arrival times the stand-in recorded
// (the step_* counters, CountWalkerSteps).
// LORM_BENCH_SCALE=k divides the sizes by k for a quick look.
//
// The closing table gives, per shape, the figure reached, the bound it is
// held against, their ratio and the aim the ratio is to reach. For the
// shapes held against RTT it also gives what plain sockets reach against
// d + round trip on this machine in the same run (one blocking exchange
// with the same delay, no agent code): the ceiling the host sets for a
// client that sleeps while its request is out. For the directories it
// gives as well what a plain client reaches that sends the walk's own
// requests again, the stamps beside the walker's steps (PlainWalkReplay):
// the stand-in's threads then compete for the same processors as in the
// walk, which the single exchange never shows.
//
//   lorm_quota_bench [benchmark flags]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "cluster-sim/SimQuotaTable.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/rpc/MsgLib.h"
#include "quota/AddProjectQuotaTaskWorker.h"
#include "quota/QuotaCluster.h"
#include "PlainWalkReplay.h"
#include "support/BareExchange.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kAim = 0.9;
// The reset walk against the add's walk over the same tree.
constexpr double kResetAim = 0.95;
// The add task's steps against the synchronous add over the same tree.
constexpr double kTaskAim = 0.95;
constexpr int kSetters = AddOrUpdateProjectQuotaWork::kHandlerNum;

int Scale() {
  const char* text = std::getenv("LORM_BENCH_SCALE");
  int scale = text ? std::atoi(text) : 1;
  return scale > 0 ? scale : 1;
}

struct Result {
  double figure = 0;
  double bound = 0;
  double aim = 0;
  std::string unit;
  // The bound with the delay the stand-in's pause really took in place of
  // d (a loaded machine stretches it); 0 where it does not apply.
  double bound_spent = 0;
  // The delay of a shape held against RTT (0: none), and what plain
  // blocking exchanges with that delay reach against d + round trip,
  // measured once the shapes have run.
  int64_t delay_us = 0;
  double ceiling = 0;
  // The directories shape only: what the walk's own requests reach against
  // the bound when a plain client sends them again (PlainWalkReplay), the
  // setters' stamps beside the walker's steps as in the walk.
  double walk_ceiling = 0;
};
std::map<std::string, Result> results;

// The stand-in delays every request the walk sends by `delay`.
void DelayAll(quotatest::QuotaCluster& c, std::chrono::microseconds delay) {
  for (uint16_t type : {ListProjectQuotaInfoMsg::kType, AddProjectQuotaInfoMsg::kType, SetProjectIDMsg::kType,
                        DeleteProjectQuotaInfoMsg::kType, GetEntryInfoMsg::kType})
    c.quota.SetDelay(type, delay);
  c.ns.cluster.SetHandler(LocateOwnerMDSMsg::kType, [&c, delay](const sim::SimRequest& req) {
    sim::SimQuotaTable::Pause(delay);
    return c.ns.names.Locate(req);
  });
  c.ns.cluster.SetHandler(ListDirFromOffsetMsg::kType, [&c, delay](const sim::SimRequest& req) {
    sim::SimQuotaTable::Pause(delay);
    return c.ns.directory_ops.ListPage(req);
  });
}

// The mean loopback round trip of a record read, in seconds.
double LoopbackRtt(quotatest::QuotaCluster& c) {
  constexpr int kRounds = 2000;
  NodeRef master = c.ns.masters.master;
  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    ListProjectQuotaInfoMsg request;
    request.query_type = ListProjectQuotaInfoMsg::kQueryByEntryId;
    MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, ListProjectQuotaInfoRespMsg::kType, {0, true, false});
    benchmark::DoNotOptimize(ctx.err);
  }
  c.ns.cluster.ClearRecords();
  return std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
}

// The mean time one stand-in pause of `delay` takes, in microseconds: what
// the stand-in's delay really adds, beside the d the bound counts.
double PauseSpentUs(std::chrono::microseconds delay) {
  constexpr int kPauses = 200;
  auto start = Clock::now();
  for (int i = 0; i < kPauses; ++i) sim::SimQuotaTable::Pause(delay);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kPauses;
}

// The walker's own requests, named by their step in a directory: owner
// lookups, directory stamps and the two listings (the setters send only
// file stamps); null for any other.
const char* WalkerStep(const sim::SimRequest& req) {
  if (req.msg_type == LocateOwnerMDSMsg::kType) return "lookup";
  if (const auto* stamp = req.As<SetProjectIDMsg>())
    return stamp->entry_type == static_cast<uint8_t>(EntryInfo::kTypeDirectory) ? "stamp" : nullptr;
  if (const auto* list = req.As<ListDirFromOffsetMsg>()) return list->filter_flag ? "files" : "dirs";
  return nullptr;
}

// Between two walker requests the walker waited for one answer, which the
// stand-in sent d after the first one arrived: the time between their
// arrivals beyond d is what a serial round trip adds to d (the answer's way
// back, the walker's step, the next request's way out). Counted as its
// mean and median over all the walker's steps ("step_us",
// "step_p50_us"), and as the mean per pair of steps that follow each other
// ("step_<from>_<to>_us"), where at least 100 of them were seen.
void CountWalkerSteps(benchmark::State& state, const std::vector<sim::SimRequestPtr>& requests,
                      std::chrono::microseconds delay) {
  constexpr size_t kFewest = 100;
  std::map<std::string, std::vector<double>> by_pair;
  std::vector<double> all;
  const sim::SimRequest* prev = nullptr;
  const char* prev_step = nullptr;
  for (const sim::SimRequestPtr& req : requests) {
    const char* step = WalkerStep(*req);
    if (!step) continue;
    if (prev) {
      const double us = std::chrono::duration<double, std::micro>(req->received - prev->received - delay).count();
      by_pair[std::string(prev_step) + "_" + step].push_back(us);
      all.push_back(us);
    }
    prev = req.get();
    prev_step = step;
  }
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
  };
  if (all.size() < kFewest) return;
  state.counters["step_us"] = mean(all);
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  state.counters["step_p50_us"] = all[all.size() / 2];
  for (const auto& [pair, v] : by_pair)
    if (v.size() >= kFewest) state.counters["step_" + pair + "_us"] = mean(v);
}

// One recursive add over the tree `build` describes below /q; the walk's
// seconds, and the loopback RTT measured before.
double Walk(benchmark::State& state, const std::function<void(quotatest::QuotaCluster&)>& build,
            std::chrono::microseconds delay, double& rtt, uint64_t& lookups, uint64_t* requests = nullptr,
            double* rtt_spent = nullptr, double* replay_seconds = nullptr) {
  int max_in_flight = 0;
  quotatest::QuotaCluster c;
  c.ns.Dir("/q", 1);
  build(c);
  c.ns.Apply();
  rtt = std::chrono::duration<double>(delay).count() + LoopbackRtt(c);
  DelayAll(c, delay);
  // The stand-in builds its view of a new description on the first request
  // that needs it, for 100,000 entries most of a second. Built here, before
  // the clock starts, as the reset and task shapes' trees are (they look
  // their entries up first), so that the walk alone is timed.
  (void)c.EidOf("/q");
  quotatest::Request request;
  request.recursive = true;
  auto start = Clock::now();
  quotatest::Answer answer = c.Run(request);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (answer.err != LormErr_OK) state.SkipWithError(answer.text.c_str());
  lookups = c.Count(LocateOwnerMDSMsg::kType);
  {
    std::vector<sim::SimRequestPtr> all = c.ns.cluster.Requests();
    if (requests) *requests = all.size();
    CountWalkerSteps(state, all, delay);
    if (replay_seconds) {
      *replay_seconds = quotabench::PlainWalkReplay(all, kSetters).Run();
      if (*replay_seconds <= 0) state.SkipWithError("the plain replay of the walk failed");
    }
  }
  max_in_flight = c.quota.MaxFilesInFlight();
  state.counters["max_files_in_flight"] = max_in_flight;
  state.counters["rtt_us"] = rtt * 1e6;
  const double spent_us = PauseSpentUs(delay);
  state.counters["pause_spent_us"] = spent_us;
  if (rtt_spent) *rtt_spent = rtt - std::chrono::duration<double>(delay).count() + spent_us * 1e-6;
  return seconds;
}

std::chrono::microseconds DelayOf(const benchmark::State& state) {
  return std::chrono::microseconds(state.range(0));
}

std::string Key(const char* shape, const benchmark::State& state) {
  return std::string(shape) + " d=" + std::to_string(state.range(0)) + "us";
}

void Files(benchmark::State& state) {
  const int files = 100000 / Scale();
  for (auto _ : state) {
    double rtt = 0;
    double rtt_spent = 0;
    uint64_t lookups = 0;
    double seconds = Walk(
        state,
        [files](quotatest::QuotaCluster& c) {
          for (int i = 0; i < files; ++i) c.ns.File("/q/f" + std::to_string(i), 1);
        },
        DelayOf(state), rtt, lookups, nullptr, &rtt_spent);
    state.SetIterationTime(seconds);
    const double conns = std::min<double>(kSetters, quotatest::kPoolSize);
    results[Key("files", state)] = {files / seconds, conns / rtt, kAim, "files/s against min(8, pool)/RTT",
                                    conns / rtt_spent, state.range(0)};
  }
}

void Dirs(benchmark::State& state) {
  const int dirs = 10000 / Scale();
  for (auto _ : state) {
    double rtt = 0;
    double rtt_spent = 0;
    double replay_seconds = 0;
    uint64_t lookups = 0;
    uint64_t requests = 0;
    double seconds = Walk(
        state,
        [dirs](quotatest::QuotaCluster& c) {
          for (int d = 0; d < dirs; ++d) {
            const std::string dir = "/q/d" + std::to_string(d);
            c.ns.Dir(dir, 1);
            for (int f = 0; f < 10; ++f) c.ns.File(dir + "/f" + std::to_string(f), 1);
          }
        },
        DelayOf(state), rtt, lookups, &requests, &rtt_spent, &replay_seconds);
    state.SetIterationTime(seconds);
    const double r = static_cast<double>(lookups) / (dirs + 1);
    const double bound = 1 / ((3 + r) * rtt);
    Result& result = results[Key("dirs", state)];
    result = {dirs / seconds, bound, kAim, "dirs/s against 1/((3 + r) x RTT)", 1 / ((3 + r) * rtt_spent),
              state.range(0)};
    if (replay_seconds > 0) {
      result.walk_ceiling = dirs / replay_seconds / bound;
      state.counters["plain_walk_dirs_per_s"] = dirs / replay_seconds;
    }
    state.counters["lookups_per_dir"] = r;
    // 14 when the walker sends only the 3 + r it is held against (and its
    // ten files go to the setters).
    state.counters["requests_per_dir"] = static_cast<double>(requests) / dirs;
  }
}

// Levels per second by delay and chain length.
std::map<int64_t, std::map<int64_t, double>> chain_rates;

void Chain(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(1));
  for (auto _ : state) {
    double rtt = 0;
    uint64_t lookups = 0;
    double seconds = Walk(
        state,
        [levels](quotatest::QuotaCluster& c) {
          std::string dir = "/q";
          for (int i = 0; i < levels; ++i) c.ns.Dir(dir += "/c", 1);
        },
        DelayOf(state), rtt, lookups);
    state.SetIterationTime(seconds);
    chain_rates[state.range(0)][levels] = levels / seconds;
    state.counters["levels_per_s"] = levels / seconds;
  }
}

// The add's walk and the deletion's reset walk over one tree: /q holds the
// enclosing quota, /q/b the nested one that is added and then deleted, in
// each of kRounds rounds.
void Reset(benchmark::State& state) {
  constexpr uint64_t kOuterQuota = 900;
  constexpr int kRounds = 3;
  const int dirs = 1000 / Scale();
  const double entries = dirs * 11.0 + 1;
  for (auto _ : state) {
    quotatest::QuotaCluster c;
    c.ns.Dir("/q", 1);
    c.ns.Dir("/q/b", 1);
    for (int d = 0; d < dirs; ++d) {
      const std::string dir = "/q/b/d" + std::to_string(d);
      c.ns.Dir(dir, 1);
      for (int f = 0; f < 10; ++f) c.ns.File(dir + "/f" + std::to_string(f), 1);
    }
    c.ns.Apply();
    // Each round's add finds the tree as the first one did: unstamped.
    std::vector<std::string> nested;
    for (int d = 0; d < dirs; ++d) {
      const std::string dir = "/q/b/d" + std::to_string(d);
      nested.push_back(c.EidOf(dir));
      for (int f = 0; f < 10; ++f) nested.push_back(c.EidOf(dir + "/f" + std::to_string(f)));
    }
    nested.push_back(c.EidOf("/q/b"));
    sim::SimQuotaRecord outer;
    outer.quota_id = kOuterQuota;
    outer.recursive = true;
    c.SeedRecord("/q", OpStatus::kFinished, outer);
    c.Stamp("/q", kOuterQuota);
    const double rtt = std::chrono::duration<double>(DelayOf(state)).count() + LoopbackRtt(c);
    DelayAll(c, DelayOf(state));

    std::vector<double> add_rates;
    std::vector<double> reset_rates;
    std::vector<double> ratios;
    double seconds = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (const std::string& eid : nested) c.quota.SetProjectId(eid, 0);
      quotatest::Request add;
      add.path = "/q/b";
      add.recursive = true;
      auto start = Clock::now();
      quotatest::Answer added = c.Run(add);
      const double add_seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (added.err != LormErr_OK) state.SkipWithError(added.text.c_str());
      const uint64_t stamped = c.IdOf("/q/b/d" + std::to_string(dirs - 1) + "/f9");
      if (stamped == 0 || stamped == kOuterQuota) state.SkipWithError("the add's walk left an entry unstamped");

      start = Clock::now();
      quotatest::Answer deleted = c.Delete("/q/b");
      const double reset_seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (deleted.err != LormErr_OK) state.SkipWithError(deleted.text.c_str());
      if (c.IdOf("/q/b/d" + std::to_string(dirs - 1) + "/f9") != kOuterQuota)
        state.SkipWithError("the reset walk left the nested quota's id");
      seconds += add_seconds + reset_seconds;
      add_rates.push_back(entries / add_seconds);
      reset_rates.push_back(entries / reset_seconds);
      ratios.push_back(add_seconds / reset_seconds);
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    state.SetIterationTime(seconds);
    // The round whose ratio is the median gives figure and bound.
    const double ratio = median(ratios);
    const size_t at = static_cast<size_t>(std::find(ratios.begin(), ratios.end(), ratio) - ratios.begin());
    results[Key("reset", state)] = {reset_rates[at], add_rates[at], kResetAim,
                                    "entries/s against the add's (median of 3 rounds)"};
    state.counters["add_entries_per_s"] = median(add_rates);
    state.counters["reset_entries_per_s"] = median(reset_rates);
    state.counters["rtt_us"] = rtt * 1e6;
  }
}

// The add task against the synchronous add: each round resets the tree and
// stores the record processing, as the task's pre-check leaves it, then
// times the task's steps (Process start to the steps' end; the report
// thread's first cycle is released at once after it) and then the
// synchronous add that continues the same record.
void Task(benchmark::State& state) {
  constexpr uint64_t kQuota = 700;
  constexpr int kRounds = 3;
  const int dirs = 1000 / Scale();
  const double entries = dirs * 11.0 + 1;
  for (auto _ : state) {
    quotatest::QuotaCluster c;
    c.ns.Dir("/q", 1);
    std::vector<std::string> tree{};
    for (int d = 0; d < dirs; ++d) {
      const std::string dir = "/q/d" + std::to_string(d);
      c.ns.Dir(dir, 1);
      for (int f = 0; f < 10; ++f) c.ns.File(dir + "/f" + std::to_string(f), 1);
    }
    c.ns.Apply();
    tree.push_back(c.EidOf("/q"));
    for (int d = 0; d < dirs; ++d) {
      const std::string dir = "/q/d" + std::to_string(d);
      tree.push_back(c.EidOf(dir));
      for (int f = 0; f < 10; ++f) tree.push_back(c.EidOf(dir + "/f" + std::to_string(f)));
    }
    auto fresh_round = [&] {
      for (const std::string& eid : tree) c.quota.SetProjectId(eid, 0);
      sim::SimQuotaRecord record;
      record.quota_id = kQuota;
      record.recursive = true;
      c.SeedRecord("/q", OpStatus::kProcessing, record);
    };
    const double rtt = std::chrono::duration<double>(DelayOf(state)).count() + LoopbackRtt(c);
    DelayAll(c, DelayOf(state));
    std::unique_ptr<task::TaskEngine> engine = c.Engine();

    std::vector<double> task_rates;
    std::vector<double> add_rates;
    std::vector<double> ratios;
    double seconds = 0;
    for (int round = 0; round < kRounds; ++round) {
      fresh_round();
      task::Task fetched = c.FetchedTask(task::TaskOp::kAddQuota);
      fetched.add_quota.path = "/q";
      fetched.add_quota.recursive = true;
      engine->AddCount();
      auto worker = std::make_unique<task::AddProjectQuotaTaskWorker>(fetched, engine.get());
      task::AddProjectQuotaTaskWorker* raw = worker.get();
      Clock::time_point ended;
      worker->SetReportWait([raw, &ended](std::chrono::seconds) {
        (void)raw->StepsEnded().TimedWaitForCount(1, std::chrono::hours(1));
        ended = Clock::now();
        return false;
      });
      auto start = Clock::now();
      worker->Process(nullptr, 0, nullptr, 0);
      const double task_seconds = std::chrono::duration<double>(ended - start).count();
      if (worker->Record().status != task::TaskStatus::kSuccess) state.SkipWithError("the add task failed");
      worker.reset();
      if (c.IdOf("/q/d" + std::to_string(dirs - 1) + "/f9") != kQuota)
        state.SkipWithError("the task's walk left an entry unstamped");

      fresh_round();
      quotatest::Request add;
      add.path = "/q";
      add.recursive = true;
      add.project_continue = true;
      start = Clock::now();
      quotatest::Answer added = c.Run(add);
      const double add_seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (added.err != LormErr_OK) state.SkipWithError(added.text.c_str());
      seconds += task_seconds + add_seconds;
      task_rates.push_back(entries / task_seconds);
      add_rates.push_back(entries / add_seconds);
      ratios.push_back(add_seconds / task_seconds);
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    state.SetIterationTime(seconds);
    const double ratio = median(ratios);
    const size_t at = static_cast<size_t>(std::find(ratios.begin(), ratios.end(), ratio) - ratios.begin());
    results[Key("task", state)] = {task_rates[at], add_rates[at], kTaskAim,
                                   "entries/s against the synchronous add's (median of 3 rounds)"};
    state.counters["task_entries_per_s"] = median(task_rates);
    state.counters["add_entries_per_s"] = median(add_rates);
    state.counters["rtt_us"] = rtt * 1e6;
  }
}

void PrintLine(const std::string& key, double figure, double bound, double aim, const std::string& unit,
               double bound_spent = 0, double ceiling = 0, double walk_ceiling = 0) {
  const double ratio = bound > 0 ? figure / bound : 0;
  auto shown = [](double value) { return value > 0 ? std::to_string(value).substr(0, 5) : std::string("-"); };
  std::printf("%-20s %12.0f %12.0f %7.3f %6.2f  %-6s %8s %6s %6s  %s\n", key.c_str(), figure, bound, ratio, aim,
              ratio >= aim ? "met" : "MISSED", shown(bound_spent > 0 ? figure / bound_spent : 0).c_str(),
              shown(ceiling).c_str(), shown(walk_ceiling).c_str(), unit.c_str());
}

// What plain blocking exchanges with the walk's small answers reach
// against d + round trip, for each delay a shape was held against RTT with.
void MeasureHostCeilings() {
  constexpr size_t kAnswerBytes = 64;
  constexpr int kRounds = 3;
  std::map<int64_t, double> by_delay;
  for (auto& [key, r] : results) {
    if (r.delay_us == 0) continue;
    auto [it, fresh] = by_delay.try_emplace(r.delay_us, 0);
    if (fresh)
      it->second = benchsupport::MedianBareCeiling(std::chrono::microseconds(r.delay_us), kAnswerBytes, kRounds);
    r.ceiling = it->second;
  }
}

void PrintTable() {
  // ratio* holds the figure against the bound with the pause the stand-in
  // really took instead of d: what the walk reaches on a machine that
  // stretches short sleeps. host is what plain blocking exchanges reach
  // against d + round trip here, one at a time; plain is what a plain
  // client sending the walk's own requests reaches (directories only).
  std::printf("\n%-20s %12s %12s %7s %6s  %-6s %8s %6s %6s  %s\n", "shape", "figure", "bound", "ratio", "aim", "",
              "ratio*", "host", "plain", "unit");
  for (const auto& [key, r] : results)
    PrintLine(key, r.figure, r.bound, r.aim, r.unit, r.bound_spent, r.ceiling, r.walk_ceiling);
  for (const auto& [delay, by_levels] : chain_rates) {
    if (by_levels.size() < 2) continue;
    PrintLine("chain d=" + std::to_string(delay) + "us", by_levels.rbegin()->second, by_levels.begin()->second, kAim,
              "levels/s of the longest chain against the shortest");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int delay_us : {1000, 200}) {
    benchmark::RegisterBenchmark("Files", &Files)->Arg(delay_us)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("Dirs", &Dirs)->Arg(delay_us)->Iterations(1)->UseManualTime();
    for (int levels : {250, 500})
      benchmark::RegisterBenchmark("Chain", &Chain)->Args({delay_us, levels})->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("Reset", &Reset)->Arg(delay_us)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("Task", &Task)->Arg(delay_us)->Iterations(1)->UseManualTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MeasureHostCeilings();
  PrintTable();
  return 0;
}
