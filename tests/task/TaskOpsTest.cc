// task::TaskOps against the stand-in master: the checks that answer before
// anything is sent, the path checks of a create, the master's answers and
// failures turned into codes and texts, and what list and fetch hand back.
#include "task/TaskOps.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "task/TaskCluster.h"

namespace task {
namespace {

using tasktest::TaskCluster;
using tasktest::TaskOf;

class TaskOpsTest : public testing::Test {
 protected:
  TaskCluster c;
  std::shared_ptr<TaskOps> ops = c.Ops();
};

// Arguments that are wrong in themselves are refused with LormErr_InvalidArgument, and the text
// alone tells which one. The first case has both a bad id and a bad type, which pins the order of
// the two checks.
TEST_F(TaskOpsTest, ChecksBeforeSendingSendNothing) {
  struct Case {
    const char* what;
    std::function<TaskResult(TaskOps&)> call;
    const char* text;
  };
  const Case cases[] = {
      {"abort id 0 and type 0: the id first", [](TaskOps& o) { return o.AbortTask(0, TaskType{0}); },
       "Invalid task id"},
      {"abort type 0", [](TaskOps& o) { return o.AbortTask(3, TaskType{0}); }, "Invalid task type"},
      {"delete id 0", [](TaskOps& o) { return o.DeleteTask(0, TaskType::kTiering); }, "Invalid task id"},
      {"delete type 0", [](TaskOps& o) { return o.DeleteTask(3, TaskType{0}); }, "Invalid task type"},
      {"fetch type 0",
       [](TaskOps& o) {
         // A default task has no valid type, so the fetch is refused before its other fields
         // matter.
         Task t;
         return o.FetchTask(t);
       },
       "Invalid task type"},
      {"reconnect type 0", [](TaskOps& o) { return o.Reconnect(TaskType{0}, 4); }, "Invalid task type"},
      {"create op 0",
       [](TaskOps& o) {
         // Type, load id and path fit together here (tiering 6 on /tiered), which leaves the op as
         // the only reason for the refusal.
         Task t = TaskOf(TaskType::kTiering, TaskOp{0}, TaskCluster::kTiering, "/tiered");
         return o.CreateTask(t);
       },
       "Unknown task op"},
  };
  for (const Case& k : cases) {
    TaskResult got = k.call(*ops);
    EXPECT_EQ(got.first, LormErr_InvalidArgument) << k.what;
    EXPECT_EQ(got.second, k.text) << k.what;
  }
  // Checked once after the loop: the count covers all the cases together, so a single request from
  // one of them fails it.
  EXPECT_EQ(c.SentTaskOps(), 0u);
}

// Here the arguments are well formed but do not fit the directory. A link task needs a path whose
// link id equals its load id, a tiering task the same with the tiering id. Example: /linked
// carries link 5, so load id 4 is refused as not matching, while /plain carries no link and gets
// the other text.
TEST_F(TaskOpsTest, CreateChecksThePathAgainstTheType) {
  struct Case {
    const char* what;
    Task task;
    LormErr code;
    const char* text;
  };
  const Case cases[] = {
      {"a link task outside any link", TaskOf(TaskType::kBucketlink, TaskOp::kPreload, 5, "/plain"),
       LormErr_NotSupported, "No bucketlink found on path"},
      {"a link task of another link", TaskOf(TaskType::kBucketlink, TaskOp::kPreload, 4, "/linked"),
       LormErr_NotSupported, "LinkID of path not matching load_id"},
      {"a tiering task outside any tiering", TaskOf(TaskType::kTiering, TaskOp::kPreload, 6, "/linked"),
       LormErr_NotSupported, "No tiering found on path"},
      {"a tiering task of another tiering", TaskOf(TaskType::kTiering, TaskOp::kPreload, 7, "/tiered"),
       LormErr_NotSupported, "TieringID of path not matching load_id"},
      {"a quota task with the preload op", TaskOf(TaskType::kProjectQuota, TaskOp::kPreload, 1, "/plain"),
       LormErr_NotSupported, "No taskop found on path"},
      {"no type", TaskOf(TaskType{0}, TaskOp::kAddQuota, 1, "/plain"), LormErr_NotSupported, "Unknown task type"},
      {"a type beyond", TaskOf(TaskType{4}, TaskOp::kPreload, 1, "/plain"), LormErr_NotSupported,
       "Unknown task type"},
      {"a path that does not exist", TaskOf(TaskType::kTiering, TaskOp::kPreload, 6, "/gone"), LormErr_DontExist,
       "Failed to find dir"},
  };
  for (const Case& k : cases) {
    // The case table is const, so each call works on a copy.
    Task task = k.task;
    TaskResult got = ops->CreateTask(task);
    EXPECT_EQ(got.first, k.code) << k.what << " " << LormErrToStr(got.first);
    EXPECT_EQ(got.second, k.text) << k.what;
  }
  EXPECT_EQ(c.SentTaskOps(), 0u) << "no refused create reaches the master";
  EXPECT_TRUE(c.table().Tasks().empty());
}

TEST_F(TaskOpsTest, CreatedTasksReachTheMasterWhole) {
  // The extra slashes must not keep the path check from finding /linked and its link 5, yet the
  // record keeps them.
  Task link = TaskOf(TaskType::kBucketlink, TaskOp::kPreload, TaskCluster::kLink, "//linked/");
  link.threads = 8;
  EXPECT_EQ(ops->CreateTask(link), (TaskResult{LormErr_OK, "Create task successfully"}));
  Task tiered = TaskOf(TaskType::kTiering, TaskOp::kPreload, TaskCluster::kTiering, "/tiered");
  EXPECT_EQ(ops->CreateTask(tiered).first, LormErr_OK);
  // /plain has neither link nor tiering, and load id 9 matches nothing set up in the cluster. For
  // a quota task that is no obstacle.
  Task quota = TaskOf(TaskType::kProjectQuota, TaskOp::kDeleteQuota, 9, "/plain");
  quota.delete_quota = {"/plain", "eid-1", true};
  EXPECT_EQ(ops->CreateTask(quota).first, LormErr_OK) << "a quota task does not look at the entry";

  // The table numbers the tasks in the order of creation, starting from 1: the link task is 1, the
  // tiering task 2, the quota task 3.
  std::map<uint64_t, Task> stored = c.table().Tasks();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored.at(1).path, "//linked/") << "the record is sent as given";
  EXPECT_EQ(stored.at(1).threads, 8u);
  EXPECT_EQ(stored.at(1).status, TaskStatus::kWait);
  EXPECT_EQ(stored.at(3).delete_quota.eid, "eid-1");
  EXPECT_EQ(stored.at(3).load_id, 9u);
}

// Each case scripts one answer of the master and makes the matching call. The code always comes
// back unchanged; the text depends on the operation too. LormErr_NotSupported, for example, means
// an already finished task for an abort but gives only the general text for a delete.
// LormErr_RpcSendFailed has its own text for every operation.
TEST_F(TaskOpsTest, FailuresOfTheMasterByOperation) {
  struct Case {
    TaskMsgOp op;
    LormErr answer;
    LormErr code;
    const char* text;
  };
  const Case cases[] = {
      {TaskMsgOp::kCreate, LormErr_InternalError, LormErr_InternalError, "Create task failed"},
      {TaskMsgOp::kCreate, LormErr_RpcSendFailed, LormErr_RpcSendFailed, "Create task failed to communicate with mgr"},
      {TaskMsgOp::kList, LormErr_AlreadyExist, LormErr_AlreadyExist, "List task failed"},
      {TaskMsgOp::kList, LormErr_RpcSendFailed, LormErr_RpcSendFailed, "List task failed to communicate with mgr"},
      {TaskMsgOp::kAbort, LormErr_DontExist, LormErr_DontExist, "Abort task failed to find task id"},
      {TaskMsgOp::kAbort, LormErr_NotSupported, LormErr_NotSupported, "Abort task failed, task is already finished"},
      {TaskMsgOp::kAbort, LormErr_InternalError, LormErr_InternalError, "Abort task failed"},
      {TaskMsgOp::kAbort, LormErr_RpcSendFailed, LormErr_RpcSendFailed, "Abort task failed to communicate with mgr"},
      {TaskMsgOp::kDelete, LormErr_DontExist, LormErr_DontExist, "Delete task failed to find this task id"},
      {TaskMsgOp::kDelete, LormErr_NotSupported, LormErr_NotSupported, "Delete task failed"},
      {TaskMsgOp::kDelete, LormErr_RpcSendFailed, LormErr_RpcSendFailed, "Delete task failed to communicate with mgr"},
      {TaskMsgOp::kFetch, LormErr_InternalError, LormErr_InternalError, "Fetch task failed"},
      {TaskMsgOp::kFetch, LormErr_RpcSendFailed, LormErr_RpcSendFailed, "Fetch task failed to communicate with mgr"},
      {TaskMsgOp::kUpdate, LormErr_Abort, LormErr_Abort, "Update task failed"},
      {TaskMsgOp::kUpdate, LormErr_RpcSendFailed, LormErr_RpcSendFailed, "Update task failed to communicate with mgr"},
      {TaskMsgOp::kReconnect, LormErr_InternalError, LormErr_InternalError, "Reconnect task failed"},
      {TaskMsgOp::kReconnect, LormErr_RpcSendFailed, LormErr_RpcSendFailed,
       "Reconnect task failed to communicate with mgr"},
  };
  for (const Case& k : cases) {
    c.Answer(k.op, k.answer);
    // A task that passes the local checks for any of the operations, so that the scripted answer
    // is what decides the result.
    Task task = TaskOf(TaskType::kTiering, TaskOp::kPreload, TaskCluster::kTiering, "/tiered");
    task.id = 1;
    task.agent_id = 2;
    // Entry 42 is a marker: a list that cleared or filled the map before it knew the result would
    // change the size checked below.
    std::map<uint64_t, Task> listed{{42, Task{}}};
    TaskResult got;
    switch (k.op) {
      case TaskMsgOp::kCreate:
        got = ops->CreateTask(task);
        break;
      case TaskMsgOp::kList:
        got = ops->ListTask(task, listed);
        break;
      case TaskMsgOp::kAbort:
        got = ops->AbortTask(1, TaskType::kTiering);
        break;
      case TaskMsgOp::kDelete:
        got = ops->DeleteTask(1, TaskType::kTiering);
        break;
      case TaskMsgOp::kFetch:
        got = ops->FetchTask(task);
        break;
      case TaskMsgOp::kUpdate:
        got = ops->UpdateTask(task);
        break;
      // Stands for kReconnect, the one operation in the table without a label of its own. A case
      // added for another operation needs its own label, or it would silently test Reconnect.
      default:
        got = ops->Reconnect(TaskType::kTiering, 2);
    }
    EXPECT_EQ(got.first, k.code) << k.text;
    EXPECT_EQ(got.second, k.text);
    EXPECT_EQ(listed.size(), 1u) << "a failed list leaves the caller's map: " << k.text;
    EXPECT_EQ(task.id, 1u) << "a failed fetch leaves the record: " << k.text;
    // The cases share one cluster, so the failure scripted for this operation is replaced before
    // the next case runs.
    c.table().script().Set(task::TaskOpMsg::kType, static_cast<int32_t>(k.op), 0, 0);
  }
  // 7 cases answer LormErr_RpcSendFailed, one per operation. 16 attempts have 15 pauses between
  // them, so 7 * 15 = 105. The other 10 cases must add none, which shows that an ordinary error is
  // not retried. Another RpcSendFailed case in the table changes the 7.
  EXPECT_EQ(c.clock.Pauses().size(), 7u * 15u) << "a lost master is asked 16 times";
}

TEST_F(TaskOpsTest, FetchTakesTheSmallestIdAndNothingLeavesTheRecord) {
  Task none;
  // The type must be set even for a fetch that finds nothing; without it the call would be refused
  // as an invalid type and never reach the empty table.
  none.type = TaskType::kProjectQuota;
  none.agent_id = 9;
  none.path = "/keep";
  EXPECT_EQ(ops->FetchTask(none), (TaskResult{LormErr_DontExist, "No task found"}));
  EXPECT_EQ(none.path, "/keep");
  EXPECT_EQ(none.id, 0u);

  Task later = TaskOf(TaskType::kProjectQuota, TaskOp::kAddQuota, 3, "");
  later.id = 12;
  later.add_quota = {1, "/q", "2G", 4, true, true, false};
  later.status = TaskStatus::kWait;
  Task first = later;
  first.id = 10;
  // Differs from the 2G of task 12, so the op data shows which of the two records was really
  // handed back.
  first.add_quota.space_limit = "1G";
  Task other_type = TaskOf(TaskType::kTiering, TaskOp::kPreload, 6, "/tiered");
  other_type.id = 2;
  other_type.status = TaskStatus::kWait;
  // Task 12 is added before task 10, so order of arrival cannot explain a fetch that returns 10.
  // Task 2 has the smallest id of all but another type, and must be passed over.
  for (const Task& t : {later, first, other_type}) c.table().Add(t);

  Task fetched;
  fetched.type = TaskType::kProjectQuota;
  fetched.agent_id = 9;
  EXPECT_EQ(ops->FetchTask(fetched), (TaskResult{LormErr_OK, "Fetch task successfully"}));
  EXPECT_EQ(fetched.id, 10u);
  EXPECT_EQ(fetched.add_quota.space_limit, "1G") << "the op data comes along";
  EXPECT_EQ(fetched.status, TaskStatus::kRunning);
  EXPECT_EQ(fetched.agent_id, 9u);
  // Reuses the record just filled in as the next request: its type and agent are still right, and
  // the id 10 it carries does not matter. Task 10 is running by now, so 12 is the smallest one
  // waiting.
  EXPECT_EQ(ops->FetchTask(fetched).first, LormErr_OK);
  EXPECT_EQ(fetched.id, 12u) << "the next fetch gets the next waiting task";
}

// Runs the operations in sequence on one table, so later steps build on earlier ones: the abort of
// task 6 sets up the refused report, and task 4 has to be there for the list and the abort before
// it is deleted.
TEST_F(TaskOpsTest, ListAbortDeleteUpdateAndReconnectAtTheMaster) {
  Task done = TaskOf(TaskType::kBucketlink, TaskOp::kPreload, 5, "/linked");
  done.id = 4;
  done.status = TaskStatus::kSuccess;
  Task waiting = done;
  waiting.id = 6;
  waiting.status = TaskStatus::kWait;
  Task other_load = done;
  other_load.id = 8;
  other_load.load_id = 1;
  for (const Task& t : {done, waiting, other_load}) c.table().Add(t);

  // Type and load id both have to match: tasks 4 and 6 have load id 5, while task 8 is of the same
  // type but has load id 1 and stays out.
  Task filter;
  filter.type = TaskType::kBucketlink;
  filter.load_id = 5;
  // Entry 99 is not in the table and must be gone after a successful list, the opposite of what a
  // failed list does.
  std::map<uint64_t, Task> listed{{99, Task{}}};
  EXPECT_EQ(ops->ListTask(filter, listed), (TaskResult{LormErr_OK, "List task successfully"}));
  ASSERT_EQ(listed.size(), 2u) << "the answer replaces the caller's map";
  EXPECT_EQ(listed.at(4).status, TaskStatus::kSuccess);
  EXPECT_EQ(listed.at(6).path, "/linked");

  EXPECT_EQ(ops->AbortTask(4, TaskType::kBucketlink),
            (TaskResult{LormErr_NotSupported, "Abort task failed, task is already finished"}));
  EXPECT_EQ(ops->AbortTask(6, TaskType::kBucketlink), (TaskResult{LormErr_OK, "Abort task successfully"}));
  EXPECT_EQ(c.table().Get(6)->status, TaskStatus::kAbort);
  // Starts from the stored record, so the report differs from what the master holds only in its
  // success count. The LormErr_Abort answer is how the reporting side learns that the task was
  // aborted.
  Task report = *c.table().Get(6);
  report.success = 3;
  EXPECT_EQ(ops->UpdateTask(report).first, LormErr_Abort) << "an aborted task hears of it when it reports";

  // Task 8 still stands at kSuccess, copied from `done`. The report that puts it back to running
  // is accepted, and its count is stored.
  report = *c.table().Get(8);
  report.status = TaskStatus::kRunning;
  report.success = 2;
  EXPECT_EQ(ops->UpdateTask(report), (TaskResult{LormErr_OK, "Update task successfully"}));
  EXPECT_EQ(c.table().Get(8)->success, 2u);

  // Id 9 was never added. Task 4, by contrast, can be deleted although it is finished, which the
  // abort above refused.
  EXPECT_EQ(ops->DeleteTask(9, TaskType::kBucketlink).second, "Delete task failed to find this task id");
  EXPECT_EQ(ops->DeleteTask(4, TaskType::kBucketlink), (TaskResult{LormErr_OK, "Delete task successfully"}));
  EXPECT_FALSE(c.table().Get(4));

  // No tiering task is in the table, and the announcement succeeds all the same: it is recorded as
  // a pair of type and agent id and needs no task to refer to.
  EXPECT_EQ(ops->Reconnect(TaskType::kTiering, 515), (TaskResult{LormErr_OK, "Reconnect task successfully"}));
  ASSERT_EQ(c.table().Reconnects().size(), 1u);
  EXPECT_EQ(c.table().Reconnects()[0], std::make_pair(TaskType::kTiering, 515u));
}

}  // namespace
}  // namespace task
