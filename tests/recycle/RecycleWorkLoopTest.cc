// The recycle task loop against the stand-in: the idle wait after an empty
// fetch, a failed fetch and a missing master; one task per pass, the
// smallest key; the end state each kind of task is reported with.
#include "recycle/RecycleWorkLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"
#include "recycle/RecycleCluster.h"

namespace recycle {
namespace {

using std::chrono::milliseconds;
using recycletest::RecycleCluster;

// The loop's wall clock always gives this value, so a task's end_time can be compared exactly.
constexpr uint64_t kNowMs = 1700000000123;
// The loop sends this id with its fetch, and the tasks it gets back carry it.
constexpr uint32_t kAgentId = 42;

// Runs a loop over the cluster until its `idle_waits`-th idle wait, which
// stops it; answers the idle waits asked for.
class LoopRun {
 public:
  // idle_waits must be at least 1 to be meaningful: the loop is stopped from inside an idle wait
  // and by nothing else in this class.
  LoopRun(RecycleCluster& c, int idle_waits) : c_(c), stop_at_(idle_waits) {}

  // Starts the loop on its own thread and waits for it to end. The map is taken at this point, so
  // a test calls Apply() on its cluster before Run().
  std::vector<milliseconds> Run() {
    RecycleWorkLoop::Deps deps;
    deps.map = c_.Env().Map();
    deps.agent_id = kAgentId;
    // A copy of its own for the factory lambda, since deps is moved into the loop further down.
    const ClusterMap map = deps.map;
    deps.make_dfs = [map] {
      return std::make_shared<DFS>(map, [](uint64_t) { return false; }, RpcClock::NeverAborted());
    };
    // Pauses between tries go to the cluster's clock, where a test can count them.
    deps.clock = &c_.clock;
    deps.wall_ms = [] { return kNowMs; };
    // Takes the place of the real wait: it notes the length asked for and returns at once. The
    // answer true tells the loop to stop, so with stop_at_ = 2 the first wait lets it go on and
    // the second ends it.
    deps.idle_wait = [this](milliseconds wait) {
      std::lock_guard lock(mutex_);
      waits_.push_back(wait);
      return static_cast<int>(waits_.size()) >= stop_at_;
    };
    RecycleWorkLoop loop(std::move(deps));
    EXPECT_EQ(loop.GetName(), "recycle_loop");
    loop.Start();
    // A bounded join, so that a loop that misses its stop fails the test here.
    EXPECT_TRUE(loop.TimedJoin(60000));
    // idle_wait writes waits_ from the loop's thread, so the reading side takes the same lock.
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  RecycleCluster& c_;
  const int stop_at_;
  std::mutex mutex_;
  std::vector<milliseconds> waits_;
};

// Picks the task requests with one operation, in the order they were recorded. The plain pointers
// returned point into the requests held by keep, so keep must outlive them, and a further call
// with the same keep replaces what it held.
std::vector<const RecycleTaskOpMsg*> TaskOps(const RecycleCluster& c, uint32_t op,
                                             std::vector<sim::SimRequestPtr>& keep) {
  keep = c.cluster.Requests(RecycleTaskOpMsg::kType);
  std::vector<const RecycleTaskOpMsg*> out;
  for (const auto& req : keep) {
    const auto* msg = req->As<RecycleTaskOpMsg>();
    if (msg->op == op) out.push_back(msg);
  }
  return out;
}

// The entry id and the path without a trailing slash make this a single-file task, and kInQueue
// lets the fetch hand it out. Tests replace eid with "k-000" when the task has to hit an entry
// made by Entries().
RecycleTask OneFileDelete(uint64_t key) {
  RecycleTask task;
  task.task_id = key;
  task.recycle_id = 1;
  task.target_path = "/bin/f";
  task.eid = "E";
  task.owner_mds_id = 1;
  task.task_type = RecycleTask::kDeleteFile;
  task.task_status = RecycleTask::kInQueue;
  return task;
}

// Server 1 and bin 1 at /bin with two threads are prepared but not yet applied, so a test can add
// to them first. Tests that need another layout build a cluster d of their own.
class RecycleWorkLoopTest : public testing::Test {
 protected:
  RecycleWorkLoopTest() {
    c.AddMds(1);
    c.Bin(1, "/bin", 2);
  }
  RecycleCluster c;
  std::vector<sim::SimRequestPtr> keep;
};

// Stopping at the second idle wait gives two passes. Each fetches once, finds nothing and asks for
// a wait of 5000 ms, so fetches and waits come in pairs.
TEST_F(RecycleWorkLoopTest, AnIdleLoopFetchesOncePerIdleWait) {
  c.Apply();
  LoopRun run(c, 2);
  EXPECT_EQ(run.Run(), (std::vector<milliseconds>{milliseconds(5000), milliseconds(5000)}));
  const auto fetches = TaskOps(c, RecycleTaskOpMsg::kFetch, keep);
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[0]->task.agent_id, kAgentId);
  // The fetch names its agent and leaves type and status unknown; it does not ask for one kind of
  // task.
  EXPECT_EQ(fetches[0]->task.task_type, RecycleTask::kUnknownType);
  EXPECT_EQ(fetches[0]->task.task_status, RecycleTask::kUnknownStatus);
  EXPECT_FALSE(fetches[0]->inflight);
}

// However a pass comes to have no task, the loop must wait before it tries again; otherwise it
// would spin against a master that is failing or absent.
TEST_F(RecycleWorkLoopTest, EveryPassThatFindsNothingWaits) {
  struct Case {
    const char* what;
    std::function<void(RecycleCluster&)> setup;
    size_t fetches;
    // Pauses between tries of the fetch.
    size_t pauses;
  };
  // The two answered cases end after one request, because an answer, even an error, is not tried
  // again. Only the closed connection is retried: 16 tries with a pause between each two make 15
  // pauses. Without a master nothing is sent at all.
  const Case cases[] = {
      {"fetch answered DontExist",
       [](RecycleCluster& d) {
         d.table().script().Set(RecycleTaskOpMsg::kType, RecycleTaskOpMsg::kFetch, LormErr_DontExist);
       },
       1, 0},
      {"fetch failed",
       [](RecycleCluster& d) {
         d.table().script().Set(RecycleTaskOpMsg::kType, RecycleTaskOpMsg::kFetch, LormErr_InternalError);
       },
       1, 0},
      {"fetch unanswered after every try",
       [](RecycleCluster& d) { d.cluster.SetFault(RecycleTaskOpMsg::kType, sim::SimFault::Close()); }, 0, 15},
      {"no master", [](RecycleCluster& d) { d.masters.master = nullptr; }, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RecycleCluster d;
    d.AddMds(1);
    d.Apply();
    // Runs after Apply(), so that the faults and the missing master act on a cluster that is
    // already set up.
    k.setup(d);
    LoopRun run(d, 1);
    EXPECT_EQ(run.Run(), (std::vector<milliseconds>{milliseconds(5000)})) << "the idle wait, not the next pass";
    // The row with pauses leaves its request count at a placeholder of 0; there the pauses are
    // what is checked.
    if (k.pauses == 0) {
      EXPECT_EQ(TaskOps(d, RecycleTaskOpMsg::kFetch, keep).size(), k.fetches);
    }
    EXPECT_EQ(d.clock.Pauses().size(), k.pauses) << "16 tries";
  }
}

TEST_F(RecycleWorkLoopTest, OnePassRunsTheTaskWithTheSmallestKey) {
  c.Entries(1, 1, 3, "/bin");
  c.Apply();
  // The smallest key is neither first nor last in this order. key % 3 gives 1 for 7 and 0 for 3
  // and 9, so task 3 aims at k-000, an entry that exists.
  for (uint64_t key : {7, 3, 9}) {
    RecycleTask task = OneFileDelete(key);
    task.eid = "k-00" + std::to_string(key % 3);
    c.table().AddTask(task);
  }
  LoopRun run(c, 1);
  run.Run();
  const auto updates = TaskOps(c, RecycleTaskOpMsg::kUpdate, keep);
  // By the first idle wait only one of the three tasks was run and reported.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]->task.task_id, 3u);
  EXPECT_EQ(c.cluster.Requests(RecycleDeleteFileMsg::kType).size(), 1u);
}

TEST_F(RecycleWorkLoopTest, SingleFileDeletionsReportTheirEnd) {
  struct Case {
    const char* what;
    std::function<void(RecycleCluster&)> setup;
    uint8_t status;
    uint64_t total, succeed, failed;
  };
  // The three ends of a single-file deletion. A deleted file counts as 1 of 1, and a server that
  // cannot be reached as 1 failed of 1. An entry that is already gone fails the task but leaves
  // all counters at 0.
  const Case cases[] = {
      {"deleted", [](RecycleCluster& d) { d.Entries(1, 1, 1, "/bin"); }, RecycleTask::kSuccess, 1, 1, 0},
      {"gone", [](RecycleCluster&) {}, RecycleTask::kFailed, 0, 0, 0},
      {"unreachable",
       [](RecycleCluster& d) { d.cluster.SetFault(RecycleDeleteFileMsg::kType, sim::SimFault::Close()); },
       RecycleTask::kFailed, 1, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RecycleCluster d;
    d.AddMds(1);
    d.Bin(1, "/bin", 1);
    // Here the setup runs before Apply(), unlike in the fetch test, because one case adds entries
    // to the cluster.
    k.setup(d);
    d.Apply();
    RecycleTask task = OneFileDelete(5);
    task.eid = "k-000";
    d.table().AddTask(task);
    LoopRun run(d, 1);
    run.Run();
    const auto updates = TaskOps(d, RecycleTaskOpMsg::kUpdate, keep);
    ASSERT_EQ(updates.size(), 1u);
    const RecycleTask& got = updates[0]->task;
    EXPECT_EQ(got.task_status, k.status);
    EXPECT_EQ(got.total, k.total);
    EXPECT_EQ(got.succeed, k.succeed);
    EXPECT_EQ(got.failed, k.failed);
    EXPECT_EQ(got.end_time, kNowMs);
    EXPECT_EQ(got.agent_id, kAgentId) << "as the fetch handed it out";
    EXPECT_EQ(got.code_ver, 0);
    // The same status must also have reached the master's own table, not just the request.
    EXPECT_EQ(d.table().Task(5)->task_status, k.status);
  }
}

// Owner 3 is a group and no server has that id, so the request can arrive only if the loop's
// operations read the owner as a group and send to its primary, server 6.
TEST_F(RecycleWorkLoopTest, SingleFileDeletionGoesToTheGroupPrimaryOnAMirroredRoot) {
  RecycleCluster d;
  d.AddMds(5);
  const uint16_t primary = d.AddMds(6);
  d.desc.mds_groups.push_back({3, 6, 5});
  d.Bin(1, "/bin", 1);
  // The entry lives on server 6, the primary, so the deletion succeeds only there.
  d.Entries(1, 6, 1, "/bin");
  d.Apply();
  std::vector<uint16_t> switched;
  d.meta_mirror.SyncGroupsFromLists({3}, {6}, {5}, 0, {}, switched);
  ASSERT_TRUE(d.meta.SetRootNodeID(3, true, true));
  RecycleTask task = OneFileDelete(5);
  task.eid = "k-000";
  task.owner_mds_id = 3;
  d.table().AddTask(task);
  LoopRun run(d, 1);
  run.Run();
  const auto deletes = d.cluster.Requests(RecycleDeleteFileMsg::kType);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]->local_port, primary);
  EXPECT_EQ(d.table().Task(5)->task_status, RecycleTask::kSuccess);
}

// The entries are deleted first and the bin's record last. The record must go last, since the
// prefix run looks the bin up by its id.
TEST_F(RecycleWorkLoopTest, DeletingABinEndsWithItsRecord) {
  c.Entries(1, 1, 150, "/bin");
  c.Apply();
  RecycleTask task;
  task.task_id = 2;
  task.recycle_id = 1;
  task.target_path = "/";
  task.task_type = RecycleTask::kDeleteRecycle;
  task.task_status = RecycleTask::kInQueue;
  c.table().AddTask(task);
  LoopRun run(c, 1);
  run.Run();
  // The run sends other bin requests before this one, so only the last is compared: it has to be
  // the deletion of record 1.
  const auto requests = c.cluster.Requests(RecycleMsg::kType);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()->As<RecycleMsg>()->op, RecycleOp::kDelete);
  EXPECT_EQ(requests.back()->As<RecycleMsg>()->recycle.id, 1u);
  EXPECT_TRUE(c.table().Bins().empty());
  const RecycleTask got = *c.table().Task(2);
  EXPECT_EQ(got.task_status, RecycleTask::kSuccess);
  EXPECT_EQ(got.total, 150u);
  EXPECT_EQ(got.succeed, 150u) << "a prefix task keeps the counters of its run";

  // The same with a record deletion that fails: Failed, the run's counters.
  RecycleCluster d;
  d.AddMds(1);
  d.Bin(1, "/bin", 1);
  d.Entries(1, 1, 2, "/bin");
  d.Apply();
  // All entries can be deleted, only the record cannot. The task is then Failed although succeed
  // is 2, which shows that the status does not come from the counters alone.
  d.table().script().Set(RecycleMsg::kType, RecycleOp::kDelete, LormErr_InternalError);
  d.table().AddTask(task);
  LoopRun again(d, 1);
  again.Run();
  const RecycleTask failed = *d.table().Task(2);
  EXPECT_EQ(failed.task_status, RecycleTask::kFailed);
  EXPECT_EQ(failed.succeed, 2u);
}

// With no server added, the run lists nothing. That must not be mistaken for an empty bin:
// deleting the record now would leave entries on servers that appear later without their bin.
TEST_F(RecycleWorkLoopTest, ABinIsNotDeletedWhileNoMetadataServerIsKnown) {
  RecycleCluster d;
  d.Bin(1, "/bin", 1);
  d.Apply();
  RecycleTask task;
  task.task_id = 2;
  task.recycle_id = 1;
  task.target_path = "/";
  task.task_type = RecycleTask::kDeleteRecycle;
  task.task_status = RecycleTask::kInQueue;
  d.table().AddTask(task);
  LoopRun run(d, 1);
  run.Run();
  EXPECT_EQ(d.table().Bins().size(), 1u) << "nothing could be listed: the record stays";
  EXPECT_EQ(d.table().Task(2)->task_status, RecycleTask::kFailed);
}

// A task without a type starts no listing and no deletion, but it is still closed and reported, so
// it does not stay in the queue.
TEST_F(RecycleWorkLoopTest, AnUnknownTaskRunsNothing) {
  c.Apply();
  RecycleTask task;
  task.task_id = 4;
  task.task_status = RecycleTask::kInQueue;
  c.table().AddTask(task);
  LoopRun run(c, 1);
  run.Run();
  EXPECT_EQ(c.table().Task(4)->task_status, RecycleTask::kSuccess);
  EXPECT_EQ(c.table().Task(4)->total, 1u) << "no trailing '/': counted as one file";
  EXPECT_TRUE(c.cluster.Requests(RecycleMdsOpMsg::kType).empty());
}

// EndTask closes a task by the form of its path. With a trailing slash the run's counters are
// kept, and Success needs both a run without failure and succeed equal to total: 3 of 5 is Failed
// even with LormErr_OK. Any other path, the empty one included, counts as one file, and the
// counters are set from the result: 1/1/0 when done, 0/0/0 for DontExist, 1/0/1 for another error.
TEST(RecycleWorkLoopEndTest, EndStateOfATask) {
  struct Case {
    const char* what;
    std::string target;
    uint64_t total, succeed, failed;
    // Given apart from err, since the run's own verdict and the last error are separate inputs to
    // EndTask.
    bool failed_run;
    LormErr err;
    uint8_t status;
    uint64_t want_total, want_succeed, want_failed;
  };
  const Case cases[] = {
      {"prefix, all handled", "/b/", 5, 5, 0, false, LormErr_OK, RecycleTask::kSuccess, 5, 5, 0},
      {"prefix, some left after an abort", "/b/", 5, 3, 0, false, LormErr_OK, RecycleTask::kFailed, 5, 3, 0},
      {"prefix, failed run", "/b/", 5, 5, 0, true, LormErr_Abort, RecycleTask::kFailed, 5, 5, 0},
      {"one file, done", "/b/f", 0, 0, 0, false, LormErr_OK, RecycleTask::kSuccess, 1, 1, 0},
      {"one file, gone", "/b/f", 0, 0, 0, true, LormErr_DontExist, RecycleTask::kFailed, 0, 0, 0},
      {"one file, failed", "", 0, 0, 0, true, LormErr_RpcSendFailed, RecycleTask::kFailed, 1, 0, 1},
  };
  for (const Case& k : cases) {
    RecycleTask task;
    task.target_path = k.target;
    task.total = k.total;
    task.succeed = k.succeed;
    task.failed = k.failed;
    RecycleWorkLoop::EndTask(task, k.failed_run, k.err, kNowMs);
    EXPECT_EQ(task.task_status, k.status) << k.what;
    EXPECT_EQ(task.total, k.want_total) << k.what;
    EXPECT_EQ(task.succeed, k.want_succeed) << k.what;
    EXPECT_EQ(task.failed, k.want_failed) << k.what;
    EXPECT_EQ(task.end_time, kNowMs) << k.what;
  }
}

}  // namespace
}  // namespace recycle
