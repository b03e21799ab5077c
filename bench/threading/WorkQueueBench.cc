// Work hand-off through MultiWorkQueue and its Worker threads, against a
// plain mutex + condition-variable queue served by the same number of
// threads. Each iteration hands over one batch of works and waits until all
// were processed; counters give works per second and the mean latency from a
// work's creation to the start of its Process. The ratio of the two
// throughputs is printed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/threading/MultiWorkQueue.h"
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

BENCHMARK(BM_MultiWorkQueue)->Arg(2)->UseRealTime();
BENCHMARK(BM_PlainMutexQueue)->Arg(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (multi_result.works_per_sec > 0 && plain_result.works_per_sec > 0)
    printf("MultiWorkQueue / plain mutex queue throughput ratio: %.3f\n",
           multi_result.works_per_sec / plain_result.works_per_sec);
  return 0;
}
