// The recycle operations against the stand-in: bin paths and their limits,
// the bin and task requests, the single-file deletion and recovery (the
// directories re-made on the way, the refused paths), the worker count of
// a prefix run, the task counters and the errno results of listings.
#include "recycle/RecycleOps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"
#include "net/rpc/RPC.h"
#include "recycle/RecycleCluster.h"

namespace recycle {
namespace {

using recycletest::RecycleCluster;

// The context's clock and stop have no defaults: one without either does
// not compile.
template <typename C>
concept ContextWithoutClock = requires { C{.stopping = [] { return false; }}; };
// The requires expression depends on C, so a context that cannot be built makes the concept false
// instead of stopping the build. This one gives the clock and omits stopping.
template <typename C>
concept ContextWithoutStopping = requires { C{.clock = &RpcClock::NeverAborted()}; };
// The counterpart of the two above: with both members given the context builds, so the other two
// are false because of the omitted member and not because the initialiser is wrong in some other
// way.
template <typename C>
concept ContextWithBoth = requires { C{.clock = &RpcClock::NeverAborted(), .stopping = [] { return false; }}; };
// Checked at compile time: giving either member a default value would make one of the two negated
// concepts true and break the build here.
static_assert(!ContextWithoutClock<RecycleOps::Context>);
static_assert(!ContextWithoutStopping<RecycleOps::Context>);
static_assert(ContextWithBoth<RecycleOps::Context>);

// The tests start from one metadata server with id 1. Those that need more servers, directories or
// bins add them before they call c.Apply(); recycled entries may also go straight into c.table()
// afterwards.
class RecycleOpsTest : public testing::Test {
 protected:
  RecycleOpsTest() { c.AddMds(1); }

  // Counts the recorded requests of one type since the start of the test, so an expected 0 also
  // covers the steps that came before.
  size_t Sent(uint16_t type) const { return c.cluster.Requests(type).size(); }

  RecycleCluster c;
};

// CheckPath rewrites its argument to one leading slash, no doubled slashes and no trailing one,
// then looks the directory up. The cases sit on both sides of the two limits, depth and length.
TEST_F(RecycleOpsTest, CheckPathNormalisesAndKeepsTheLimits) {
  c.Dir("/a", 1);
  c.Dir("/a/b", 1);
  // Builds /d, /d/d and so on down to sixteen components, the deepest path accepted. Level
  // seventeen is never created, so its NotSupported instead of DontExist shows that the limit is
  // tested before the lookup.
  std::string deep;
  for (int i = 0; i < 16; ++i) {
    deep += "/d";
    c.Dir(deep, 1);
  }
  c.Apply();
  struct Case {
    std::string path;
    LormErr result;
    std::string after;
  };
  // With the leading slash added this makes 1023 characters, the longest path accepted; it then
  // fails only because no such directory exists. One more character gives 1024 and NotSupported,
  // and the refused path keeps the form it was passed in.
  const std::string long_name(1022, 'x');
  const Case cases[] = {
      {"a//b/", LormErr_OK, "/a/b"},
      {"", LormErr_OK, "/"},
      {"/", LormErr_OK, "/"},
      {"///a///", LormErr_OK, "/a"},
      {deep, LormErr_OK, deep},
      {deep + "/d", LormErr_NotSupported, deep + "/d"},
      {"//" + deep + "//", LormErr_OK, deep},
      {long_name, LormErr_DontExist, "/" + long_name},
      {long_name + "y", LormErr_NotSupported, long_name + "y"},
      {"a/missing", LormErr_DontExist, "/a/missing"},
  };
  auto ops = c.Ops();
  for (const Case& k : cases) {
    // CheckPath changes the string in place, so each case works on a copy and k.path stays as
    // given for the failure message.
    std::string path = k.path;
    EXPECT_EQ(ops->CheckPath(path), k.result) << k.path.substr(0, 40);
    EXPECT_EQ(path, k.after) << k.path.substr(0, 40);
  }
}

TEST_F(RecycleOpsTest, BinRequests) {
  c.Dir("/bin", 1);
  c.Apply();
  auto ops = c.Ops();

  // 2000 characters are past the length limit. Create checks the path before it sends, so the
  // request count must still be 0.
  Recycle refused;
  refused.path = std::string(2000, 'x');
  EXPECT_EQ(ops->Create(refused), LormErr_NotSupported);
  EXPECT_EQ(Sent(RecycleMsg::kType), 0u) << "a refused path sends nothing";

  // Create normalises "bin/" to "/bin" both in the caller's record and in the request, and copies
  // the answer's id back into the record.
  Recycle bin;
  bin.path = "bin/";
  bin.threads = 2;
  ASSERT_EQ(ops->Create(bin), LormErr_OK);
  EXPECT_EQ(bin.id, 1u) << "the answer's record tells the new id";
  EXPECT_EQ(bin.path, "/bin");
  EXPECT_EQ(c.table().Bins().at(1).path, "/bin");

  // Key 9 exists in no answer, so it tells whether List touched the map: it survives a failed call
  // and is gone after a successful one, which replaces the content and does not merge into it.
  RecycleMap bins = {{9, Recycle()}};
  // The last argument limits the scripted failure to one request, so the next List with the same
  // arguments succeeds.
  c.table().script().Set(RecycleMsg::kType, RecycleOp::kList, LormErr_InternalError, 1);
  EXPECT_EQ(ops->List(0, bins), LormErr_InternalError);
  EXPECT_EQ(bins.count(9), 1u) << "a failed list leaves the map";
  ASSERT_EQ(ops->List(0, bins), LormErr_OK);
  EXPECT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins.count(1), 1u);
  // Bin 1 still exists, but id 7 matches no bin. That is a success with an empty answer, not an
  // error.
  ASSERT_EQ(ops->List(7, bins), LormErr_OK);
  EXPECT_TRUE(bins.empty()) << "a successful list with no record empties the map";

  // Delete: a failing disable creates no task.
  c.table().script().Set(RecycleMsg::kType, RecycleOp::kDisable, LormErr_DontExist, 1);
  // Delete works in two steps: it disables the bin, then creates the task that empties it. The
  // first step fails here, so the second must not happen.
  EXPECT_EQ(ops->Delete(1), LormErr_DontExist);
  EXPECT_EQ(Sent(RecycleTaskOpMsg::kType), 0u);
  ASSERT_EQ(ops->Delete(1), LormErr_OK);
  // The record is still in the table and only switched off; Delete itself does not remove it.
  EXPECT_FALSE(c.table().Bins().at(1).active);
  const auto tasks = c.table().Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  const RecycleTask& task = tasks.begin()->second;
  EXPECT_EQ(task.task_type, RecycleTask::kDeleteRecycle);
  // The target is "/" and not "/bin": the task covers everything in the bin, and the bin is named
  // by recycle_id alone.
  EXPECT_EQ(task.target_path, "/");
  EXPECT_EQ(task.recycle_id, 1u);
  const auto* sent = c.cluster.Requests(RecycleTaskOpMsg::kType)[0]->As<RecycleTaskOpMsg>();
  EXPECT_EQ(sent->op, RecycleTaskOpMsg::kCreate);
  EXPECT_EQ(sent->task.task_status, RecycleTask::kUnknownStatus) << "a created task leaves the status unknown";
  EXPECT_EQ(sent->task.agent_id, 0u);
}

// A task with an entry id is handled as one file, even if its path ends in a slash. Without an
// entry id the path is taken as a prefix, and with neither there is nothing to choose by, hence
// NotSupported.
TEST_F(RecycleOpsTest, DeleteFilesChoosesByEntryIdThenPrefix) {
  c.Apply();
  auto ops = c.Ops();
  RecycleTask neither;
  EXPECT_EQ(ops->DeleteFiles(neither), LormErr_NotSupported);
  EXPECT_EQ(ops->RecoverFiles(neither), LormErr_NotSupported);

  // Bin, server and entry id match the task below, so the single-file deletion has exactly this
  // one entry to remove.
  sim::SimRecycledEntry e;
  e.bin = 4;
  e.node = 1;
  e.key = "k";
  e.kv.eid = "E";
  c.table().AddEntry(e);
  RecycleTask both;
  both.recycle_id = 4;
  both.eid = "E";
  both.target_path = "/bin/";
  both.owner_mds_id = 1;
  EXPECT_EQ(ops->DeleteFiles(both), LormErr_OK);
  EXPECT_EQ(Sent(RecycleDeleteFileMsg::kType), 1u) << "the one file, no listing";
  EXPECT_EQ(Sent(RecycleMdsOpMsg::kType), 0u);
  EXPECT_TRUE(c.table().Entries().empty());
  // The first call removed the entry, so repeating the same task finds nothing and says so;
  // deletion by entry id is not silently repeatable.
  EXPECT_EQ(ops->DeleteFiles(both), LormErr_DontExist);

  // There is no bin 99. A prefix run needs the bin's record first, so it ends before a single
  // listing request goes out.
  RecycleTask gone;
  gone.recycle_id = 99;
  gone.target_path = "/bin/";
  EXPECT_EQ(ops->DeleteFiles(gone), LormErr_DontExist) << "a prefix run for a bin that is gone";
  EXPECT_EQ(ops->RecoverFiles(gone), LormErr_DontExist);
  EXPECT_EQ(Sent(RecycleMdsOpMsg::kType), 0u) << "no pipeline started";
}

// A bin whose thread count reads as negative in a signed int, holding more
// entries than the run's queue: every entry is deleted. (With no worker,
// the listing would wait for room in the queue for ever.)
TEST_F(RecycleOpsTest, ABinWithTheLargestThreadCountIsProcessedPastAFullQueue) {
  // 150 entries against a queue of 20: the listing has to wait for room several times, so the run
  // can only end if workers really take entries out.
  constexpr int kEntries = 150;
  // 0xFFFFFFFF is -1 when read as a signed int; a count handled that way would start no worker.
  c.Bin(1, "/bin", 0xFFFFFFFFu);
  c.Entries(1, 1, kEntries, "/bin/d");
  c.Apply();
  auto ops = c.Ops();
  ops->queue_capacity = 20;
  RecycleTask task;
  task.recycle_id = 1;
  task.target_path = "/bin/";
  task.task_type = RecycleTask::kDeleteRecycle;
  // Runs on a second thread so that a run that never ends can be noticed here. The lambda holds
  // ops and task by reference, so task is read only after run.get().
  std::future<LormErr> run = std::async(std::launch::async, [&] { return ops->DeleteFiles(task); });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // A failed assertion would not help: the destructor of a future from std::async waits for its
    // thread, so leaving the test would hang as well. _Exit skips that, and it need not flush
    // stdio, hence the fflush before it.
    std::fprintf(stderr, "FAILED: the prefix run did not end\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  EXPECT_EQ(run.get(), LormErr_OK);
  EXPECT_EQ(task.total, static_cast<uint64_t>(kEntries));
  EXPECT_EQ(task.succeed, static_cast<uint64_t>(kEntries));
  EXPECT_TRUE(c.table().Entries().empty());
}

// The same owner field is read in two ways. On a mirrored root it is a group id and the request
// goes to that group's primary; otherwise it is the id of a server.
TEST(RecycleOpsMirrorTest, DeleteFileByEidTakesTheOwnerAsAGroupOnlyOnAMirroredRoot) {
  for (bool mirrored : {true, false}) {
    SCOPED_TRACE(mirrored);
    RecycleCluster c;
    c.AddMds(5);
    const uint16_t primary_port = c.AddMds(6);
    // Group 6 with server 6 as primary and server 5 as secondary. SyncGroupsFromLists below gives
    // the mapper the same three values as separate lists.
    c.desc.mds_groups.push_back({6, 6, 5});
    c.Apply();
    std::vector<uint16_t> switched;
    c.meta_mirror.SyncGroupsFromLists({6}, {6}, {5}, 0, {}, switched);
    // The group is known to the mapper in both rounds; only the root's mirrored flag differs, so
    // that flag alone decides how the owner is read.
    if (mirrored) {
      ASSERT_TRUE(c.meta.SetRootNodeID(6, true, true));
    }
    // Owner 5: as a node, server 5; as a group, a group the mapper lacks.
    auto ops = c.Ops();
    const LormErr err = ops->DeleteFileByEid(2, "E", mirrored ? 6 : 5);
    // No entry was seeded, so DontExist is the server's answer. What matters is which server got
    // the one request.
    EXPECT_EQ(err, LormErr_DontExist);
    const auto sent = c.cluster.Requests(RecycleDeleteFileMsg::kType);
    ASSERT_EQ(sent.size(), 1u);
    const auto* msg = sent[0]->As<RecycleDeleteFileMsg>();
    EXPECT_EQ(msg->recycle_id, 2u);
    EXPECT_EQ(msg->eid, "E");
    if (mirrored) {
      EXPECT_EQ(sent[0]->local_port, primary_port) << "the group's primary";
    } else {
      EXPECT_NE(sent[0]->local_port, primary_port);
    }
  }
}

// Recovery walks the path from the root, makes each missing directory, and then asks for the file
// to be made again inside the last one. For /top/mid/f that is two MkDirMsg and one
// ReMkFileFromRecyclingMsg.
TEST_F(RecycleOpsTest, RecoverMakesTheDirectoriesOnTheWayThenTheFile) {
  c.AddMds(2);
  c.Apply();
  sim::SimRecycledEntry e;
  e.kv.eid = "F1";
  c.table().AddEntry(e);
  auto ops = c.Ops();
  ASSERT_EQ(ops->RecoverFileByEid("/top/mid/f", "F1", 2), LormErr_OK);

  const auto mkdirs = c.cluster.Requests(MkDirMsg::kType);
  ASSERT_EQ(mkdirs.size(), 2u);
  const auto* top = mkdirs[0]->As<MkDirMsg>();
  const auto* mid = mkdirs[1]->As<MkDirMsg>();
  EXPECT_EQ(top->name.Str(), "top");
  EXPECT_TRUE(top->preferred_nodes.Items().empty());
  EXPECT_EQ(mid->name.Str(), "mid");
  EXPECT_EQ(mid->preferred_nodes.Items(), (std::list<uint16_t>{2})) << "the owner preferred for the last directory";

  // value_or turns a missing directory into an empty record, so the assertion on the next line
  // reports it instead of an empty optional being read.
  const EntryInfo made = c.names.Entry("/top/mid").value_or(EntryInfo());
  ASSERT_FALSE(made.entry_id.empty());
  const auto remakes = c.cluster.Requests(ReMkFileFromRecyclingMsg::kType);
  ASSERT_EQ(remakes.size(), 1u);
  const auto* remake = remakes[0]->As<ReMkFileFromRecyclingMsg>();
  EXPECT_EQ(remake->feature_flags, ReMkFileFromRecyclingMsg::kWithPath);
  EXPECT_EQ(remake->path, "/top/mid/f");
  EXPECT_EQ(remake->file, "f");
  EXPECT_EQ(remake->dir_owner_id, made.owner_id);
  // The file is tied to the directory just made, whose id is new, while it keeps its own former
  // entry id F1.
  EXPECT_EQ(remake->ei.Get().parent_entry_id, made.entry_id);
  EXPECT_EQ(remake->ei.Get().entry_id, "F1");
  EXPECT_EQ(remake->ei.Get().feature_flags, 0u);
  EXPECT_EQ(remake->data_len, 0u);
  EXPECT_EQ(c.table().Recovered(), (std::vector<std::string>{"/top/mid/f"}));

  // A second file in the same directory makes nothing more.
  ASSERT_EQ(ops->RecoverFileByEid("/top/mid/g", "F2", 2), LormErr_DontExist) << "no such recycled entry";
  // The count is still the 2 from the first recovery: both directories were found this time, and
  // the failure came only from the unknown entry F2.
  EXPECT_EQ(c.cluster.Requests(MkDirMsg::kType).size(), 2u);
}

// Any "." or ".." component is refused, even where the path would resolve to a valid place, as
// /a/../b does. An empty path and the bare root name no file. The check runs before the walk, so
// no directory is left behind by a refused path.
TEST_F(RecycleOpsTest, RecoverRefusesPathsThatLeaveTheirDirectory) {
  c.Dir("/a", 1);
  c.Apply();
  auto ops = c.Ops();
  for (const char* path : {"", "/", "/a/../b", "../f", "/a/./f", "/a/.."}) {
    EXPECT_EQ(ops->RecoverFileByEid(path, "E", 1), LormErr_InvalidArgument) << path;
  }
  EXPECT_EQ(Sent(MkDirMsg::kType), 0u) << "nothing made";
  EXPECT_EQ(Sent(ReMkFileFromRecyclingMsg::kType), 0u);

  // A file straight below the root needs no directory.
  sim::SimRecycledEntry e;
  e.kv.eid = "R";
  c.table().AddEntry(e);
  EXPECT_EQ(ops->RecoverFileByEid("/f", "R", 1), LormErr_OK);
  EXPECT_EQ(Sent(MkDirMsg::kType), 0u);
}

// The count comes from the bin if it is not 0, otherwise from the number of mirror groups, and
// without groups from the number of metadata servers. A value above kMaxPipelineWorkers is cut to
// it and does not fall back to the groups, as the row with four groups shows.
TEST_F(RecycleOpsTest, WorkerCountIsNeverNone) {
  struct Case {
    uint32_t threads;
    int groups;
    int extra_nodes;
    uint32_t workers;
  };
  const Case cases[] = {
      {3, 0, 0, 3},  // the bin's own count
      {0, 4, 0, 4},  // one per mirror group
      {0, 0, 1, 2},  // no groups: one per metadata node
      {0, 0, 0, 1},
      // Counts beyond the limit, -1 from a tool among them, take the limit.
      {RecycleOps::kMaxPipelineWorkers, 0, 0, RecycleOps::kMaxPipelineWorkers},
      {RecycleOps::kMaxPipelineWorkers + 1, 4, 0, RecycleOps::kMaxPipelineWorkers},
      {0x80000000u, 0, 0, RecycleOps::kMaxPipelineWorkers},
      {0xFFFFFFFFu, 0, 0, RecycleOps::kMaxPipelineWorkers},
  };
  for (const Case& k : cases) {
    RecycleCluster d;
    d.AddMds(1);
    // Server 1 is always there, so one extra node makes two servers and two workers.
    for (int i = 0; i < k.extra_nodes; ++i) d.AddMds(2 + i);
    std::vector<uint16_t> ids, masters, slaves, switched;
    // Only the number of groups matters here. For groups = 4 the ids are 10 to 13, each with
    // primary 1 and secondaries 20 to 23.
    for (int g = 0; g < k.groups; ++g) {
      ids.push_back(static_cast<uint16_t>(10 + g));
      masters.push_back(1);
      slaves.push_back(static_cast<uint16_t>(20 + g));
    }
    d.meta_mirror.SyncGroupsFromLists(ids, masters, slaves, 0, {}, switched);
    Recycle bin;
    bin.threads = k.threads;
    EXPECT_EQ(d.Ops()->WorkerCount(bin), k.workers) << k.threads << " " << k.groups << " " << k.extra_nodes;
  }
}

TEST(RecycleTaskCountersTest, ProgressCountsAndKeepsTheLastError) {
  // No cluster is needed: the counters touch only the task and last_err, so the two mandatory
  // context members are enough.
  RecycleOps ops{RecycleOps::Context{.clock = &RpcClock::NeverAborted(), .stopping = [] { return false; }}};
  RecycleTask task;
  ops.TotalCountRecord(4, task);
  // Three OK and one DontExist: each result raises either succeed or failed, which together reach
  // the total of 4. The error comes second so that two later successes could overwrite it if it
  // were not kept.
  for (LormErr e : {LormErr_OK, LormErr_DontExist, LormErr_OK, LormErr_OK})
    ops.TaskProgressRecord(e, task);
  EXPECT_EQ(task.total, 4u);
  EXPECT_EQ(task.succeed, 3u);
  EXPECT_EQ(task.failed, 1u);
  EXPECT_EQ(ops.last_err.load(), LormErr_DontExist) << "kept after later successes";
}

// This answer carries an errno number, not an LormErr, and RpcResult translates it. Numbers
// without a translation of their own, here 200 and 131, become InternalError, so an unknown
// failure is never taken for success.
TEST(RecycleMdsOpRespTest, ResultIsAnErrno) {
  struct Case {
    int32_t errno_result;
    LormErr err;
  };
  const Case cases[] = {{0, LormErr_OK},           {2, LormErr_DontExist},        {11, LormErr_RedirtyData},
                        {110, LormErr_RpcTimedout}, {200, LormErr_InternalError}, {131, LormErr_InternalError}};
  for (const Case& k : cases) {
    RecycleMdsOpRespMsg resp;
    resp.result = k.errno_result;
    EXPECT_EQ(RpcResult(resp), k.err) << k.errno_result;
  }
}

}  // namespace
}  // namespace recycle
