/*
 * Runs TimerQueue against the real clock, with delays of a few milliseconds for jobs that should
 * run and an hour for jobs that should still be waiting when the test ends. Jobs go from the
 * queue's timer thread to numbered workers, which are started on demand. The constructor takes the
 * number of permanent workers, the total number and, optionally, how long an extra worker may
 * idle. The tests wait on conditions with WaitUntil rather than sleeping for fixed times, and use
 * atomics or a locked RunLog to see progress on other threads.
 */
#include "common/threading/TimerQueue.h"

#include <gtest/gtest.h>

#include "common/toolkit/ThreadName.h"
#include "common/threading/FakeThreadingApp.h"

namespace {

using std::chrono::milliseconds;

// Records the order in which jobs ran and on which thread.
struct RunLog {
  // Guards both vectors, because workers append to them while the test thread polls.
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::string> threads;

  std::function<void()> Job(int id) {
    // The job keeps a pointer to this RunLog, so the log must outlive the queue; the tests declare
    // it first, which makes it the later one to be destroyed.
    return [this, id] {
      std::lock_guard lock(mutex);
      order.push_back(id);
      threads.push_back(ThreadName::CurrentOrUnknown());
    };
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return order.size();
  }
  std::vector<int> Order() {
    std::lock_guard lock(mutex);
    return order;
  }
};

TEST(TimerQueueTest, ImmediateJobRunsOnWorkerZeroStartedOnDemand) {
  RunLog log;
  TimerQueue queue(2, 3);
  EXPECT_EQ(queue.GetWorker(0).State(), TimerWorker::kNotRunning);
  queue.Enqueue(milliseconds(0), log.Job(1));
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
  EXPECT_EQ(log.threads[0], "timerw0");
  // One job needs one worker, so the third of the three is still unstarted.
  EXPECT_EQ(queue.GetWorker(2).State(), TimerWorker::kNotRunning);
  queue.TerminateSelf();
  EXPECT_TRUE(queue.TimedJoin(2000));
}

TEST(TimerQueueTest, JobsRunInDueTimeOrder) {
  // Delays 60, 20 and 40 run as jobs 2, 3, 1. A negative delay gains no priority: the job with -5
  // still runs after the one with 0 that was enqueued before it.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> jobs;  // delay ms, id
    std::vector<int> order;
  } cases[] = {
      {"later enqueued, earlier due", {{60, 1}, {20, 2}, {40, 3}}, {2, 3, 1}},
      {"equal due times keep enqueue order", {{30, 1}, {30, 2}, {30, 3}}, {1, 2, 3}},
      {"zero and negative delays run at once", {{50, 1}, {0, 2}, {-5, 3}}, {2, 3, 1}},
  };
  for (const auto& c : cases) {
    RunLog log;
    // One worker: the work list is first in, first out.
    TimerQueue queue(1, 1);
    // Entries are enqueued under one lock-free burst; a job due in the past
    // by the time the timer thread looks still leaves in key order.
    for (auto [delay, id] : c.jobs) queue.Enqueue(milliseconds(delay), log.Job(id));
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == c.jobs.size(); })) << c.name;
    EXPECT_EQ(log.Order(), c.order) << c.name;
  }
}

TEST(TimerQueueTest, ShortJobIsNotHeldByTheLongWait) {
  RunLog log;
  TimerQueue queue(1, 1);
  queue.Enqueue(milliseconds(3600000), log.Job(1));  // the timer thread now waits on its long limit
  // This earlier due time has to wake the timer thread and shorten its wait; otherwise job 2 would
  // sit behind the hour-long one.
  queue.Enqueue(milliseconds(20), log.Job(2));
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
  EXPECT_EQ(log.Order(), std::vector<int>{2});
  // The one entry left is the hour-long job 1.
  EXPECT_EQ(queue.NumEntries(), 1u);
}

TEST(TimerQueueTest, CancelPreventsAWaitingJobOnly) {
  RunLog log;
  TimerQueue queue(1, 1);
  auto ran = queue.Enqueue(milliseconds(0), log.Job(1));
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
  queue.cancel(ran);  // already ran: nothing changes
  // Enqueue returns a handle that cancel takes. Of the two hour-long entries one is cancelled, so
  // one remains.
  auto waiting = queue.Enqueue(milliseconds(3600000), log.Job(2));
  queue.Enqueue(milliseconds(3600000), log.Job(3));
  queue.cancel(waiting);
  EXPECT_EQ(queue.NumEntries(), 1u);
}

TEST(TimerQueueTest, RepeatingJobEnqueuesItself) {
  std::atomic<int> rounds{0};
  TimerQueue queue(1, 1);
  // A std::function is used so that the body can refer to itself by name. Rounds 1 and 2 enqueue
  // another run and round 3 does not, so the chain ends by itself.
  std::function<void()> job = [&] {
    if (++rounds < 3) queue.Enqueue(milliseconds(1), job);
  };
  queue.Enqueue(milliseconds(0), job);
  EXPECT_TRUE(WaitUntil([&] { return rounds == 3; }));
  // The queue is stopped and joined here because `job`, declared after it, is destroyed first and
  // the enqueued copies refer to it.
  queue.TerminateSelf();
  queue.Join();
}

TEST(TimerQueueTest, ThrowingJobIsLoggedAndHandedToTheApplication) {
  LogCapture capture(3);
  FakeThreadingApp app;
  ScopedApp scoped(&app);
  RunLog log;
  TimerQueue queue(1, 1);
  queue.Enqueue(milliseconds(0), [] { throw std::runtime_error("config download failed"); });
  // An int carries no message, so the application receives a fixed text instead.
  queue.Enqueue(milliseconds(0), [] { throw 42; });
  // The single worker reaches this job after both failures, so once it has run, both exceptions
  // have been reported.
  queue.Enqueue(milliseconds(5), log.Job(1));
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));  // the worker lives on
  EXPECT_EQ(app.Exceptions(),
            (std::vector<std::string>{"config download failed", "unknown exception from a timer job"}));
  EXPECT_TRUE(capture.Contains("Timer job failed on timerw0: config download failed"));
}

TEST(TimerQueueTest, StopLeavesWaitingEntriesUnrunAndEndsRunningJobsFirst) {
  RunLog log;
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  TimerQueue queue(2, 2);
  queue.Enqueue(milliseconds(0), [&] {
    started = true;
    (void)WaitUntil([&] { return release.load(); });
    log.Job(1)();
  });
  queue.Enqueue(milliseconds(3600000), log.Job(2));
  // Makes sure the first job is running, not merely waiting, when the stop arrives.
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  // The stop comes before the release, so the job is still inside its body when the queue is told
  // to end; Join must then let it finish.
  queue.TerminateSelf();
  release = true;
  queue.Join();
  EXPECT_EQ(log.Order(), std::vector<int>{1});
  EXPECT_EQ(queue.GetWorker(0).State(), TimerWorker::kNotRunning);
}

TEST(TimerQueueTest, NonPermanentWorkerEndsWhenIdleAndStartsAgain) {
  RunLog log;
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  // Two workers are permanent; the third may end after 50 ms without work.
  TimerQueue queue(2, 3, milliseconds(50));
  auto long_job = [&] {
    inside++;
    (void)WaitUntil([&] { return release.load(); });
  };
  // Each job holds its worker until released, so three at once force the third worker to start.
  for (int i = 0; i < 3; i++) queue.Enqueue(milliseconds(0), long_job);
  ASSERT_TRUE(WaitUntil([&] { return inside == 3; }));
  for (unsigned id = 0; id < 3; id++) EXPECT_EQ(queue.GetWorker(id).State(), TimerWorker::kRunning) << id;
  release = true;
  // Here kEnded means the thread has finished after idling; a worker that was joined when the
  // queue stopped shows kNotRunning instead.
  ASSERT_TRUE(WaitUntil([&] { return queue.GetWorker(2).State() == TimerWorker::kEnded; }));
  EXPECT_EQ(queue.GetWorker(0).State(), TimerWorker::kRunning);
  EXPECT_EQ(queue.GetWorker(1).State(), TimerWorker::kRunning);

  // three jobs again: the ended worker is joined and started anew
  release = false;
  inside = 0;
  for (int i = 0; i < 3; i++) queue.Enqueue(milliseconds(0), long_job);
  ASSERT_TRUE(WaitUntil([&] { return inside == 3; }));
  // The jobs must be released before the Join, which waits for running jobs to finish.
  release = true;
  queue.TerminateSelf();
  queue.Join();
}

// The queue is destroyed without an explicit stop, so its destructor has to end the timer thread
// and the workers itself. The log lives outside the block and can still be read.
TEST(TimerQueueTest, DestroyingARunningQueueStopsItFirst) {
  RunLog log;
  {
    TimerQueue queue(1, 2);
    queue.Enqueue(milliseconds(0), log.Job(1));
    ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
  }
  EXPECT_EQ(log.Count(), 1u);
}

}  // namespace
