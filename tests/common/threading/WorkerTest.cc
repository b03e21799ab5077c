/*
 * Runs real Worker threads on a shared MultiWorkQueue and checks what they do with the works they
 * fetch. A test allocates a TrackedWork, hands it to the queue and gives up ownership; a worker
 * processes it with its buffers, or answers it as failed if it throws, and then deletes it.
 * Deletion is the last step, so the tests wait for it in the shared WorkLog before reading the
 * other records. A worker's buffer lengths are set before Start, and an idle worker has to be
 * woken as well as told to stop.
 */
#include "common/threading/Worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <set>
#include <utility>

#include "common/threading/MultiWorkQueue.h"
#include "common/threading/SynchronizedCounter.h"
#include "common/threading/FakeThreadingApp.h"
#include "common/threading/TrackedWork.h"

namespace {

constexpr uint64_t kSmallBuf = 4096;

// A pool of started workers on one queue, stopped and joined on destruction
// as the application does it.
class Pool {
 public:
  // Creates and configures every worker before starting the first, naming them w0, w1 and so on in
  // the order of `types`.
  Pool(std::shared_ptr<MultiWorkQueue> queue, std::vector<QueueWorkType> types) : queue_(std::move(queue)) {
    int n = 0;
    for (QueueWorkType type : types) {
      auto worker = std::make_unique<Worker>("w" + std::to_string(n++), queue_, type);
      worker->SetBufferLengths(kSmallBuf, kSmallBuf, 0);
      workers_.push_back(std::move(worker));
    }
    for (auto& w : workers_) w->Start();
  }
  ~Pool() {
    // All workers are told to stop before the first join, so they wind down side by side instead
    // of one after another. Waking them matters because an idle worker sleeps on the queue and
    // would not notice the stop flag.
    for (auto& w : workers_) w->TerminateAndWake();
    for (auto& w : workers_) EXPECT_TRUE(w->TimedJoin(10000)) << w->GetName();
  }
  Worker& operator[](size_t i) { return *workers_[i]; }

 private:
  // Declared before the workers and so destroyed after them; the pool holds its own reference to
  // the queue for as long as they exist.
  std::shared_ptr<MultiWorkQueue> queue_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

TEST(WorkerTest, WorkersProcessAndDeleteWorks) {
  struct Case {
    std::vector<QueueWorkType> types;
    bool indirect;
  } cases[] = {
      {{QueueWorkType_ALL}, false},
      {{QueueWorkType_ALL}, true},
      {{QueueWorkType_DIRECT}, false},
      {{QueueWorkType_ALL, QueueWorkType_DIRECT, QueueWorkType_ALL}, false},
  };
  for (const auto& c : cases) {
    FakeThreadingApp app;
    ScopedApp scoped(&app);
    WorkLog log;
    auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
    {
      Pool pool(queue, c.types);
      for (int i = 0; i < 20; i++) {
        auto* work = new TrackedWork(i, &log);
        c.indirect ? queue->AddIndirectWork(work) : queue->AddDirectWork(work);
      }
      // Waiting for the deletions rather than the processing ensures that each work is completely
      // finished before the pool is stopped.
      EXPECT_TRUE(WaitUntil([&] { return log.Deleted().size() == 20; }));
    }
    std::vector<int> processed = log.Processed();
    // Three workers may finish the works in a different order from the one they were queued in, so
    // the ids are sorted before comparing.
    std::sort(processed.begin(), processed.end());
    std::vector<int> all(20);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(processed, all);
    for (unsigned len : log.buffer_lengths) EXPECT_EQ(len, kSmallBuf);
    // Each worker registers with the application once, so the count equals the number of workers,
    // not of works.
    EXPECT_EQ(app.registered.load(), static_cast<int>(c.types.size()));
    EXPECT_TRUE(app.Exceptions().empty());
  }
}

TEST(WorkerTest, RequestCallerWaitsOnTheCounter) {
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  Pool pool(queue, {QueueWorkType_DIRECT});
  // The caller waits on a counter of its own because the worker deletes the work after processing,
  // so the work itself cannot be asked whether it is done.
  SynchronizedCounter counter;
  auto* work = new TrackedWork(1, nullptr);
  work->body = [&](TrackedWork&) { counter.IncCount(); };
  queue->AddDirectWork(work);
  EXPECT_TRUE(counter.TimedWaitForCount(1, std::chrono::seconds(10)));
}

TEST(WorkerTest, DirectOnlyWorkerLeavesIndirectWorks) {
  WorkLog log;
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  {
    Pool pool(queue, {QueueWorkType_DIRECT});
    // Queued first on purpose: a direct-only worker must pass over it and still reach the direct
    // work behind it.
    queue->AddIndirectWork(new TrackedWork(1, &log));
    queue->AddDirectWork(new TrackedWork(2, &log));
    EXPECT_TRUE(WaitUntil([&] { return log.Processed().size() == 1; }));
    EXPECT_EQ(log.Processed(), std::vector<int>{2});
    EXPECT_EQ(queue->TotalPending(), 1u);
  }
  // Stopping the pool must not run the leftover indirect work either.
  EXPECT_EQ(log.Processed(), std::vector<int>{2});
}

TEST(WorkerTest, InvalidWorkTypeIsHandedToTheApplication) {
  FakeThreadingApp app;
  ScopedApp scoped(&app);
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  // 2 is not a type the worker accepts. Its thread reports the error to the application and ends
  // by itself, which is why the join succeeds without a stop request.
  Worker worker("w9", queue, static_cast<QueueWorkType>(2));
  worker.Start();
  ASSERT_TRUE(worker.TimedJoin(10000));
  EXPECT_EQ(app.Exceptions(), std::vector<std::string>{"Invalid worktype=2"});
}

TEST(WorkerTest, AnExceptionFromAWorkEndsThatWorkOnly) {
  FakeThreadingApp app;
  ScopedApp scoped(&app);
  WorkLog log;
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  Pool pool(queue, {QueueWorkType_ALL});
  // A standard exception, one of another type, then a work that succeeds:
  // the worker answers the two failures and serves the third.
  auto* standard = new TrackedWork(1, &log);
  standard->body = [](TrackedWork&) { throw std::runtime_error("bad request"); };
  auto* other = new TrackedWork(2, &log);
  other->body = [](TrackedWork&) { throw 7; };
  queue->AddDirectWork(standard);
  queue->AddDirectWork(other);
  queue->AddDirectWork(new TrackedWork(3, &log));
  ASSERT_TRUE(WaitUntil([&] { return log.Deleted().size() == 3; }));
  // One worker takes the works in queue order, so the order is fixed. The failed ones are missing
  // from Processed because their bodies throw before TrackedWork reaches its logging.
  EXPECT_EQ(log.Failed(), (std::vector<int>{1, 2}));
  EXPECT_EQ(log.Processed(), std::vector<int>{3});
  // A work's exception is handled inside the worker: it does not reach the application and does
  // not set the stop flag.
  EXPECT_TRUE(app.Exceptions().empty());
  EXPECT_FALSE(pool[0].IsTerminating());
}

// An allocation that fails for the lengths listed and is the real one for
// every other.
WorkerBufferAlloc FailingFor(std::set<uint64_t> failing) {
  // The set is moved into the returned function, which therefore owns it and can be called after
  // the argument is gone.
  return [failing = std::move(failing)](uint64_t len) {
    return failing.count(len) ? nullptr : AllocPageAlignedBuffer(len);
  };
}

TEST(WorkerTest, ABufferThatCannotBeHadStaysAbsentAndTheWorkerServesOn) {
  struct Case {
    // The three buffers get different lengths, so naming a length selects which one allocation
    // fails: 1111 for input, 2222 for output, 3333 for the extra buffer.
    uint64_t failing;
    std::string warning;
  } cases[] = {
      {1111, "Failed to posix_memalign bufin_len=1111"},
      {2222, "Failed to posix_memalign bufout_len=2222"},
      {3333, "Failed to posix_memalign extra_buf_len=3333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    FakeThreadingApp app;
    ScopedApp scoped(&app);
    LogCapture capture(3);
    WorkLog log;
    auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
    Worker worker("wfail", queue, QueueWorkType_ALL, FailingFor({c.failing}));
    worker.SetBufferLengths(1111, 2222, 3333);
    worker.Start();
    std::vector<TrackedWork::Buffers> seen(2);
    std::vector<std::pair<char*, uint32_t>> extra(2);
    for (int i = 0; i < 2; ++i) {
      auto* work = new TrackedWork(i, &log);
      // `i` is captured by value, since the worker may run the body after the loop has moved on;
      // each work fills its own slot, so the two do not overwrite each other.
      work->body = [&seen, &extra, i](TrackedWork& w) {
        seen[i] = w.buffers;
        extra[i] = {w.extra_buf, w.extra_buf_len};
      };
      queue->AddDirectWork(work);
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Deleted().size() == 2; }));
    EXPECT_EQ(log.Processed(), (std::vector<int>{0, 1}));
    for (int i = 0; i < 2; ++i) {
      // The absent buffer is null with length 0; the others are whole (the
      // work wrote their last bytes).
      const TrackedWork::Buffers& b = seen[i];
      EXPECT_EQ(b.in == nullptr, c.failing == 1111);
      // The length must drop to 0 together with the pointer: TrackedWork writes to the last byte
      // of a buffer whenever its length is not 0.
      EXPECT_EQ(b.in_len, c.failing == 1111 ? 0u : 1111u);
      EXPECT_EQ(b.out == nullptr, c.failing == 2222);
      EXPECT_EQ(b.out_len, c.failing == 2222 ? 0u : 2222u);
      EXPECT_EQ(extra[i].first == nullptr, c.failing == 3333);
      EXPECT_EQ(extra[i].second, c.failing == 3333 ? 0u : 3333u);
    }
    worker.TerminateAndWake();
    ASSERT_TRUE(worker.TimedJoin(10000));
    const std::string text = capture.Content();
    EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    EXPECT_NE(text.find("InitBuffers"), std::string::npos) << text;
    // A missing buffer is worth a warning but not an error, because the worker carries on.
    EXPECT_EQ(text.find("[ERR]"), std::string::npos) << text;
    EXPECT_TRUE(app.Exceptions().empty());
  }
}

// The one worker of a pool has none of its buffers: a caller waiting for a
// work's answer still gets it, and every queued work is served.
TEST(WorkerTest, APoolWhoseOnlyWorkerHasNoBuffersStillServesItsWorks) {
  WorkLog log;
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  // This allocator refuses each request, leaving the worker without input, output and extra
  // buffer.
  Worker worker("dw0", queue, QueueWorkType_DIRECT, [](uint64_t) -> char* { return nullptr; });
  worker.SetBufferLengths(kSmallBuf, kSmallBuf, kSmallBuf);
  worker.Start();
  SynchronizedCounter counter;
  for (int i = 0; i < 5; ++i) {
    auto* work = new TrackedWork(i, &log);
    work->body = [&counter](TrackedWork&) { counter.IncCount(); };
    queue->AddDirectWork(work);
  }
  EXPECT_TRUE(counter.TimedWaitForCount(5, std::chrono::seconds(10)));
  // The counter rises inside the body, before TrackedWork records the buffer length, so reaching 5
  // does not yet mean that the log is complete.
  EXPECT_TRUE(WaitUntil([&] { return log.Deleted().size() == 5; }));
  EXPECT_EQ(log.buffer_lengths, std::vector<unsigned>(5, 0u));
  worker.TerminateAndWake();
  EXPECT_TRUE(worker.TimedJoin(10000));
}

TEST(WorkerTest, ExtraBufferAndThresholdsReachTheWork) {
  FakeThreadingApp app;
  ScopedApp scoped(&app);
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  Worker worker("w1", queue, QueueWorkType_ALL);
  worker.SetBufferLengths(kSmallBuf, kSmallBuf, 8192);
  worker.Start();
  struct Seen {
    uint64_t queue_threshold, calc_threshold;
    uint32_t extra_len;
    bool has_extra;
  };
  // The thresholds change while the same worker keeps running, so it must pick them up from the
  // application again for the later work: first 700 and 1400, then 900 and 1800.
  for (uint64_t threshold : {700u, 900u}) {
    app.queue_threshold_ms = threshold;
    app.calc_threshold_ms = threshold * 2;
    std::promise<Seen> seen;
    auto* work = new TrackedWork(1, nullptr);
    work->body = [&](TrackedWork& w) {
      seen.set_value({w.queue_threshold_ms, w.calc_threshold_ms, w.extra_buf_len, w.extra_buf != nullptr});
    };
    queue->AddDirectWork(work);
    // Waiting here keeps the promise, a local of this round, alive until the body has set it.
    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Seen s = result.get();
    EXPECT_EQ(s.queue_threshold, threshold);
    EXPECT_EQ(s.calc_threshold, threshold * 2);
    EXPECT_EQ(s.extra_len, 8192u);
    EXPECT_TRUE(s.has_extra);
  }
  worker.TerminateAndWake();
  EXPECT_TRUE(worker.TimedJoin(10000));
}

TEST(WorkerTest, WorkerRecordsPerCidrStatistics) {
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  WorkLog log;
  {
    Pool pool(queue, {QueueWorkType_ALL});
    // The last argument makes 4 this work's CIDR id. Its body also records bytes under 5, to show
    // that a work can account for ids other than its own.
    auto* work = new TrackedWork(1, &log, 4);
    work->body = [](TrackedWork& w) {
      w.cidr_stats[4].bytes_read = 100;
      w.cidr_stats[5].bytes_written = 7;
    };
    queue->AddDirectWork(work);
    EXPECT_TRUE(WaitUntil([&] { return log.Deleted().size() == 1; }));
    // the next fetch merges what the worker recorded
    queue->AddDirectWork(new TrackedWork(2, &log));
    EXPECT_TRUE(WaitUntil([&] { return log.Deleted().size() == 2; }));
  }
  auto stats = queue->CidrStats();
  EXPECT_EQ(stats[4].bytes_read, 100u);
  // The request is counted under the work's own id. The second work has the default id of -1 and
  // adds nothing to 4.
  EXPECT_EQ(stats[4].work_requests, 1u);
  EXPECT_EQ(stats[5].bytes_written, 7u);
}

TEST(WorkerTest, TimingLineFollowsTheWorksFlag) {
  for (bool timing : {true, false}) {
    LogCapture capture(5);
    auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
    Worker worker("w1", queue, QueueWorkType_ALL);
    worker.SetBufferLengths(kSmallBuf, kSmallBuf, 0);
    // Asked before Start, with one work queued, the worker processes that work and then ends, so
    // the join needs no separate stop.
    ASSERT_TRUE(worker.FinishAndTerminal());  // ends after this one work
    auto* work = new TrackedWork(1, nullptr);
    work->timing_log = timing;
    queue->AddDirectWork(work);
    worker.Start();
    ASSERT_TRUE(worker.TimedJoin(10000));
    EXPECT_TRUE(capture.Contains("Ready thread="));
    // Both parts of the timing output must appear with the flag set, and at least one must be
    // missing without it.
    EXPECT_EQ(capture.Contains("RunLoop:") && capture.Contains("Work queued="), timing) << capture.Content();
  }
}

TEST(WorkerTest, TimingLogLevels) {
  struct Case {
    // The limit itself still counts as quick: 2000000 microseconds logs at Log_CTX, one more at
    // Log_INFO.
    uint32_t total_us;
    int level;
  } cases[] = {{0, Log_CTX}, {2000000, Log_CTX}, {2000001, Log_INFO}, {4294967295u, Log_INFO}};
  for (const auto& c : cases) EXPECT_EQ(WorkTimingLogLevel(c.total_us), c.level) << c.total_us;
}

// Each call answers whether it changed something: a repeated request or a repeated withdrawal
// returns false. After TerminateSelf both are refused. The worker is not started, so just the
// flags are tested.
TEST(WorkerTest, FinishAndTerminalRequests) {
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  Worker worker("w1", queue, QueueWorkType_ALL);
  EXPECT_TRUE(worker.FinishAndTerminal());
  EXPECT_FALSE(worker.FinishAndTerminal());
  EXPECT_TRUE(worker.ResumeFinishAndTerminal());
  EXPECT_FALSE(worker.ResumeFinishAndTerminal());
  worker.TerminateSelf();
  EXPECT_FALSE(worker.FinishAndTerminal());
  EXPECT_FALSE(worker.ResumeFinishAndTerminal());
}

TEST(WorkerTest, IdleWorkerAskedToFinishWakesOnADummyWorkAndEnds) {
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  WorkLog log;
  Worker worker("w1", queue, QueueWorkType_ALL);
  worker.SetBufferLengths(kSmallBuf, kSmallBuf, 0);
  worker.Start();
  queue->AddDirectWork(new TrackedWork(1, &log));
  ASSERT_TRUE(WaitUntil([&] { return log.Deleted().size() == 1; }));
  // Shows that the worker is idle but still alive after its first work.
  EXPECT_FALSE(worker.TimedJoin(20));
  // The request has to come before the dummy work. In the other order the worker could fetch the
  // dummy, find no request and go back to sleep.
  ASSERT_TRUE(worker.FinishAndTerminal());
  queue->AddPersonalWork(worker.GetPersonalWorkQueue(), std::make_unique<DummyWork>());
  EXPECT_TRUE(worker.TimedJoin(10000));
  EXPECT_TRUE(worker.IsTerminating());
}

TEST(WorkerTest, DestroyedWorkerDeletesWhatItsPersonalQueueHolds) {
  WorkLog log;
  auto queue = std::make_shared<MultiWorkQueue>(0, 1000);
  {
    Worker worker("w1", queue, QueueWorkType_ALL);
    // The worker is not started, so nobody fetches this work, and destroying the worker is what
    // must delete it. The log and the queue live outside the block and outlast it.
    queue->AddPersonalWork(worker.GetPersonalWorkQueue(), std::make_unique<TrackedWork>(5, &log));
  }
  EXPECT_EQ(log.Deleted(), std::vector<int>{5});
}

}  // namespace
