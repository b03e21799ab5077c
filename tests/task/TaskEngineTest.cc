// task::TaskEngine against the stand-in master. The request loop's wait is
// replaced by a stepper, so the tests decide when each pass runs and read
// the waits the engine asked for instead of timing it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config/AgentConfig.h"
#include "common/threading/Work.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/task/TaskOpMsg.h"
#include "task/TaskCluster.h"
#include "task/TaskEngine.h"

namespace task {
namespace task_engine_test {
namespace {

using std::chrono::milliseconds;
using tasktest::TaskCluster;
using tasktest::TaskOf;

constexpr uint32_t kAgentId = 42;
constexpr milliseconds kTestBound{10000};

// Lets the engine's loop run one pass per step and records every wait it
// asked for, in milliseconds.
class Stepper {
 public:
  bool Wait(TaskEngine& engine, milliseconds ms) {
    std::unique_lock lock(mutex_);
    waits_.push_back(ms.count());
    cond_.notify_all();
    // Bounded: a test that forgets to step lets the loop go on after 10 s.
    // The engine's stop is not told through `cond_`: looked at every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + kTestBound;
    while (allowed_ == 0 && !engine.IsTerminating() && std::chrono::steady_clock::now() < deadline)
      cond_.wait_for(lock, milliseconds(5));
    if (allowed_ > 0) --allowed_;
    return engine.IsTerminating();
  }
  // Waits until the loop has entered `count` waits in all.
  bool Entered(size_t count) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, kTestBound, [&] { return waits_.size() >= count; });
  }
  // Runs `n` more passes and waits until the loop waits again.
  bool Step(size_t n = 1) {
    size_t target;
    {
      std::lock_guard lock(mutex_);
      allowed_ += n;
      target = waits_.size() + n;
    }
    cond_.notify_all();
    return Entered(target);
  }
  std::vector<int64_t> Waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<int64_t> waits_;
  size_t allowed_ = 0;
};

// Which works ran, on which thread, and which may end.
class WorkGate {
 public:
  void Ran(uint64_t id, const std::string& thread) {
    std::lock_guard lock(mutex_);
    ran_.push_back(id);
    threads_.insert(thread);
    cond_.notify_all();
  }
  void Hold(uint64_t id) {
    std::unique_lock lock(mutex_);
    cond_.wait_for(lock, kTestBound, [&] { return released_.count(id) != 0; });
  }
  void Release(uint64_t id) {
    std::lock_guard lock(mutex_);
    released_.insert(id);
    cond_.notify_all();
  }
  void Ended() {
    std::lock_guard lock(mutex_);
    ++ended_;
    cond_.notify_all();
  }
  size_t EndedCount() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // Waits until `count` works were destroyed in all.
  bool WaitEnded(size_t count) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, kTestBound, [&] { return ended_ >= count; });
  }
  bool WaitRan(size_t count) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, kTestBound, [&] { return ran_.size() >= count; });
  }
  std::vector<uint64_t> RanIds() {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  std::set<std::string> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<uint64_t> ran_;
  std::set<std::string> threads_;
  std::set<uint64_t> released_;
  size_t ended_ = 0;
};

// A task work that holds its worker until the test releases its task, and
// gives its slot back as every task work does.
class HeldTaskWork : public Work {
 public:
  HeldTaskWork(const Task& task, TaskEngine& engine, WorkGate& gate) : id_(task.id), engine_(engine), gate_(gate) {}
  ~HeldTaskWork() override {
    engine_.SubCount();
    gate_.Ended();
  }
  void Process(char*, unsigned, char*, unsigned) override {
    gate_.Ran(id_, Thread::Current() ? Thread::Current()->GetName() : "");
    gate_.Hold(id_);
  }

 private:
  const uint64_t id_;
  TaskEngine& engine_;
  WorkGate& gate_;
};

class TaskEngineTest : public testing::Test {
 protected:
  ~TaskEngineTest() override { Stop(); }

  // Makes and starts an engine of `type` whose makers hand out held works;
  // waits for its first wait.
  void StartEngine(TaskType type, bool with_makers = true) {
    env.local_node_id = kAgentId;
    TaskEngine::Deps deps;
    deps.env = &env;
    deps.config = &config;
    TaskEngine::MakeWork held = [this](const Task& t, TaskEngine& e) -> std::unique_ptr<Work> {
      return std::make_unique<HeldTaskWork>(t, e, gate);
    };
    if (with_makers) {
      deps.preload = held;
      deps.add_quota = held;
      deps.delete_quota = held;
    }
    steps_ = std::make_unique<Stepper>();
    deps.wait = [this](milliseconds ms) { return steps_->Wait(*engine, ms); };
    engine = std::make_unique<TaskEngine>(type, deps);
    engine->Start();
    ASSERT_TRUE(steps_->Entered(1));
  }
  void Stop() {
    if (!engine) return;
    for (uint64_t id = 1; id <= 16; ++id) gate.Release(id);
    engine->TerminateSelf();
    engine->Join();
    engine.reset();
  }
  // The operations of the task requests the master received, in order.
  std::vector<uint32_t> SentOps() {
    std::vector<uint32_t> ops;
    for (const auto& req : c.cluster.Requests(TaskOpMsg::kType))
      if (const auto* msg = req->As<TaskOpMsg>()) ops.push_back(static_cast<uint32_t>(msg->op));
    return ops;
  }
  uint64_t Seed(TaskType type, TaskOp op) {
    Task t = TaskOf(type, op, 1, "/linked");
    t.status = TaskStatus::kWait;
    return c.table().Add(t);
  }

  TaskCluster c;
  WorkEnv env = c.Env();
  AgentConfig config;
  // One per engine: it counts that engine's waits.
  std::unique_ptr<Stepper> steps_;
  WorkGate gate;
  std::unique_ptr<TaskEngine> engine;
};

constexpr uint32_t kOpFetch = 5;
constexpr uint32_t kOpReconnect = 7;

TEST_F(TaskEngineTest, LimitHoldsFetchesAndTheNextFetchFollowsAReconnect) {
  const uint64_t first = Seed(TaskType::kBucketlink, TaskOp::kPreload);
  const uint64_t second = Seed(TaskType::kBucketlink, TaskOp::kPreload);
  StartEngine(TaskType::kBucketlink);
  // Announced before the first pass, which comes after the short wait.
  EXPECT_EQ(SentOps(), (std::vector<uint32_t>{kOpReconnect}));
  ASSERT_TRUE(steps_->Step());
  ASSERT_TRUE(gate.WaitRan(1));
  EXPECT_EQ(engine->Running(), 1u);
  EXPECT_EQ(c.table().Get(first)->status, TaskStatus::kRunning);
  EXPECT_EQ(c.table().Get(first)->agent_id, kAgentId);

  // Limit 1 with one task running: pass after pass, no fetch.
  ASSERT_TRUE(steps_->Step(3));
  EXPECT_EQ(SentOps(), (std::vector<uint32_t>{kOpReconnect, kOpFetch}));
  EXPECT_EQ(c.table().Get(second)->status, TaskStatus::kWait);

  gate.Release(first);
  ASSERT_TRUE(gate.WaitEnded(1));
  ASSERT_EQ(engine->Running(), 0u);
  // Free again: announce, then fetch the second task.
  ASSERT_TRUE(steps_->Step());
  ASSERT_TRUE(gate.WaitRan(2));
  EXPECT_EQ(SentOps(), (std::vector<uint32_t>{kOpReconnect, kOpFetch, kOpReconnect, kOpFetch}));
  EXPECT_EQ(gate.RanIds(), (std::vector<uint64_t>{first, second}));
  EXPECT_EQ(gate.Threads(), (std::set<std::string>{"TaskWork1"}));

  gate.Release(second);
  ASSERT_TRUE(gate.WaitEnded(2));
  // Nothing left to fetch: the long wait.
  ASSERT_TRUE(steps_->Step());
  EXPECT_EQ(steps_->Waits(), (std::vector<int64_t>{100, 100, 1000, 1000, 1000, 100, 1000}));
  EXPECT_EQ(SentOps(), (std::vector<uint32_t>{kOpReconnect, kOpFetch, kOpReconnect, kOpFetch, kOpReconnect, kOpFetch}));
  for (const auto& [type, agent] : c.table().Reconnects()) {
    EXPECT_EQ(type, TaskType::kBucketlink);
    EXPECT_EQ(agent, kAgentId);
  }
}

TEST_F(TaskEngineTest, TheWorkInHandOutlivesTheLoopAndEndsInTheDestructor) {
  const uint64_t id = Seed(TaskType::kBucketlink, TaskOp::kPreload);
  StartEngine(TaskType::kBucketlink);
  ASSERT_TRUE(steps_->Step());
  ASSERT_TRUE(gate.WaitRan(1));
  engine->TerminateSelf();
  engine->Join();
  // The loop has ended; the task goes on on its worker.
  EXPECT_EQ(engine->Running(), 1u);
  gate.Release(id);
  engine.reset();
  // Joined by the destructor: the work was destroyed before it returned.
  std::vector<uint64_t> ran = gate.RanIds();
  EXPECT_EQ(ran, (std::vector<uint64_t>{id}));
  EXPECT_EQ(gate.EndedCount(), 1u);
}

TEST_F(TaskEngineTest, LimitsComeFromTheEngineTypesSetting) {
  ASSERT_EQ(config.tiering_task_limit.SetStr("2", nullptr), LormErr_OK);
  const uint64_t a = Seed(TaskType::kTiering, TaskOp::kPreload);
  const uint64_t b = Seed(TaskType::kTiering, TaskOp::kPreload);
  StartEngine(TaskType::kTiering);
  EXPECT_EQ(engine->Limit(), 2u);
  ASSERT_TRUE(steps_->Step(2));
  ASSERT_TRUE(gate.WaitRan(2));
  EXPECT_EQ(engine->Running(), 2u);
  EXPECT_EQ(gate.Threads(), (std::set<std::string>{"TaskWork1", "TaskWork2"}));
  EXPECT_EQ(c.table().Get(a)->status, TaskStatus::kRunning);
  EXPECT_EQ(c.table().Get(b)->status, TaskStatus::kRunning);
}

TEST_F(TaskEngineTest, AnEngineThatCanRunNothingNeverFetches) {
  struct Case {
    const char* what;
    const char* limit;
    bool with_makers;
  };
  const Case cases[] = {{"limit 0", "0", true}, {"no maker for its ops", "1", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(config.projectquota_task_limit.SetStr(k.limit, nullptr), LormErr_OK);
    const uint64_t id = Seed(TaskType::kProjectQuota, TaskOp::kAddQuota);
    StartEngine(TaskType::kProjectQuota, k.with_makers);
    ASSERT_TRUE(steps_->Step(3));
    EXPECT_EQ(SentOps(), (std::vector<uint32_t>{kOpReconnect}));
    EXPECT_EQ(steps_->Waits(), (std::vector<int64_t>{100, 1000, 1000, 1000}));
    // Still waiting for an engine that runs it.
    EXPECT_EQ(c.table().Get(id)->status, TaskStatus::kWait);
    Stop();
    c.cluster.ClearRecords();
  }
}

TEST_F(TaskEngineTest, OpsTheEngineDoesNotRunAreLoggedAndDropped) {
  struct Case {
    TaskType engine;
    TaskType record;
    TaskOp op;
    const char* warn;
  };
  // The engine's own type decides, whatever type the record says.
  const Case cases[] = {
      {TaskType::kProjectQuota, TaskType::kProjectQuota, TaskOp::kPreload, "Fetch a un support task op=Preload"},
      {TaskType::kTiering, TaskType::kTiering, TaskOp::kAddQuota, "Fetch a un support task="},
      {TaskType::kBucketlink, TaskType::kBucketlink, TaskOp::kDeleteQuota, "Fetch a un support task="},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(ToStr(k.engine));
    LogCapture log;
    const size_t reconnects = c.table().Reconnects().size();
    Seed(k.record, k.op);
    StartEngine(k.engine);
    ASSERT_TRUE(steps_->Step());
    EXPECT_EQ(log.Find("WARN", k.warn).size(), 1u);
    // Dropped: no work, no slot, and no new announcement afterwards.
    ASSERT_TRUE(steps_->Step());
    EXPECT_EQ(engine->Running(), 0u);
    EXPECT_TRUE(gate.RanIds().empty());
    EXPECT_EQ(SentOps().back(), kOpFetch);
    EXPECT_EQ(c.table().Reconnects().size(), reconnects + 1);
    Stop();
    EXPECT_EQ(log.Find("INFO", "Module stopped").size(), 1u);
    c.cluster.ClearRecords();
  }
}

}  // namespace
}  // namespace task_engine_test
}  // namespace task
