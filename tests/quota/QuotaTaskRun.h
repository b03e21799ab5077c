// QuotaTaskRun: runs one quota task worker as the engine's queue would, on
// the test's thread, with report cycles paced so that the first comes once
// the quota steps have ended: a task then sends exactly its periodic and its
// final report. Hands back the worker's record and the reports the stand-in
// received for the task.
//
// Threading: the test's thread runs the work; the report thread its own.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "quota/QuotaCluster.h"

namespace quotatest {

struct TaskOutcome {
  task::Task record;
  std::vector<task::Task> reports;
};

template <typename Worker>
TaskOutcome RunQuotaTask(QuotaCluster& c, const task::Task& fetched) {
  std::unique_ptr<task::TaskEngine> engine = c.Engine();
  task::Task copy = fetched;
  engine->AddCount();
  auto worker = std::make_unique<Worker>(copy, engine.get());
  Worker* raw = worker.get();
  worker->SetReportWait([raw](std::chrono::seconds) {
    EXPECT_TRUE(raw->StepsEnded().TimedWaitForCount(1, std::chrono::seconds(60)));
    return false;
  });
  const size_t before = c.ns.state.tasks().Updates().size();
  worker->Process(nullptr, 0, nullptr, 0);
  TaskOutcome outcome;
  outcome.record = worker->Record();
  worker.reset();
  EXPECT_EQ(engine->Running(), 0u) << "the worker's end lowers the engine's count";
  std::vector<task::Task> all = c.ns.state.tasks().Updates();
  for (size_t i = before; i < all.size(); ++i)
    if (all[i].id == fetched.id) outcome.reports.push_back(all[i]);
  return outcome;
}

inline std::vector<task::TaskStatus> StatusesOf(const std::vector<task::Task>& reports) {
  std::vector<task::TaskStatus> statuses;
  for (const task::Task& t : reports) statuses.push_back(t.status);
  return statuses;
}

}  // namespace quotatest
