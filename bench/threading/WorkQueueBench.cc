// Work hand-off through MultiWorkQueue and its Worker threads, against a
// plain mutex + condition-variable queue served by the same number of
// threads. Each iteration hands over one batch of works and waits until all
// were processed; counters give works per second and the mean latency from a
// work's creation to the start of its Process. The ratio of the two
// throughputs is printed at the end.
//
// The hand-off of one call (HandOff/...): as the API server does, a caller
// adds one work and waits on its counter until a worker ran it, then stays
// away for a gap (0, or about a loopback round trip) before the next; the
// figures are the mean, p50 and p99 time from the add to the end of the
// wait. The queue has the API queue's 20 workers and one direct-only worker;
// the baselines are the plain queue with one thread and the work run by the
// caller itself. Each runs on a quiet machine and on a busy one, where as
// many threads as the machine has CPUs spin beside it at the same priority
// (busy:1): there a thread that gives its CPU away may wait a whole time
// slice to get it back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/threading/Worker.h"

namespace {

constexpr int kBatch = 1000;

struct Totals {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> latency_us{0};
};

class TimedWork : public Work {
 public:
  explicit TimedWork(Totals* totals) : totals_(totals) { timing_log = false; }
  void Process(char*, unsigned, char*, unsigned) override {
    totals_->latency_us += creation_time.ElapsedMicro();
    totals_->done++;
  }

 private:
  Totals* totals_;
};

// Waits until `target` works are done; bounded so that a lost work ends the
// run instead of hanging it.
bool WaitDone(Totals& totals, uint64_t target) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (totals.done.load() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct RunResult {
  double works_per_sec = 0;
};
RunResult multi_result, plain_result;

void Report(benchmark::State& state, Totals& totals, double seconds, RunResult& result) {
  uint64_t done = totals.done.load();
  state.counters["works/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["latency_us"] = done ? static_cast<double>(totals.latency_us.load()) / done : 0;
  if (seconds > 0) result.works_per_sec = static_cast<double>(done) / seconds;
}

void BM_MultiWorkQueue(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < threads; i++) {
    workers.push_back(std::make_unique<Worker>("bw" + std::to_string(i), queue, QueueWorkType_ALL));
    workers.back()->SetBufferLengths(4096, 4096, 0);
    workers.back()->Start();
  }
  Totals totals;
  uint64_t target = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) queue->AddDirectWork(new TimedWork(&totals));
    target += kBatch;
    if (!WaitDone(totals, target)) state.SkipWithError("works were lost");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Report(state, totals, seconds, multi_result);
  for (auto& w : workers) w->TerminateAndWake();
  for (auto& w : workers) w->Join();
}

// The baseline: one deque, one mutex, one condition variable.
class PlainQueue {
 public:
  void Add(std::unique_ptr<Work> work) {
    {
      std::lock_guard lock(mutex_);
      works_.push_back(std::move(work));
    }
    cond_.notify_one();
  }
  std::unique_ptr<Work> Fetch() {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [&] { return stop_ || !works_.empty(); });
    if (works_.empty()) return nullptr;
    std::unique_ptr<Work> work = std::move(works_.front());
    works_.pop_front();
    return work;
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::unique_ptr<Work>> works_;
  bool stop_ = false;
};

void BM_PlainMutexQueue(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  PlainQueue queue;
  std::vector<std::thread> consumers;
  for (int i = 0; i < threads; i++)
    consumers.emplace_back([&] {
      while (auto work = queue.Fetch()) work->Process(nullptr, 0, nullptr, 0);
    });
  Totals totals;
  uint64_t target = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) queue.Add(std::make_unique<TimedWork>(&totals));
    target += kBatch;
    if (!WaitDone(totals, target)) state.SkipWithError("works were lost");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Report(state, totals, seconds, plain_result);
  queue.Stop();
  for (auto& t : consumers) t.join();
}

// One call's work: counts itself done as the API's works end.
class CallWork : public Work {
 public:
  explicit CallWork(SynchronizedCounter* counter) : counter_(counter) { timing_log = false; }
  void Process(char*, unsigned, char*, unsigned) override { counter_->IncCount(); }

 private:
  SynchronizedCounter* const counter_;
};

// Spins for `gap`: the caller's time away between two calls.
void Away(std::chrono::microseconds gap) {
  const auto until = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < until) {
  }
}

enum HandOffTarget { kHandOffQueue = 0, kHandOffPlain = 1, kHandOffInline = 2 };
constexpr const char* kHandOffNames[] = {"queue", "plain", "inline"};
constexpr int kApiWorkers = 20;

struct HandOffFigures {
  double mean_us = 0;
  double p50_us = 0;
  double p99_us = 0;
};
// Per target, gap and busy flag.
std::map<std::tuple<int, int64_t, bool>, HandOffFigures> hand_off;

// Threads that keep every CPU busy at the caller's priority while they live.
class BusyMachine {
 public:
  explicit BusyMachine(bool busy) {
    const unsigned cpus = busy ? std::max(1u, std::thread::hardware_concurrency()) : 0;
    for (unsigned i = 0; i < cpus; i++)
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyMachine() {
    stop_ = true;
    for (std::thread& spinner : spinners_) spinner.join();
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

double PercentileUs(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

void BM_HandOff(benchmark::State& state, HandOffTarget target) {
  const std::chrono::microseconds gap(state.range(0));
  const bool busy = state.range(1) != 0;
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  std::vector<std::unique_ptr<Worker>> workers;
  PlainQueue plain;
  std::vector<std::thread> consumers;
  if (target == kHandOffQueue) {
    for (int i = 0; i <= kApiWorkers; i++) {
      const bool direct_only = i == kApiWorkers;
      workers.push_back(std::make_unique<Worker>(direct_only ? "bdw" : "bw" + std::to_string(i), queue,
                                                 direct_only ? QueueWorkType_DIRECT : QueueWorkType_ALL));
      workers.back()->SetBufferLengths(4096, 4096, 0);
      workers.back()->Start();
    }
  } else if (target == kHandOffPlain) {
    consumers.emplace_back([&] {
      while (auto work = plain.Fetch()) work->Process(nullptr, 0, nullptr, 0);
    });
  }
  BusyMachine machine(busy);
  std::vector<double> each_us;
  each_us.reserve(1 << 16);
  for (auto _ : state) {
    Away(gap);
    SynchronizedCounter counter;
    const auto start = std::chrono::steady_clock::now();
    if (target == kHandOffQueue) {
      queue->AddDirectWork(new CallWork(&counter));
    } else if (target == kHandOffPlain) {
      plain.Add(std::make_unique<CallWork>(&counter));
    } else {
      CallWork(&counter).Process(nullptr, 0, nullptr, 0);
    }
    // A lost work ends the run instead of hanging it.
    if (!counter.TimedWaitForCount(1, std::chrono::seconds(30))) {
      state.SkipWithError("a work was lost");
      break;
    }
    each_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  HandOffFigures figures;
  for (double us : each_us) figures.mean_us += us;
  if (!each_us.empty()) figures.mean_us /= static_cast<double>(each_us.size());
  figures.p50_us = PercentileUs(each_us, 0.50);
  figures.p99_us = PercentileUs(each_us, 0.99);
  state.counters["hand_off_us"] = figures.mean_us;
  state.counters["p50_us"] = figures.p50_us;
  state.counters["p99_us"] = figures.p99_us;
  hand_off[{target, state.range(0), busy}] = figures;
  for (auto& w : workers) w->TerminateAndWake();
  for (auto& w : workers) w->Join();
  plain.Stop();
  for (auto& t : consumers) t.join();
}

BENCHMARK(BM_MultiWorkQueue)->Arg(2)->UseRealTime();
BENCHMARK(BM_PlainMutexQueue)->Arg(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_HandOff, queue, kHandOffQueue)
    ->ArgsProduct({{0, 100}, {0, 1}})
    ->ArgNames({"gap", "busy"})
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HandOff, plain, kHandOffPlain)
    ->ArgsProduct({{0, 100}, {0, 1}})
    ->ArgNames({"gap", "busy"})
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HandOff, inline, kHandOffInline)
    ->ArgsProduct({{0, 100}, {0, 1}})
    ->ArgNames({"gap", "busy"})
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (multi_result.works_per_sec > 0 && plain_result.works_per_sec > 0)
    printf("MultiWorkQueue / plain mutex queue throughput ratio: %.3f\n",
           multi_result.works_per_sec / plain_result.works_per_sec);
  printf("\nhand-off of one call, us (mean / p50 / p99)\n%6s %5s %22s %22s %22s %12s\n", "gap us", "busy", "queue",
         "plain", "inline", "queue/plain");
  for (bool busy : {false, true}) {
    for (int64_t gap : {0, 100}) {
      auto at = [gap, busy](int target) {
        auto it = hand_off.find({target, gap, busy});
        return it == hand_off.end() ? HandOffFigures() : it->second;
      };
      auto text = [](const HandOffFigures& f) {
        char out[64];
        snprintf(out, sizeof out, "%.1f / %.1f / %.1f", f.mean_us, f.p50_us, f.p99_us);
        return std::string(out);
      };
      const HandOffFigures queue = at(kHandOffQueue), plain = at(kHandOffPlain);
      printf("%6lld %5s %22s %22s %22s %12.3f\n", static_cast<long long>(gap), busy ? "yes" : "no",
             text(queue).c_str(), text(plain).c_str(), text(at(kHandOffInline)).c_str(),
             plain.mean_us > 0 ? queue.mean_us / plain.mean_us : 0.0);
    }
  }
  return 0;
}
