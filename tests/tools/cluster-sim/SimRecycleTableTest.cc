// The stand-in's recycle table over the wire: the bin operations, the task
// operations (fetch hands out, abort makes reports answer Abort), pages of
// recycled entries with errno results, deletion and re-creation of one
// entry, and the cluster-file lines that seed it.
#include "cluster-sim/SimRecycleTable.h"

#include <gtest/gtest.h>

#include "cluster-sim/SimClusterFile.h"
#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"
#include "SimTablesFixture.h"

namespace {

using recycle::Recycle;
using recycle::RecycleOp;
using recycle::RecycleTask;
using recycle::RecycleTaskOpMsg;

// Checks the recycle table from two sides: requests go to it over a loopback connection, and the
// table object behind the same state is read directly. Bin and TaskOp each send one request
// through a fresh sender, return its error code and hand back the map in the answer. Entry tests
// put records straight into the table, then page, delete and remake them by message. A described
// cluster can also fill the table and script its answers, and the last test checks the text lines
// for that with the parser alone. Steps within a test build on each other, so their order matters.
class SimRecycleTableTest : public simtest::SimTablesFixture {
 protected:
  // This is the table the handlers answer from, so a change made here shows in the next answer,
  // and the effect of a request can be read here without another message.
  sim::SimRecycleTable& table() { return state_.recycle(); }

  // Sends one bin operation and waits for its answer. The whole record travels with every
  // operation, and each operation uses what it needs, such as the id alone for enabling.
  LormErr Bin(uint32_t op, const Recycle& bin, recycle::RecycleMap* out = nullptr) {
    recycle::RecycleMsg msg;
    msg.op = op;
    msg.recycle = bin;
    auto rpc = Rpc<recycle::RecycleRespMsg>(recycle::RecycleRespMsg::kType);
    const LormErr err = rpc->SendWithRetry(msg, NODETYPE_Mgmt, 0, false, false);
    // Without an answer the caller's map keeps what an earlier call put there, so check the
    // returned code before reading it.
    if (out && rpc->resp) *out = rpc->resp->recycles;
    return err;
  }
  // Works as Bin does, for tasks. The inflight argument narrows a listing to tasks that were
  // fetched and have not finished.
  LormErr TaskOp(uint32_t op, const RecycleTask& task, std::map<uint32_t, RecycleTask>* out = nullptr,
                 bool inflight = false) {
    RecycleTaskOpMsg msg;
    msg.op = op;
    msg.task = task;
    msg.inflight = inflight;
    auto rpc = Rpc<recycle::RecycleTaskOpRespMsg>(recycle::RecycleTaskOpRespMsg::kType);
    const LormErr err = rpc->SendWithRetry(msg, NODETYPE_Mgmt, 0, false, false);
    if (out && rpc->resp) *out = rpc->resp->tasks;
    return err;
  }
};

TEST_F(SimRecycleTableTest, BinOperations) {
  Recycle bin;
  bin.path = "/a";
  recycle::RecycleMap got;
  ASSERT_EQ(Bin(RecycleOp::kCreate, bin, &got), LormErr_OK);
  ASSERT_EQ(got.size(), 1u);
  // The request named no id, so the one the table chose has to be taken from the answer; the key
  // and the record must agree on it.
  const uint32_t id = got.begin()->first;
  EXPECT_EQ(got.begin()->second.id, id);
  // The path alone makes this a duplicate: the same record with path /b is accepted next.
  EXPECT_EQ(Bin(RecycleOp::kCreate, bin), LormErr_AlreadyExist);
  bin.path = "/b";
  ASSERT_EQ(Bin(RecycleOp::kCreate, bin), LormErr_OK);

  Recycle named;
  named.id = id;
  // A record without an id lists both bins, while one with an id lists just that bin.
  ASSERT_EQ(Bin(RecycleOp::kList, Recycle(), &got), LormErr_OK);
  EXPECT_EQ(got.size(), 2u);
  ASSERT_EQ(Bin(RecycleOp::kList, named, &got), LormErr_OK);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(Bin(RecycleOp::kDisable, named), LormErr_OK);
  EXPECT_FALSE(table().Bins().at(id).active);
  EXPECT_EQ(Bin(RecycleOp::kEnable, named), LormErr_OK);
  EXPECT_TRUE(table().Bins().at(id).active);
  // Until now the record held only an id, so the path is filled in before the update. A bin may be
  // updated with its own path; that does not count as a duplicate.
  named.threads = 7;
  named.path = "/a";
  EXPECT_EQ(Bin(RecycleOp::kUpdate, named), LormErr_OK);
  EXPECT_EQ(table().Bins().at(id).threads, 7u);
  EXPECT_EQ(Bin(RecycleOp::kDelete, named), LormErr_OK);
  // Once the bin is gone, each operation on its id must say so, a repeated delete included, rather
  // than succeed quietly or create the bin again.
  for (uint32_t op : {RecycleOp::kDelete, RecycleOp::kUpdate, RecycleOp::kEnable, RecycleOp::kDisable})
    EXPECT_EQ(Bin(op, named), LormErr_DontExist) << op;
  // The bin is already deleted here, yet the answer is not DontExist: an unknown operation number
  // is refused whatever the id.
  EXPECT_EQ(Bin(9, named), LormErr_InvalidArgument);
}

TEST_F(SimRecycleTableTest, TaskOperations) {
  RecycleTask task;
  task.recycle_id = 4;
  task.task_type = RecycleTask::kDeleteFile;
  // Unlike bins, equal tasks are no duplicates: the two creations give tasks 1 and 2, which are
  // also the keys of the listing.
  ASSERT_EQ(TaskOp(RecycleTaskOpMsg::kCreate, task), LormErr_OK);
  ASSERT_EQ(TaskOp(RecycleTaskOpMsg::kCreate, task), LormErr_OK);
  std::map<uint32_t, RecycleTask> got;
  ASSERT_EQ(TaskOp(RecycleTaskOpMsg::kList, task, &got), LormErr_OK);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at(1).task_status, RecycleTask::kInQueue);
  EXPECT_EQ(got.at(2).task_id, 2u);

  // A fetch names only the agent. It takes both queued tasks at once, stamps them with agent 9 and
  // moves them from kInQueue to kInflight.
  RecycleTask fetch;
  fetch.agent_id = 9;
  ASSERT_EQ(TaskOp(RecycleTaskOpMsg::kFetch, fetch, &got), LormErr_OK);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at(1).agent_id, 9u);
  EXPECT_EQ(got.at(1).task_status, RecycleTask::kInflight);
  // Neither task is queued any more, so even the same agent gets nothing. The empty map also
  // replaces the two tasks left from the call before.
  ASSERT_EQ(TaskOp(RecycleTaskOpMsg::kFetch, fetch, &got), LormErr_OK);
  EXPECT_TRUE(got.empty()) << "handed out once";

  // The report starts from a copy of the stored record, so it keeps the task's id and agent and
  // changes only the outcome.
  RecycleTask done = table().Task(1).value();
  done.task_status = RecycleTask::kSuccess;
  done.succeed = done.total = 1;
  EXPECT_EQ(TaskOp(RecycleTaskOpMsg::kUpdate, done), LormErr_OK);
  // Task 1 has just reported success, so of the two fetched tasks only task 2 is still in flight.
  ASSERT_EQ(TaskOp(RecycleTaskOpMsg::kList, task, &got, true), LormErr_OK);
  EXPECT_EQ(got.size(), 1u) << "in flight only";

  // The abort itself succeeds; its effect shows in the next report on the task, which is answered
  // with Abort. The task stays known to the table, whereas the made-up id 77 below gets DontExist.
  RecycleTask second = table().Task(2).value();
  EXPECT_EQ(TaskOp(RecycleTaskOpMsg::kAbort, second), LormErr_OK);
  EXPECT_EQ(TaskOp(RecycleTaskOpMsg::kUpdate, second), LormErr_Abort);
  second.task_id = 77;
  EXPECT_EQ(TaskOp(RecycleTaskOpMsg::kUpdate, second), LormErr_DontExist);
  EXPECT_EQ(TaskOp(RecycleTaskOpMsg::kAbort, second), LormErr_DontExist);
}

TEST_F(SimRecycleTableTest, EntriesPageDeleteAndRemake) {
  // The key d/x goes in first and would also come first in plain byte order, since '/' is 0x2F and
  // '0' is 0x30. Only the table's own order puts it on the second page.
  for (const char* key : {"d/x", "d0", "d1"}) {
    sim::SimRecycledEntry e;
    e.bin = 1;
    e.key = key;
    e.kv.eid = std::string("e-") + key;
    e.kv.path = std::string("/bin/") + key;
    table().AddEntry(e);
  }
  // With no last key set, paging starts at the front. Three entries at two a page give d0 and d1,
  // then d/x.
  recycle::RecycleMdsOpMsg page;
  page.recycle.id = 1;
  page.prefix = "/bin/";
  page.num = 2;
  auto rpc = Rpc<recycle::RecycleMdsOpRespMsg>(recycle::RecycleMdsOpRespMsg::kType);
  ASSERT_EQ(rpc->SendWithRetry(page, NODETYPE_Mgmt, 0, false, false), LormErr_OK);
  ASSERT_EQ(rpc->resp->files.size(), 2u);
  EXPECT_EQ(rpc->resp->files.begin()->first, "d0");
  EXPECT_EQ(rpc->resp->files.rbegin()->first, "d1");
  // The last key of one page asks for the next and is itself left out, so d1 does not come twice.
  page.last = "d1";
  ASSERT_EQ(rpc->SendWithRetry(page, NODETYPE_Mgmt, 0, false, false), LormErr_OK);
  ASSERT_EQ(rpc->resp->files.size(), 1u);
  EXPECT_EQ(rpc->resp->files.begin()->first, "d/x") << "'/' sorts last";
  page.op = 7;
  EXPECT_EQ(rpc->SendWithRetry(page, NODETYPE_Mgmt, 0, false, false), LormErr_InvalidArgument) << "EINVAL";

  // Deletion finds the entry by its entry id, not by its key. The second send repeats the same
  // request and finds nothing left.
  recycle::RecycleDeleteFileMsg del;
  del.recycle_id = 1;
  del.eid = "e-d0";
  auto del_rpc = Rpc<recycle::RecycleDeleteFileRespMsg>(recycle::RecycleDeleteFileRespMsg::kType);
  EXPECT_EQ(del_rpc->SendWithRetry(del, NODETYPE_Mgmt, 0, false, false), LormErr_OK);
  EXPECT_EQ(del_rpc->SendWithRetry(del, NODETYPE_Mgmt, 0, false, false), LormErr_DontExist);

  // The message only points at this record, so the record must live until the send is over.
  EntryInfo ei;
  ei.entry_id = "e-d1";
  ReMkFileFromRecyclingMsg remake;
  remake.ei.ref = &ei;
  remake.feature_flags = ReMkFileFromRecyclingMsg::kWithPath;
  remake.path = "/bin/d1";
  auto remake_rpc = Rpc<ReMkFileFromRecyclingRespMsg>(ReMkFileFromRecyclingRespMsg::kType);
  EXPECT_EQ(remake_rpc->SendWithRetry(remake, NODETYPE_Mgmt, 0, false, false), LormErr_OK);
  EXPECT_EQ(table().Recovered(), (std::vector<std::string>{"/bin/d1"}));
  // Of the three entries d0 was deleted and d1 remade, which takes it out of the table too; d/x
  // remains.
  EXPECT_EQ(table().Entries().size(), 1u);
}

TEST_F(SimRecycleTableTest, PagesBackwardAndByDirectory) {
  for (const char* path : {"/bin/a/1", "/bin/a/2", "/bin/a/3", "/bin/b/1"}) {
    sim::SimRecycledEntry e;
    e.bin = 1;
    e.key = std::string("P:1:") + path;
    e.kv.path = path;
    table().AddEntry(e);
  }
  // One page request and the keys it must give: dir goes out as the bin's path, last is the key to
  // continue from, and prev turns the direction round.
  struct Case {
    std::string dir, last;
    bool prev;
    uint32_t num;
    std::vector<std::string> keys;
  };
  // Backward pages take the entries nearest to the start key but still list them in ascending
  // order: two from the end are a/3 and b/1, not a/1 and a/2. The key ending in a// belongs to no
  // entry; as '/' sorts last, it lies behind everything in /bin/a/, so going back from it yields
  // the whole directory.
  const Case cases[] = {
      {"", "", true, 2, {"P:1:/bin/a/3", "P:1:/bin/b/1"}},  // an empty key backward: from the end
      {"", "P:1:/bin/a/3", true, 5, {"P:1:/bin/a/1", "P:1:/bin/a/2"}},
      {"/bin/a/", "P:1:/bin/a//", true, 5, {"P:1:/bin/a/1", "P:1:/bin/a/2", "P:1:/bin/a/3"}},
      {"/bin/a/", "", false, 5, {"P:1:/bin/a/1", "P:1:/bin/a/2", "P:1:/bin/a/3"}},
      {"/bin/b/", "", false, 5, {"P:1:/bin/b/1"}},
  };
  for (const Case& k : cases) {
    recycle::RecycleMdsOpMsg page;
    page.recycle.id = 1;
    page.recycle.path = k.dir;
    page.last = k.last;
    page.prev = k.prev;
    page.num = k.num;
    auto rpc = Rpc<recycle::RecycleMdsOpRespMsg>(recycle::RecycleMdsOpRespMsg::kType);
    // This must stop the test on failure, because the answer is dereferenced right below.
    ASSERT_EQ(rpc->SendWithRetry(page, NODETYPE_Mgmt, 0, false, false), LormErr_OK);
    std::vector<std::string> keys;
    for (const auto& [key, kv] : rpc->resp->files) keys.push_back(key);
    EXPECT_EQ(keys, k.keys) << k.dir << " " << k.last << " " << k.prev;
  }
}

// Results a description scripts answer every time, the same description
// applied again keeps them, and a description without them takes them back
// while a result scripted by hand stays.
TEST_F(SimRecycleTableTest, DescribedResultsLastUntilTheDescriptionDropsThem) {
  sim::SimClusterDesc desc;
  desc.nodes.push_back(synctest::Desc(1, 12, "mds12", node_->port_tcp()));
  Recycle bin;
  bin.id = 3;
  bin.path = "/bin";
  desc.recycle_bins.push_back(bin);
  sim::SimRecycledEntry entry;
  // The entry ties the description together: its bin is the one above, and its node is the one
  // whose paging result is scripted below.
  entry.bin = 3;
  entry.key = "P:3:/bin/f";
  entry.node = 12;
  entry.kv.path = "/bin/f";
  desc.recycled.push_back(entry);
  // Results are scripted per message type and operation, so this one must leave enabling the same
  // bin alone.
  desc.recycle_results[{recycle::RecycleMsg::kType, static_cast<int32_t>(RecycleOp::kDisable)}] = LormErr_Abort;
  desc.recycled_target_results[12] = 2;
  // Set on the table before the description is first applied, so that it has to survive every
  // later Set as well.
  table().script().Set(RecycleTaskOpMsg::kType, RecycleTaskOpMsg::kAbort, LormErr_InternalError);

  // Asks for one page of bin 3 and gives the error code with the number of entries, counting a
  // missing answer as zero entries.
  auto page = [&] {
    recycle::RecycleMdsOpMsg ask;
    ask.recycle.id = 3;
    ask.num = 10;
    auto rpc = Rpc<recycle::RecycleMdsOpRespMsg>(recycle::RecycleMdsOpRespMsg::kType);
    const LormErr err = rpc->SendWithRetry(ask, NODETYPE_Mgmt, 0, false, false);
    return std::make_pair(err, rpc->resp ? rpc->resp->files.size() : 0u);
  };
  state_.Set(desc);
  // The second round runs after the unchanged description was applied again, so it would fail if
  // that dropped the scripted results.
  for (int applied = 1; applied <= 2; ++applied) {
    EXPECT_EQ(Bin(RecycleOp::kDisable, bin), LormErr_Abort) << "applied " << applied;
    EXPECT_EQ(table().Bins().at(3).active, bin.active) << "a scripted answer changes nothing";
    EXPECT_EQ(Bin(RecycleOp::kEnable, bin), LormErr_OK) << "other operations answer as usual";
    EXPECT_EQ(page(), std::make_pair(LormErr_DontExist, size_t{0})) << "ENOENT at target 12";
    state_.Set(desc);
  }

  // Only the scripted results go; the bin and the entry stay described, so disabling works again
  // and the page shows its one entry.
  desc.recycle_results.clear();
  desc.recycled_target_results.clear();
  state_.Set(desc);
  EXPECT_EQ(Bin(RecycleOp::kDisable, bin), LormErr_OK);
  EXPECT_EQ(page(), std::make_pair(LormErr_OK, size_t{1}));
  // No task was ever created here, so this code can only come from the script.
  EXPECT_EQ(TaskOp(RecycleTaskOpMsg::kAbort, RecycleTask()), LormErr_InternalError) << "scripted by hand";
}

TEST(SimRecycleFileTest, LinesSeedBinsTasksAndEntries) {
  // Each kind of line appears with and without its options. A "-" stands for no path in a task
  // line and for any operation in a result line.
  const std::string text =
      "recycle-bin 2 /bin threads=3\n"
      "recycle-bin 3 /old used=2,4096 expire=30\n"
      "recycle-task 7 delete-file 2 /bin/f eid=E owner=11\n"
      "recycle-task 8 recover 2 -\n"
      "recycled 2 k1 E /bin/f 11 owner=20\n"
      "recycle-result 1198 5 8\n"
      "recycle-result 1204 - 11\n"
      "recycled-result 12 2\n";
  std::string error;
  auto desc = sim::ParseClusterDesc(text, [](sim::SimRole) -> uint16_t { return 0; }, &error);
  ASSERT_TRUE(desc) << error;
  ASSERT_EQ(desc->recycle_bins.size(), 2u);
  EXPECT_EQ(desc->recycle_bins[0].threads, 3u);
  // An expiry that was not given is kept as -1, which tells it apart from a real number; usage
  // simply starts at 0.
  EXPECT_EQ(desc->recycle_bins[0].expire_time, -1) << "unset";
  EXPECT_EQ(desc->recycle_bins[0].inode_used, 0);
  EXPECT_EQ(desc->recycle_bins[1].expire_time, 30);
  // The option used=2,4096 splits into the number of inodes and the space, in that order.
  EXPECT_EQ(desc->recycle_bins[1].inode_used, 2);
  EXPECT_EQ(desc->recycle_bins[1].space_used, 4096);
  ASSERT_EQ(desc->recycle_tasks.size(), 2u);
  EXPECT_EQ(desc->recycle_tasks[0].task_type, RecycleTask::kDeleteFile);
  EXPECT_EQ(desc->recycle_tasks[0].eid, "E");
  EXPECT_EQ(desc->recycle_tasks[0].owner_mds_id, 11u);
  EXPECT_EQ(desc->recycle_tasks[1].target_path, "");
  ASSERT_EQ(desc->recycled.size(), 1u);
  EXPECT_EQ(desc->recycled[0].node, 11u);
  EXPECT_EQ(desc->recycled[0].kv.owner_mds_id, 20u);
  using Results = std::map<std::pair<uint16_t, int32_t>, int32_t>;
  EXPECT_EQ(desc->recycle_results, (Results{{{1198, 5}, 8}, {{1204, sim::SimResultScript::kAnyOp}, 11}}));
  EXPECT_EQ(desc->recycled_target_results, (std::map<uint32_t, int32_t>{{12, 2}}));
  // Each text holds a single faulty line, so no refusal can hide behind another. Among them are a
  // zero id, a relative path, an unknown task type, a missing field, an unknown option, half a
  // usage pair and a negative result.
  for (const char* bad : {"recycle-bin 0 /bin\n", "recycle-bin 2 bin\n", "recycle-task 7 later 2 /x\n",
                          "recycle-task 0 recover 2 /x\n", "recycled 2 k1 E /f\n", "recycle-bin 2 /b size=3\n",
                          "recycle-bin 2 /b used=1\n", "recycle-bin 2 /b expire=x\n",
                          "recycle-result 1198 x 8\n", "recycle-result 1198 5\n", "recycled-result 12\n",
                          "recycled-result 12 -2\n"}) {
    EXPECT_FALSE(sim::ParseClusterDesc(bad, [](sim::SimRole) -> uint16_t { return 0; }, &error)) << bad;
  }
}

}  // namespace
