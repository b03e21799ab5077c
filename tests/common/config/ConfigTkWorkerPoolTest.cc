// The pool functions of ConfigTk with real workers on a real queue, under a
// test application whose StartWorker starts the thread.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config/ConfigTk.h"
#include "common/threading/FakeThreadingApp.h"
#include "common/threading/MultiWorkQueue.h"
#include "common/threading/Work.h"
#include "common/threading/Worker.h"
#include "common/toolkit/Log.h"
#include "support/LogLineFunction.h"
#include "support/TempDir.h"

namespace {

using std::chrono::seconds;

// Must be installed through ScopedApp before a Pool is built, because the constructor of Pool
// already creates workers and they are started through the application in force at that moment.
class StartingApp : public FakeThreadingApp {
 public:
  // Without this override the worker is created and listed but its thread does not run, as the
  // first test shows with the base class.
  void StartWorker(Worker* worker) override { worker->Start(); }
};

// A pool under test: the queue, the caller-owned list and garbage list, and
// clean-up that stops, joins and destroys whatever is left.
class Pool {
 public:
  // Growing from 0 to the target gives the names format1 to formatN, so a pool of 3 with the
  // default format holds pool1, pool2 and pool3.
  explicit Pool(int size, const std::string& format = "pool{}")
      : queue_(std::make_shared<MultiWorkQueue>(0, 0)) {
    args.queue = queue_;
    args.work_type = QueueWorkType_DIRECT;
    // Points into this very object, so a Pool must not be copied or moved: the copy's args would
    // still resize the list of the original.
    args.workers = &workers;
    args.name_format = format;
    args.buf_len = 4096;
    args.target = size;
    ConfigTk::IncreaseWorkers(args, 0u);
  }
  // All workers are told to stop before the first join, so that the joins do not wait for a worker
  // that has not been asked. The garbage needs no stop request, since the resizing functions put
  // only terminating workers there.
  ~Pool() {
    for (Worker* worker : workers) ConfigTk::StopWorker(worker);
    // JoinThreadList takes a list of Thread pointers, hence the copy. It destroys the threads and
    // nulls the entries of the copy, so the pointers in workers are dangling from here on and must
    // not be used.
    std::list<Thread*> rest(workers.begin(), workers.end());
    ConfigTk::JoinThreadList(rest);
    ConfigTk::JoinThreadList(garbage);
  }
  // A list has no index, so this walks from the front. The index must be below workers.size();
  // tests that depend on a resize assert the size first.
  Worker* At(size_t index) {
    auto it = workers.begin();
    std::advance(it, index);
    return *it;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (Worker* worker : workers) names.push_back(worker->GetName());
    return names;
  }
  std::vector<std::string> GarbageNames() const {
    std::vector<std::string> names;
    // JoinThreadList leaves null entries behind, so a list that was already joined can still be
    // named without following a null pointer.
    for (Thread* thread : garbage) names.push_back(thread ? thread->GetName() : "");
    return names;
  }
  MultiWorkQueue& Queue() { return *queue_; }

  // Open to the tests, which change target or name_format and then call the resizing functions
  // again with the same settings.
  WorkerArgs args;
  std::list<Worker*> workers;
  std::list<Thread*> garbage;

 private:
  // This share keeps the queue alive for the workers; it is released only after the destructor's
  // body has joined them.
  std::shared_ptr<MultiWorkQueue> queue_;
};

// Runs a function on the worker that fetches it and reports when it is done.
class CallWork : public Work {
 public:
  // The promise is held by reference and must outlive the work, whose ownership goes to the queue.
  explicit CallWork(std::function<void()> call, std::promise<void>& done) : call_(std::move(call)), done_(done) {}
  void Process(char*, unsigned, char*, unsigned) override {
    call_();
    // Set after the call, so a test that sees the future ready also sees everything the call
    // wrote. A promise can be set only once, so each work needs its own.
    done_.set_value();
  }

 private:
  std::function<void()> call_;
  std::promise<void>& done_;
};

// Asks the kernel and not the Worker object, since the two can differ after a rename. The thread
// must still be alive for its entry to exist, and Linux keeps at most 15 characters of a name, so
// names compared here must be short.
std::string KernelName(long tid) {
  std::string comm = ReadWholeFile("/proc/self/task/" + std::to_string(tid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

}  // namespace

TEST(ConfigTkWorkerPoolTest, GrowsWithTheApplicationsStartAndOnlyLogsWithTheBaseOne) {
  StartingApp app;
  ScopedApp scoped(&app);
  Pool pool(3);
  EXPECT_EQ(pool.Names(), (std::vector<std::string>{"pool1", "pool2", "pool3"}));
  for (size_t i = 0; i < 3; i++) {
    EXPECT_TRUE(pool.At(i)->IsStarted());
    // Numbers count from 0 and names from 1: the worker with number 2 is pool3.
    EXPECT_EQ(pool.At(i)->worker_number, static_cast<int>(i));
  }
  int stopped = 0, finishing = 0, largest = 0;
  EXPECT_EQ(ConfigTk::QueryWorkers(pool.args, stopped, finishing, largest), 3);
  EXPECT_EQ(stopped + finishing, 0);
  // The highest worker_number found, not a count: three workers give 2.
  EXPECT_EQ(largest, 2);

  // Workers of another pool in the same list are neither counted nor touched.
  WorkerArgs other = pool.args;
  // The copy shares the queue and the list with the pool, so the work type alone makes the
  // difference.
  other.work_type = QueueWorkType_ALL;
  EXPECT_EQ(ConfigTk::QueryWorkers(other), 0);

  LogCapture log(Log_ERR);
  FakeThreadingApp base;
  // Replaces the starting application for the rest of the test. Pool unstarted is declared after
  // it and so is destroyed while this one is still in force.
  ScopedApp scoped_base(&base);
  Pool unstarted(1);
  ASSERT_EQ(unstarted.workers.size(), 1u);
  EXPECT_FALSE(unstarted.At(0)->IsStarted());
  EXPECT_TRUE(log.Contains("BUG!!! Run here unexpected"));
}

// The change takes two calls. The first only asks the two surplus workers to finish and leaves
// them in the list; they end on their own threads, and the second call, with the same target,
// moves them to the garbage.
TEST(ConfigTkWorkerPoolTest, ShrinkingAfterTheCurrentWorkCollectsTheWorkersLater) {
  StartingApp app;
  ScopedApp scoped(&app);
  LogCapture log(Log_INFO);
  Pool pool(5);
  pool.args.target = 3;
  ConfigTk::DynamicAdjustWorkers(pool.args, pool.garbage);
  EXPECT_TRUE(pool.garbage.empty());
  // The workers set these flags on their own threads, so the test has to poll. The second call
  // collects only workers that have ended, which is why the test stops here if they do not.
  ASSERT_TRUE(WaitUntil([&] { return pool.At(3)->IsTerminating() && pool.At(4)->IsTerminating(); }));
  for (size_t i = 0; i < 3; i++) {
    EXPECT_FALSE(pool.At(i)->IsTerminating());
    EXPECT_FALSE(pool.At(i)->IsFinishAndTerminate());
  }

  ConfigTk::DynamicAdjustWorkers(pool.args, pool.garbage);
  EXPECT_EQ(pool.Names(), (std::vector<std::string>{"pool1", "pool2", "pool3"}));
  // The surplus is taken from the back of the list, so pool5 comes before pool4.
  EXPECT_EQ(pool.GarbageNames(), (std::vector<std::string>{"pool5", "pool4"}));
  EXPECT_TRUE(log.Contains("Add thread to gc list. thread_name=pool5"));
  // Entries are nulled but not removed, so the destructor of Pool later joins a list of nulls.
  ConfigTk::JoinThreadList(pool.garbage);
  for (Thread* thread : pool.garbage) EXPECT_EQ(thread, nullptr);
}

// Of three workers two are asked to finish, so one counts as active. Reaching 4 means winning back
// those two and creating one. Creating three instead would also give four active workers, but six
// in the list, which the size check rules out.
TEST(ConfigTkWorkerPoolTest, GrowingWithdrawsFinishRequestsBeforeCreating) {
  StartingApp app;
  ScopedApp scoped(&app);
  Pool pool(3);
  // Asked without a wake-up: the idle workers keep the request pending.
  ASSERT_TRUE(pool.At(1)->FinishAndTerminal());
  ASSERT_TRUE(pool.At(2)->FinishAndTerminal());
  pool.args.target = 4;
  ConfigTk::DynamicAdjustWorkers(pool.args, pool.garbage);

  ASSERT_EQ(pool.workers.size(), 4u);
  for (size_t i = 0; i < 3; i++) EXPECT_FALSE(pool.At(i)->IsFinishAndTerminate());
  // The new number follows the largest in use: 2 + 1 = 3, with the name pool4.
  EXPECT_EQ(pool.At(3)->worker_number, 3);
  EXPECT_EQ(pool.At(3)->GetName(), "pool4");
  EXPECT_TRUE(pool.At(3)->IsStarted());
  int stopped = 0, finishing = 0, largest = 0;
  EXPECT_EQ(ConfigTk::QueryWorkers(pool.args, stopped, finishing, largest), 4);
  EXPECT_EQ(finishing, 0);
}

// Unlike DynamicAdjustWorkers, one call both stops the surplus workers and moves them to the
// garbage. It does not join them, so the caller still has to.
TEST(ConfigTkWorkerPoolTest, ShrinkingAtOnceStopsTheLastWorkers) {
  StartingApp app;
  ScopedApp scoped(&app);
  LogCapture log(Log_INFO);
  Pool pool(5);
  pool.args.target = 3;
  ConfigTk::DynamicAdjustWorkersForMgr(pool.args, pool.garbage);
  EXPECT_EQ(pool.Names(), (std::vector<std::string>{"pool1", "pool2", "pool3"}));
  ASSERT_EQ(pool.GarbageNames(), (std::vector<std::string>{"pool5", "pool4"}));
  // Needs no polling, because the stop request is made within the call itself.
  for (Thread* thread : pool.garbage) EXPECT_TRUE(thread->IsTerminating());
  EXPECT_TRUE(log.Contains("Add thread to gc list. thread_name=pool5"));
  EXPECT_TRUE(log.Contains("Add thread to gc list. thread_name=pool4"));

  // Growing again numbers from the count of the pool.
  pool.args.target = 4;
  ConfigTk::DynamicAdjustWorkersForMgr(pool.args, pool.garbage);
  // The former pool4 is still in the garbage, so two threads may carry this name until the garbage
  // is joined.
  EXPECT_EQ(pool.Names(), (std::vector<std::string>{"pool1", "pool2", "pool3", "pool4"}));

  // An empty name format is reported and does not stop the resize.
  pool.args.name_format = "";
  pool.args.target = 5;
  ConfigTk::DynamicAdjustWorkersForMgr(pool.args, pool.garbage);
  EXPECT_EQ(pool.workers.size(), 5u);
  EXPECT_TRUE(log.Contains("Unexpected condition"));
}

// A worker that stopped itself and was then joined by its own resize would wait for itself. With 3
// workers and target 2 the last one makes the call, so it is passed over and the one before it,
// rz2, has to go. The caller takes over that name so that the remaining names run from 1 to 2.
TEST(ConfigTkWorkerPoolTest, TheCallingWorkerIsRenamedAndNeverStopped) {
  for (bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "at once" : "after the current work");
    StartingApp app;
    ScopedApp scoped(&app);
    Pool pool(3, "rz{}");
    Worker* self = pool.At(2);
    std::promise<void> done;
    long tid = 0;
    pool.args.target = 2;
    // The personal queue makes sure that this very worker runs the resize; through the shared
    // queue another worker might fetch it.
    pool.Queue().AddPersonalWork(self->GetPersonalWorkQueue(), std::make_unique<CallWork>(
                                                                   [&] {
                                                                     tid = static_cast<long>(syscall(SYS_gettid));
                                                                     if (at_once)
                                                                       ConfigTk::DynamicAdjustWorkersForMgr(
                                                                           pool.args, pool.garbage);
                                                                     else
                                                                       ConfigTk::DynamicAdjustWorkers(pool.args,
                                                                                                      pool.garbage);
                                                                   },
                                                                   done));
    // The ready future also orders memory: tid and the lists changed by the worker can be read
    // afterwards without a lock. The limit turns a resize that hangs into a failure.
    ASSERT_EQ(done.get_future().wait_for(seconds(10)), std::future_status::ready);
    EXPECT_FALSE(self->IsTerminating());
    EXPECT_FALSE(self->IsFinishAndTerminate());
    // Only the name changes. The number stays 2, although rz2 would match number 1.
    EXPECT_EQ(self->worker_number, 2);
    EXPECT_EQ(KernelName(tid), "rz2");
    // The surplus worker is the one before it.
    if (at_once) {
      EXPECT_EQ(pool.GarbageNames(), (std::vector<std::string>{"rz2"}));
    } else {
      // Here the surplus worker is still in the list, as no second call has collected it.
      EXPECT_TRUE(WaitUntil([&] { return pool.At(1)->IsTerminating(); }));
    }
    EXPECT_FALSE(pool.At(0)->IsTerminating());
  }
}

// No application is installed here, yet the workers must be started, so AdjustWorkersOutApp has to
// start them itself. The list owns them through unique_ptr.
TEST(ConfigTkWorkerPoolTest, OwnedWorkersAreResizedAndJoined) {
  LogCapture log(Log_INFO);
  auto queue = std::make_shared<MultiWorkQueue>(0, 0);
  std::list<std::unique_ptr<Worker>> workers;
  ConfigTk::AdjustWorkersOutApp(2, "P", queue, QueueWorkType_ALL, workers);
  // Keeps P1 and P2 and adds P3 and P4; the target is the total and not the number to add.
  ConfigTk::AdjustWorkersOutApp(4, "P", queue, QueueWorkType_ALL, workers);
  std::vector<std::string> names;
  for (auto& worker : workers) {
    names.push_back(worker->GetName());
    EXPECT_TRUE(worker->IsStarted());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"P1", "P2", "P3", "P4"}));
  EXPECT_TRUE(log.Contains("Nr workers changing. name=P curr=2 new=4"));
  EXPECT_TRUE(log.Contains("Nr workers changed. name=P curr=4"));

  ConfigTk::AdjustWorkersOutApp(2, "P", queue, QueueWorkType_ALL, workers);
  ASSERT_EQ(workers.size(), 2u);
  EXPECT_EQ(workers.back()->GetName(), "P2");
  EXPECT_TRUE(log.Contains("Add thread to gc list. thread_name=P4"));
  EXPECT_TRUE(log.Contains("Add thread to gc list. thread_name=P3"));

  // Leaves no worker behind before the list and the queue go out of scope.
  ConfigTk::AdjustWorkersOutApp(0, "P", queue, QueueWorkType_ALL, workers);
  EXPECT_TRUE(workers.empty());
}

// The result tells whether this call made the request, not whether the worker will stop. The first
// request is made directly and wakes nobody, so the later FinishAndStop returns false but must
// still wake the idle worker, or the wait below would fail.
TEST(ConfigTkWorkerPoolTest, FinishRequestsWakeTheWorkerEvenWhenRepeated) {
  StartingApp app;
  ScopedApp scoped(&app);
  Pool pool(1);
  Worker* worker = pool.At(0);
  EXPECT_FALSE(ConfigTk::FinishAndStop(nullptr));
  ASSERT_TRUE(worker->FinishAndTerminal());
  EXPECT_FALSE(ConfigTk::FinishAndStop(worker));
  EXPECT_TRUE(WaitUntil([&] { return worker->IsTerminating(); }));
  EXPECT_FALSE(ConfigTk::FinishAndStop(worker));
}

TEST(ConfigTkWorkerPoolTest, WorkersOfAGoneQueueAreStoppedWithoutTouchingIt) {
  auto queue = std::make_shared<MultiWorkQueue>(0, 0);
  // Neither worker is started, so their flags can come only from the calls below, and they may
  // live on the stack as long as they are not handed to JoinThreadList, which destroys its
  // threads.
  Worker stopped("gone1", queue, QueueWorkType_ALL);
  Worker finishing("gone2", queue, QueueWorkType_ALL);
  queue.reset();
  ConfigTk::StopWorker(&stopped);
  EXPECT_TRUE(stopped.IsTerminating());
  EXPECT_TRUE(ConfigTk::FinishAndStop(&finishing));
  EXPECT_TRUE(finishing.IsFinishAndTerminate());
  // No wake-up work was left in the personal queues, where nobody would fetch it once the queue is
  // gone.
  EXPECT_TRUE(stopped.GetPersonalWorkQueue()->IsEmpty());
  EXPECT_TRUE(finishing.GetPersonalWorkQueue()->IsEmpty());

  // Both references expired: they count as the same pool.
  std::list<Worker*> list{&stopped, &finishing};
  WorkerArgs args;
  args.workers = &list;
  args.work_type = QueueWorkType_ALL;
  int s = 0, f = 0, largest = 0;
  // Workers that are stopped or finishing are reported through the counters and left out of the
  // result, so two listed workers give 0.
  EXPECT_EQ(ConfigTk::QueryWorkers(args, s, f, largest), 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(f, 1);
}

namespace {

// A thread that reports a slow timed join, so that the slow path runs without
// a test waiting out the real limit.
class SlowToJoinThread : public Thread {
 public:
  // The flags belong to the test because destroyed is written by the destructor and read after the
  // object is gone.
  SlowToJoinThread(int& requested_ms, bool& joined, bool& destroyed)
      : Thread("slowpoke"), requested_ms_(requested_ms), joined_(joined), destroyed_(destroyed) {}
  ~SlowToJoinThread() override { destroyed_ = true; }
  // Returns at once and claims that the thread still runs, while the limit asked for is kept for
  // the test.
  bool TimedJoin(int ms) override {
    requested_ms_ = ms;
    return false;
  }
  void Join() override {
    // Joins the real thread first, so joined means that it has ended. Run is empty, so this takes
    // hardly any time.
    Thread::Join();
    joined_ = true;
  }

 protected:
  void Run() override {}

 private:
  int& requested_ms_;
  bool& joined_;
  bool& destroyed_;
};

}  // namespace

TEST(ConfigTkWorkerPoolTest, JoiningTheGarbageWarnsForSlowThreads) {
  LogCapture log(Log_WARN);
  int requested_ms = 0;
  bool joined = false, destroyed = false;
  // Ownership passes to JoinThreadList with the list, so slow must not be used after that call.
  auto* slow = new SlowToJoinThread(requested_ms, joined, destroyed);
  slow->Start();
  std::list<Thread*> garbage{slow};
  ConfigTk::JoinThreadList(garbage);
  // After the 2000 ms are reported as used up, the thread is warned about and then joined without
  // a limit, never given up.
  EXPECT_EQ(requested_ms, 2000);
  EXPECT_TRUE(joined);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(garbage.front(), nullptr);
  EXPECT_TRUE(log.Contains("Waiting for module=slowpoke to stop"));
  EXPECT_TRUE(log.Contains("module=slowpoke stopped"));
}

// Operators find the stop lines by the function they name: the module wait's
// own, whichever road reaches it, unless the caller names its own.
TEST(ConfigTkWorkerPoolTest, TheWaitLinesNameTheModuleWait) {
  // Answers "still running" to the first wait and "ended" to the second.
  auto ends_late = [] { return [calls = 0](std::chrono::milliseconds) mutable { return ++calls > 1; }; };
  struct Case {
    const char* what;
    std::function<void()> wait;
    std::vector<std::string> texts;  // every line of the wait, in order
    std::string function;
  };
  int requested_ms = 0;
  bool joined = false, destroyed = false;
  const Case cases[] = {
      {"a thread that outlasts the stop's limit",
       [&] {
         SlowToJoinThread slow(requested_ms, joined, destroyed);
         slow.Start();
         // A missed limit returns false and leaves the thread with its caller, who has to join it
         // before the object on the stack ends.
         EXPECT_FALSE(ConfigTk::WaitForModuleTermination(&slow, std::chrono::milliseconds(3000)));
         slow.Join();
       },
       {"Waiting for module=slowpoke to stop", "module=slowpoke did not stop within 3000 ms"},
       "WaitForModuleTermination"},
      {"a module waited for through its own probe",
       [&] { EXPECT_TRUE(ConfigTk::WaitForModuleStop("probe", ends_late())); },
       {"Waiting for module=probe to stop", "module=probe stopped"},
       "WaitForModuleTermination"},
      {"a caller that names its own function",
       [&] { EXPECT_TRUE(ConfigTk::WaitForModuleStop("probe", ends_late(), ConfigTk::kModuleStopLimit, "Join")); },
       {"Waiting for module=probe to stop", "module=probe stopped"},
       "Join"},
      {"the garbage of a resized pool",
       [&] {
         std::list<Thread*> garbage{new SlowToJoinThread(requested_ms, joined, destroyed)};
         garbage.front()->Start();
         ConfigTk::JoinThreadList(garbage);
       },
       {"Waiting for module=slowpoke to stop", "module=slowpoke stopped"},
       "WaitForModuleTermination"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One capture per case, so that the lines of one wait do not count for the next.
    LogCapture log(Log_WARN);
    c.wait();
    const std::string content = log.Content();
    const std::vector<std::string> lines = LogLinesWith(content, "");
    // Has to stop the test on a difference, since the loop uses the index of a line to pick its
    // text.
    ASSERT_EQ(lines.size(), c.texts.size()) << content;
    for (size_t i = 0; i < lines.size(); i++) {
      // The bracket ties the text to the start of the message, right after the prefix of the log
      // line.
      EXPECT_NE(lines[i].find("] " + c.texts[i]), std::string::npos) << lines[i];
      EXPECT_EQ(LogLineFunction(lines[i]), c.function) << lines[i];
    }
  }
}
