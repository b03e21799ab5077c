/*
 * Runs the delete task of a project quota against a simulated cluster and checks the reported
 * statuses, the records and the ids left on the tree. SetUp nests three quotas, so a deletion of
 * the middle one has a parent to give its tree back to and a sub-quota to leave alone. Run fills a
 * fetched task and hands it to the worker, and the tests then read the outcome from the reports
 * and from the cluster.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quota/DeleteProjectQuotaTaskWorker.h"
#include "quota/QuotaCluster.h"
#include "quota/QuotaTaskRun.h"

namespace {

using quotatest::QuotaCluster;
using quotatest::RunQuotaTask;
using quotatest::StatusesOf;
using quotatest::TaskOutcome;
using task::TaskStatus;

constexpr uint64_t kOuterId = 5;
constexpr uint64_t kDeletedId = 6;
constexpr uint64_t kInnerId = 7;

// /a holds quota 5, /a/b quota 6 inside it, /a/b/s quota 7 inside that.
class DeleteProjectQuotaTaskWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"/a", "/a/b", "/a/b/d", "/a/b/s"}) c.ns.Dir(dir, 1);
    for (const char* file : {"/a/b/f", "/a/b/d/g", "/a/b/s/h"}) c.ns.File(file, 1);
    c.ns.Apply();
    // Stamps put ids on directories and files, while Seed stores quota records. A deletion needs
    // both to agree: it finds the quota by its record and changes the ids on the tree.
    c.Stamp("/a", kOuterId);
    for (const char* path : {"/a/b", "/a/b/f", "/a/b/d", "/a/b/d/g"}) c.Stamp(path, kDeletedId);
    for (const char* path : {"/a/b/s", "/a/b/s/h"}) c.Stamp(path, kInnerId);
    Seed("/a", kOuterId, 0);
    // The upper id 5 is also the id /a carries, which is what lets the deletion walk the tree and
    // reset it.
    Seed("/a/b", kDeletedId, kOuterId);
    Seed("/a/b/s", kInnerId, kDeletedId);
  }
  void Seed(const std::string& path, uint64_t id, uint64_t upper) {
    sim::SimQuotaRecord record;
    record.quota_id = id;
    record.upper_project_id = upper;
    record.recursive = true;
    c.SeedRecord(path, OpStatus::kFinished, record);
  }
  // The quota is named by path or by entry id, and an entry id needs force. The defaults give the
  // plain deletion by path.
  TaskOutcome Run(const std::string& path, const std::string& eid = "", bool force = false) {
    task::Task t = c.FetchedTask(task::TaskOp::kDeleteQuota);
    t.delete_quota.path = path;
    t.delete_quota.eid = eid;
    t.delete_quota.force = force;
    return RunQuotaTask<task::DeleteProjectQuotaTaskWorker>(c, t);
  }

  QuotaCluster c;
};

// The task form adds a leading and a trailing slash where they are missing and leaves the rest
// alone: "a/b" gains both, while "/a//b/" keeps its double slash. An empty path stays empty
// instead of turning into the root.
TEST(DeleteProjectQuotaTaskFormTest, TaskFormOfThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b", "/a/b/"}, {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"/a//b/", "/a//b/"}, {"", ""}, {"/", "/"}};
  for (const auto& [path, form] : cases) EXPECT_EQ(task::DeleteProjectQuotaTaskWorker::TaskForm(path), form) << path;
}

// "a/b" sends "/a/b/" and still resets the tree from /a/b: the quota's own
// directory stays out of the skip set, the parent is /a.
TEST_F(DeleteProjectQuotaTaskWorkerTest, DeletionResetsTheTreeAndRemovesTheRecord) {
  TaskOutcome out = Run("a/b");
  EXPECT_EQ(StatusesOf(out.reports), (std::vector<TaskStatus>{TaskStatus::kRunning, TaskStatus::kSuccess}));
  std::vector<sim::SimQuotaWrite> writes = c.quota.Writes();
  // The single write is the deletion mark; the record is then removed, so no finished state is
  // written after it.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, "/a/b/");
  EXPECT_EQ(writes[0].op_type, ProjectQuotaOpType::kDelete);
  for (const sim::SimRequestPtr& req : c.ns.cluster.Requests(ListProjectQuotaInfoMsg::kType)) {
    const auto* ask = req->As<ListProjectQuotaInfoMsg>();
    // Queries by entry id carry no path of interest here, so only those by path are compared. They
    // must keep the trailing slash of the task form.
    if (ask && ask->query_type == ListProjectQuotaInfoMsg::kQueryByPath) {
      EXPECT_EQ(ask->mnt_path, "/a/b/");
    }
  }
  EXPECT_FALSE(c.RecordOf("/a/b").has_value());
  // The deleted quota's tree goes from 6 to its parent's 5, while the inner quota below keeps 7.
  for (const char* path : {"/a/b", "/a/b/f", "/a/b/d", "/a/b/d/g"}) EXPECT_EQ(c.IdOf(path), kOuterId) << path;
  for (const char* path : {"/a/b/s", "/a/b/s/h"}) EXPECT_EQ(c.IdOf(path), kInnerId) << path;
  // /a/b and /a/b/d, each for itself and its contents; /a/b/s skipped.
  EXPECT_EQ(out.record.total, 4u);
  EXPECT_EQ(out.record.success, 4u);
  EXPECT_EQ(out.record.failed, 0u);
}

// Bad data found when the task runs: status 4 twice, the record untouched.
TEST_F(DeleteProjectQuotaTaskWorkerTest, BadDataFailsWithTheRecordUntouched) {
  // Taken once up front, since two of the cases name the quota by this id.
  const std::string eid = c.EidOf("/a/b");
  struct Case {
    const char* name;
    std::string path, eid;
    bool force;
  };
  const std::vector<Case> cases = {
      {"path and eid", "/a/b", eid, true}, {"eid without force", "", eid, false}, {"neither", "", "", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TaskOutcome out = Run(k.path, k.eid, k.force);
    EXPECT_EQ(StatusesOf(out.reports), (std::vector<TaskStatus>{TaskStatus::kFailed, TaskStatus::kFailed}));
  }
  // Checked once after the loop: writes add up on the shared cluster, so an empty list clears all
  // three cases.
  EXPECT_TRUE(c.quota.Writes().empty());
  EXPECT_TRUE(c.RecordOf("/a/b").has_value());
  EXPECT_EQ(c.IdOf("/a/b/f"), kDeletedId);
}

// By entry id with force: the path comes from the record, the walk starts
// there, and the setters send this worker's two ids.
TEST_F(DeleteProjectQuotaTaskWorkerTest, ByEntryIdWalksFromTheRecordsPath) {
  TaskOutcome out = Run("", c.EidOf("/a/b"), true);
  EXPECT_EQ(StatusesOf(out.reports), (std::vector<TaskStatus>{TaskStatus::kRunning, TaskStatus::kSuccess}));
  // This file carried 6 before the run, so finding 5 proves the walk stamped something and the
  // loop below has stamps to look at.
  EXPECT_EQ(c.IdOf("/a/b/d/g"), kOuterId);
  for (const sim::SimStamp& stamp : c.quota.Stamps()) {
    EXPECT_EQ(stamp.project_id, kOuterId) << stamp.name;
    EXPECT_EQ(stamp.old_project_id, kDeletedId) << stamp.name;
  }
}

}  // namespace
