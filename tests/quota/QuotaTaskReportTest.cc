#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "net/messages/task/TaskOpMsg.h"
#include "quota/QuotaCluster.h"
#include "quota/QuotaTaskReport.h"
#include "task/TaskOps.h"

namespace quota_task_report_test {
namespace {

using quotatest::QuotaCluster;
using task::Task;
using task::TaskStatus;

constexpr auto kWaitLimit = std::chrono::seconds(30);

// A report thread over a running task of the stand-in's table, with cycles
// the test paces: each wait returns at once and counts; `on_cycle` sees the
// cycle's number before it runs.
class QuotaTaskReportTest : public testing::Test {
 protected:
  void SetUp() override {
    cycles = 0;
    on_cycle = nullptr;
    engine = c.Engine();
    fetched = c.FetchedTask(task::TaskOp::kAddQuota);
    record = std::make_unique<task::QuotaTaskRecord>(fetched);
    ops = std::make_unique<task::TaskOps>(env.Map(), nullptr, *env.clock);
    report = std::make_unique<task::QuotaTaskReport>(record.get(), ops.get(), engine.get());
    report->SetWait([this](std::chrono::seconds interval) {
      EXPECT_EQ(interval, std::chrono::seconds(5));
      ++cycles;
      if (on_cycle) on_cycle(cycles);
      return false;
    });
  }
  // Runs the thread to its end (bounded).
  void RunToEnd() {
    report->Start();
    ASSERT_TRUE(
        report->TimedJoin(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit).count())));
  }
  std::vector<TaskStatus> SentStatuses() {
    std::vector<TaskStatus> statuses;
    for (const Task& t : c.ns.state.tasks().Updates()) statuses.push_back(t.status);
    return statuses;
  }
  void ScriptUpdates(int32_t result, int times) {
    c.ns.state.tasks().script().Set(task::TaskOpMsg::kType, static_cast<int32_t>(task::TaskMsgOp::kUpdate), result,
                                    times);
  }

  QuotaCluster c;
  WorkEnv env = c.ns.Env();
  std::unique_ptr<task::TaskEngine> engine;
  Task fetched;
  std::unique_ptr<task::QuotaTaskRecord> record;
  std::unique_ptr<task::TaskOps> ops;
  std::unique_ptr<task::QuotaTaskReport> report;
  int cycles = 0;
  std::function<void(int)> on_cycle;
};

// How the reports end: the first cycle after the outcome is known sends
// the record, then the final one with the end time.
TEST_F(QuotaTaskReportTest, OutcomeAndTieBreak) {
  struct Case {
    const char* name;
    bool done;
    TaskStatus worker_status;
    bool engine_stops;
    std::vector<TaskStatus> sent;
  };
  const std::vector<Case> cases = {
      {"done", true, TaskStatus::kRunning, false, {TaskStatus::kRunning, TaskStatus::kSuccess}},
      {"failed by the worker", false, TaskStatus::kFailed, false, {TaskStatus::kFailed, TaskStatus::kFailed}},
      {"engine stops, done too", true, TaskStatus::kRunning, true, {TaskStatus::kRunning, TaskStatus::kAbort}},
      {"failed wins over engine stop", false, TaskStatus::kFailed, true, {TaskStatus::kFailed, TaskStatus::kFailed}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.ns.state.tasks().script().Clear();
    SetUp();
    const size_t before = c.ns.state.tasks().Updates().size();
    record->SetStatus(k.worker_status);
    if (k.done) report->SetDone();
    if (k.engine_stops) engine->TerminateSelf();
    RunToEnd();
    std::vector<TaskStatus> sent = SentStatuses();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    EXPECT_EQ(sent, k.sent);
    EXPECT_EQ(cycles, 1);
    std::vector<Task> updates = c.ns.state.tasks().Updates();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.front().end, 0) << "the periodic report carries no end time";
    EXPECT_GT(updates.back().end, 0) << "the final report carries the end time";
    EXPECT_EQ(updates.back().id, fetched.id);
  }
}

TEST_F(QuotaTaskReportTest, AbortAnswerEndsTheReportsWithTheStatusUnchanged) {
  record->SetStatus(TaskStatus::kRunning);
  ASSERT_TRUE(c.ns.state.tasks().Get(fetched.id).has_value());
  (void)c.ns.state.tasks().Add([&] {
    Task aborted = *c.ns.state.tasks().Get(fetched.id);
    aborted.status = TaskStatus::kAbort;
    return aborted;
  }());
  RunToEnd();
  EXPECT_EQ(cycles, 1);
  EXPECT_EQ(SentStatuses(), (std::vector<TaskStatus>{TaskStatus::kRunning, TaskStatus::kRunning}));
  EXPECT_EQ(record->Status(), TaskStatus::kRunning);
}

// Ten failed updates in a row end the reports as Failed; a success in
// between starts the count again.
TEST_F(QuotaTaskReportTest, FailedUpdatesInARow) {
  record->SetStatus(TaskStatus::kRunning);
  ScriptUpdates(LormErr_InvalidArgument, 10);
  RunToEnd();
  EXPECT_EQ(cycles, 10);
  EXPECT_EQ(record->Status(), TaskStatus::kFailed);
  std::vector<TaskStatus> sent = SentStatuses();
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent.back(), TaskStatus::kFailed);

  c.ns.state.tasks().script().Clear();
  SetUp();
  const size_t before = c.ns.state.tasks().Updates().size();
  record->SetStatus(TaskStatus::kRunning);
  ScriptUpdates(LormErr_InvalidArgument, 9);
  // After nine failures and a success, nine more failures and the work's
  // end: the count started again, so the reports end in success.
  on_cycle = [this](int cycle) {
    if (cycle == 11) ScriptUpdates(LormErr_InvalidArgument, 9);
    if (cycle == 20) report->SetDone();
  };
  RunToEnd();
  EXPECT_EQ(cycles, 20);
  EXPECT_EQ(record->Status(), TaskStatus::kSuccess);
  EXPECT_EQ(c.ns.state.tasks().Updates().size() - before, 21u);
}

TEST_F(QuotaTaskReportTest, StopSendsTheFinalReportOnly) {
  record->SetStatus(TaskStatus::kRunning);
  report->TerminateSelf();
  RunToEnd();
  EXPECT_EQ(SentStatuses(), (std::vector<TaskStatus>{TaskStatus::kRunning}));
}

}  // namespace
}  // namespace quota_task_report_test
