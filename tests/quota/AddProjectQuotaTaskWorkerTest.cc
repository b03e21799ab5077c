#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quota/AddProjectQuotaTaskWorker.h"
#include "quota/QuotaCluster.h"
#include "quota/QuotaTaskRun.h"

namespace {

using quotatest::QuotaCluster;
using quotatest::RunQuotaTask;
using quotatest::StatusesOf;
using quotatest::TaskOutcome;
using task::TaskStatus;

const std::vector<TaskStatus> kSucceeded{TaskStatus::kRunning, TaskStatus::kSuccess};
const std::vector<TaskStatus> kFailedTwice{TaskStatus::kFailed, TaskStatus::kFailed};
constexpr uint64_t kStoredId = 40;

// /e empty; /q holding /q/f, /q/d with /q/d/g, and /q/s, a quota of its own.
class AddProjectQuotaTaskWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"/e", "/q", "/q/d", "/q/s"}) c.ns.Dir(dir, 1);
    for (const char* file : {"/q/f", "/q/d/g", "/q/s/h"}) c.ns.File(file, 1);
    c.ns.Apply();
    sim::SimQuotaRecord sub;
    sub.quota_id = 90;
    c.SeedRecord("/q/s", OpStatus::kFinished, sub);
  }
  // The record the pre-check stored.
  void Stored(const std::string& path, uint32_t status, bool recursive = true) {
    sim::SimQuotaRecord record;
    record.quota_id = kStoredId;
    record.recursive = recursive;
    c.SeedRecord(path, status, record);
  }
  TaskOutcome Run(const std::string& path, uint32_t op = 0, bool recursive = false, bool project_continue = false) {
    task::Task t = c.FetchedTask(task::TaskOp::kAddQuota);
    t.add_quota.op = op;
    t.add_quota.path = path;
    t.add_quota.recursive = recursive;
    t.add_quota.project_continue = project_continue;
    t.add_quota.space_limit = "1G";
    return RunQuotaTask<task::AddProjectQuotaTaskWorker>(c, t);
  }

  QuotaCluster c;
};

// Progress counts once per directory and once for its contents when
// recursive; a quota directory below is skipped uncounted; a top directory
// of another project counts one failure and the task still succeeds.
TEST_F(AddProjectQuotaTaskWorkerTest, ProgressPerDirectory) {
  struct Case {
    const char* name;
    const char* path;
    bool recursive;
    uint64_t total, success, failed;
  };
  const std::vector<Case> cases = {
      {"empty, not recursive", "e", false, 1, 1, 0},
      {"empty, recursive", "e", true, 2, 2, 0},
      {"tree, recursive", "q", true, 4, 4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.quota.SetProjectId(c.EidOf("/e"), 0);
    // The task walks as the stored record says.
    Stored(std::string("/") + k.path, OpStatus::kProcessing, k.recursive);
    const size_t writes = c.quota.Writes().size();
    TaskOutcome out = Run(k.path, 0, k.recursive);
    EXPECT_EQ(StatusesOf(out.reports), kSucceeded);
    EXPECT_EQ(out.record.total, k.total);
    EXPECT_EQ(out.record.success, k.success);
    EXPECT_EQ(out.record.failed, k.failed);
    ASSERT_EQ(out.reports.size(), 2u);
    EXPECT_EQ(out.reports[0].end, 0);
    EXPECT_GT(out.reports[1].end, 0);
    EXPECT_EQ(out.reports[1].total, k.total);
    // Only the finished record: the processing one was the pre-check's.
    std::vector<sim::SimQuotaWrite> all = c.quota.Writes();
    ASSERT_EQ(all.size(), writes + 1);
    EXPECT_EQ(all.back().op_status, OpStatus::kFinished);
    EXPECT_EQ(c.IdOf(std::string("/") + k.path), kStoredId);
  }
  EXPECT_EQ(c.IdOf("/q/d/g"), kStoredId);
  EXPECT_EQ(c.IdOf("/q/s/h"), 0u) << "the quota below keeps its own tree";

  c.Stamp("/e", 99);
  Stored("/e", OpStatus::kProcessing);
  TaskOutcome other = Run("e", 0, true);
  EXPECT_EQ(StatusesOf(other.reports), kSucceeded);
  EXPECT_EQ(other.record.total, 1u);
  EXPECT_EQ(other.record.failed, 1u);
  EXPECT_EQ(other.record.success, 0u);
}

// The task's decision: the pre-check stored the add as processing.
TEST_F(AddProjectQuotaTaskWorkerTest, DecisionTable) {
  constexpr int kNone = -1;
  struct Case {
    const char* name;
    int record;
    uint32_t op;
    bool project_continue;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"none, update", kNone, 1, false, false},
      {"none, continue", kNone, 0, true, false},
      {"finished, continue", OpStatus::kFinished, 0, true, false},
      {"finished, add", OpStatus::kFinished, 0, false, true},
      {"finished, update", OpStatus::kFinished, 1, false, true},
      {"processing, update", OpStatus::kProcessing, 1, false, false},
      {"processing, add", OpStatus::kProcessing, 0, false, true},
      {"processing, continue", OpStatus::kProcessing, 0, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QuotaCluster fresh;
    fresh.ns.Dir("/e", 1);
    fresh.ns.Apply();
    if (k.record != kNone) {
      sim::SimQuotaRecord record;
      record.quota_id = kStoredId;
      fresh.SeedRecord("/e", static_cast<uint32_t>(k.record), record);
    }
    task::Task t = fresh.FetchedTask(task::TaskOp::kAddQuota);
    t.add_quota.op = k.op;
    t.add_quota.path = "e";
    t.add_quota.project_continue = k.project_continue;
    TaskOutcome out = RunQuotaTask<task::AddProjectQuotaTaskWorker>(fresh, t);
    EXPECT_EQ(StatusesOf(out.reports), k.succeeds ? kSucceeded : kFailedTwice);
    if (!k.succeeds) {
      EXPECT_TRUE(fresh.quota.Writes().empty());
    } else if (k.op == 1) {
      // An update writes (update, finished) and walks nothing.
      ASSERT_EQ(fresh.quota.Writes().size(), 1u);
      EXPECT_EQ(fresh.quota.Writes()[0].op_type, ProjectQuotaOpType::kUpdate);
      EXPECT_EQ(fresh.quota.Writes()[0].op_status, OpStatus::kFinished);
      EXPECT_TRUE(fresh.quota.Stamps().empty());
      EXPECT_EQ(out.record.total, 0u);
    } else {
      EXPECT_EQ(fresh.IdOf("/e"), kStoredId);
    }
  }
}

// A record that vanished after the pre-check is stored again first, and
// the walk stamps the id the master gave it, never 0.
TEST_F(AddProjectQuotaTaskWorkerTest, VanishedRecordIsStoredBeforeTheWalk) {
  TaskOutcome out = Run("e", 0, false);
  EXPECT_EQ(StatusesOf(out.reports), kSucceeded);
  std::vector<sim::SimQuotaWrite> writes = c.quota.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].op_status, OpStatus::kProcessing);
  EXPECT_EQ(writes[1].op_status, OpStatus::kFinished);
  auto record = c.RecordOf("/e");
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->quota_id, 0u);
  EXPECT_EQ(c.IdOf("/e"), record->quota_id);
}

// A failure found by the checks reports Failed twice, the second with the
// end time; a task op neither add nor update fails the same way.
TEST_F(AddProjectQuotaTaskWorkerTest, FailedChecksReportFailedTwice) {
  for (uint32_t op : {0u, 7u}) {
    SCOPED_TRACE(op);
    TaskOutcome out = Run(op == 0 ? "gone" : "e", op);
    EXPECT_EQ(StatusesOf(out.reports), kFailedTwice);
    ASSERT_EQ(out.reports.size(), 2u);
    EXPECT_GT(out.reports[1].end, 0);
  }
  EXPECT_TRUE(c.quota.Writes().empty());
}

// The eight setters of a task carry the request's thread names and the
// task's project id. The first stamps wait until eight are in flight, so
// that every setter has named itself whatever the scheduling.
TEST_F(AddProjectQuotaTaskWorkerTest, TaskSettersShareTheRequestsNames) {
  QuotaCluster wide;
  wide.ns.Dir("/p", 1);
  for (int i = 0; i < 16; ++i) wide.ns.File("/p/f" + std::to_string(i), 1);
  wide.ns.Apply();
  std::mutex mutex;
  std::condition_variable cv;
  bool opened = false;
  int named = 0;
  wide.quota.SetFileHook([&](const SetProjectIDMsg&) {
    std::unique_lock lock(mutex);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return opened || wide.quota.FilesInFlight() >= 8; });
    opened = true;
    // The kernel keeps 15 characters of "projectquotastat0".
    named = std::max(named, quotatest::ThreadsNamed("projectquotasta"));
    cv.notify_all();
  });
  sim::SimQuotaRecord record;
  record.quota_id = kStoredId;
  record.recursive = true;
  wide.SeedRecord("/p", OpStatus::kProcessing, record);
  task::Task t = wide.FetchedTask(task::TaskOp::kAddQuota);
  t.add_quota.path = "p";
  t.add_quota.recursive = true;
  TaskOutcome out = RunQuotaTask<task::AddProjectQuotaTaskWorker>(wide, t);
  wide.quota.SetFileHook(nullptr);
  EXPECT_EQ(StatusesOf(out.reports), kSucceeded);
  EXPECT_EQ(named, 8);
  EXPECT_EQ(wide.quota.Stamps().size(), 17u);
  for (const sim::SimStamp& stamp : wide.quota.Stamps()) {
    EXPECT_EQ(stamp.project_id, kStoredId) << stamp.name;
    EXPECT_EQ(stamp.old_project_id, 0u) << stamp.name;
  }
}

}  // namespace
