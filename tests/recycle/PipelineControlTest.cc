// The prefix pipelines against the stand-in: pages of 100 asked after the
// last key held, every listed entry handled by the named workers, a failed
// target that ends only itself, an abort answered to a progress report, and
// a run with nothing to list.
#include "recycle/PipelineControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "net/messages/recycle/RecycleFileMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"
#include "recycle/DeletingControl.h"
#include "recycle/RecoveringControl.h"
#include "recycle/RecycleCluster.h"

namespace recycle {
namespace {

using recycletest::RecycleCluster;

// Runs one pipeline of `Control` over bin 1 and the prefix; answers the
// control's worker names.
template <typename Control>
std::vector<std::string> RunPipeline(RecycleOps& ops, Recycle& bin, int threads, RecycleTask& task) {
  // Set before the control is built and started, because the page requests its threads send carry
  // this prefix.
  ops.prefix = task.target_path;
  Control control(&ops, &bin, threads, &task);
  std::vector<std::string> names;
  // Copied out as strings, since the control and its workers end with this function while the
  // caller still compares the names.
  for (const auto& worker : control.workers()) names.push_back(worker->GetName());
  control.Start();
  // The callers read the task's counters and ops.last_err right after this returns, which is sound
  // only once the threads have ended.
  control.Join();
  return names;
}

RecycleTask PrefixTask(const std::string& prefix) {
  RecycleTask task;
  task.task_id = 1;
  task.recycle_id = 1;
  task.target_path = prefix;
  // The recovery test uses this task too: the Control type given to RunPipeline picks the work
  // done there, not this field.
  task.task_type = RecycleTask::kDeleteFile;
  return task;
}

TEST(PipelineControlTest, DeletesEveryEntryPageByPage) {
  struct Case {
    int entries;
    // Page requests: one per full page, and one that comes back short.
    size_t pages;
  };
  // With pages of 100, 250 entries come as 100, 100 and 50, so three requests. Exactly 100 entries
  // need a second request, which comes back empty, because a full page can't show that it was the
  // last.
  const Case cases[] = {{0, 1}, {99, 1}, {100, 2}, {250, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.entries);
    RecycleCluster c;
    c.AddMds(1);
    c.Bin(1, "/bin", 3);
    c.Entries(1, 1, k.entries, "/bin/d");
    c.Entries(1, 1, 5, "/other", "z");  // outside the prefix
    c.Apply();
    auto ops = c.Ops();
    Recycle bin = c.table().Bins().at(1);
    RecycleTask task = PrefixTask("/bin/");
    const auto names = RunPipeline<deleting::Control>(*ops, bin, 3, task);

    EXPECT_EQ(names, (std::vector<std::string>{"recycle_disp0", "recycle_disp1", "recycle_disp2"}));
    EXPECT_EQ(task.total, static_cast<uint64_t>(k.entries));
    EXPECT_EQ(task.succeed, static_cast<uint64_t>(k.entries));
    EXPECT_EQ(task.failed, 0u);
    EXPECT_EQ(ops->last_err.load(), LormErr_OK);
    EXPECT_EQ(c.table().Entries().size(), 5u) << "only the entries under the prefix";
    const auto pages = c.Pages();
    ASSERT_EQ(pages.size(), k.pages);
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i]->op, RecycleMdsOpMsg::kListFiles);
      EXPECT_EQ(pages[i]->num, 100u);
      EXPECT_EQ(pages[i]->prefix, "/bin/");
      EXPECT_FALSE(pages[i]->prev);
      EXPECT_EQ(pages[i]->recycle.id, 1u);
      char key[16];
      // The second request (i = 1) must start after k099 and the third after k199. For i = 0 the
      // unsigned subtraction wraps and snprintf cuts the digits to fit the buffer, but that text
      // is not used: the first page is compared with an empty key.
      snprintf(key, sizeof(key), "k%03zu", i * 100 - 1);
      EXPECT_EQ(pages[i]->last, i == 0 ? "" : key) << "after a full page, its 100th key";
    }
    EXPECT_EQ(c.cluster.Requests(RecycleTaskOpMsg::kType).size(), 0u) << "a run within one interval reports nothing";
  }
}

TEST(PipelineControlTest, PagesFollowTheRecycleKeyOrder) {
  RecycleCluster c;
  c.AddMds(1);
  c.Bin(1, "/bin", 1);
  // 100 keys "a<i>" sort before "a/x" although '/' is the smaller byte.
  c.Entries(1, 1, 100, "/bin", "a");
  // Built by hand because Entries only makes keys of a tag followed by a number.
  sim::SimRecycledEntry slash;
  slash.bin = 1;
  slash.node = 1;
  slash.key = "a/x";
  slash.kv.eid = "slash";
  slash.kv.path = "/bin/a/x";
  slash.kv.owner_mds_id = 1;
  c.desc.recycled.push_back(slash);
  c.Apply();
  auto ops = c.Ops();
  Recycle bin = c.table().Bins().at(1);
  RecycleTask task = PrefixTask("/bin");
  RunPipeline<deleting::Control>(*ops, bin, 1, task);
  const auto pages = c.Pages();
  ASSERT_EQ(pages.size(), 2u);
  // In plain byte order a/x would lead the first page, which would then end at a098. Ending at
  // a099 shows that a/x was left for the second page, and the 101 successes show that it was
  // neither skipped nor handled twice.
  EXPECT_EQ(pages[1]->last, "a099");
  EXPECT_EQ(task.succeed, 101u);
  EXPECT_TRUE(c.table().Entries().empty());
}

TEST(PipelineControlTest, RecoveryWorkersReMakeEachFile) {
  RecycleCluster c;
  c.AddMds(1);
  c.Bin(1, "/bin", 2);
  c.Entries(1, 1, 3, "/bin/sub");
  c.Apply();
  auto ops = c.Ops();
  Recycle bin = c.table().Bins().at(1);
  RecycleTask task = PrefixTask("/bin/");
  const auto names = RunPipeline<recovering::Control>(*ops, bin, 2, task);
  EXPECT_EQ(names, (std::vector<std::string>{"recycle_recover0", "recycle_recover1"}));
  EXPECT_EQ(task.succeed, 3u);
  auto recovered = c.table().Recovered();
  // Two workers share the three files, so the order in which they are re-made is not fixed.
  std::sort(recovered.begin(), recovered.end());
  EXPECT_EQ(recovered, (std::vector<std::string>{"/bin/sub/k000", "/bin/sub/k001", "/bin/sub/k002"}));
  EXPECT_TRUE(c.names.Entry("/bin/sub").has_value()) << "the directory was made once for all";
}

TEST(PipelineControlTest, AFailedTargetEndsOnlyItself) {
  RecycleCluster c;
  c.AddMds(1);
  const uint16_t failing = c.AddMds(2);
  c.AddMds(3);
  c.Bin(1, "/bin", 2);
  // 120 entries per server make two pages each, one of 100 and one of 20.
  for (uint32_t node : {1u, 2u, 3u}) c.Entries(1, node, 120, "/bin", "n" + std::to_string(node) + "-");
  c.Apply();
  // Server 2 answers its second page with ENOENT.
  std::atomic<int> asked{0};
  // The return type is spelled out because the failing branch returns a pointer to the derived
  // response, and a deduced type would need both returns to agree.
  c.cluster.SetHandler(RecycleMdsOpMsg::kType, [&](const sim::SimRequest& req) -> std::unique_ptr<NetMessage> {
    // The port is tested first, so the counter moves only for the failing server and the value 1
    // means its second page, however the other servers' requests fall in between.
    if (req.local_port == failing && asked++ == 1) {
      auto resp = std::make_unique<RecycleMdsOpRespMsg>();
      resp->op = RecycleMdsOpMsg::kListFiles;
      resp->result = 2;
      return resp;
    }
    return c.table().ListEntries(req);
  });
  auto ops = c.Ops();
  Recycle bin = c.table().Bins().at(1);
  RecycleTask task = PrefixTask("/bin/");
  RunPipeline<deleting::Control>(*ops, bin, 2, task);
  EXPECT_EQ(task.total, 340u) << "two targets whole, one page of the third";
  EXPECT_EQ(task.succeed, 340u);
  EXPECT_EQ(ops->last_err.load(), LormErr_DontExist);
  // These are the 20 entries of the failing server's second page: 360 set up less the 340 listed
  // and deleted.
  EXPECT_EQ(c.table().Entries().size(), 20u);
}

TEST(PipelineControlTest, FailedFilesAreCountedAndTheLastErrorKept) {
  RecycleCluster c;
  c.AddMds(1);
  c.Bin(1, "/bin", 1);
  c.Entries(1, 1, 4, "/bin");
  c.Apply();
  // Scripts a single failing delete, so the other three files still show that the worker goes on
  // after an error.
  c.table().script().Set(RecycleDeleteFileMsg::kType, sim::SimResultScript::kAnyOp, LormErr_NotEmpty, 1);
  auto ops = c.Ops();
  Recycle bin = c.table().Bins().at(1);
  RecycleTask task = PrefixTask("/bin/");
  RunPipeline<deleting::Control>(*ops, bin, 1, task);
  EXPECT_EQ(task.total, 4u);
  EXPECT_EQ(task.succeed, 3u);
  EXPECT_EQ(task.failed, 1u);
  EXPECT_EQ(ops->last_err.load(), LormErr_NotEmpty);
}

// The task is aborted while the second page is asked for, whose answer is
// held until the master has answered a progress report with Abort.
TEST(PipelineControlTest, AnAbortStopsNewPagesAndEndsWithOneFlaggedReport) {
  RecycleCluster c;
  c.AddMds(1);
  c.Bin(1, "/bin", 2);
  // Three full pages' worth, so a third page would be asked for if the abort didn't stop the
  // listing.
  c.Entries(1, 1, 300, "/bin");
  c.Apply();
  const uint32_t key = c.table().AddTask(PrefixTask("/bin/"));
  // The pipeline below runs on its own PrefixTask, whose task_id is 1, so the table's key has to
  // be 1 too for its reports to meet the abort.
  ASSERT_EQ(key, 1u);
  std::mutex mutex;
  std::condition_variable cv;
  bool abort_answered = false;
  c.cluster.SetHandler(RecycleTaskOpMsg::kType, [&](const sim::SimRequest& req) {
    auto resp = c.table().TaskOp(req);
    if (static_cast<RecycleTaskOpRespMsg*>(resp.get())->result == LormErr_Abort) {
      // Set under the mutex the page handler waits with, so the change can't slip in between its
      // check of the flag and its sleep.
      std::lock_guard lock(mutex);
      abort_answered = true;
      cv.notify_all();
    }
    return resp;
  });
  auto ops = c.Ops();
  std::atomic<int> pages{0};
  c.cluster.SetHandler(RecycleMdsOpMsg::kType, [&](const sim::SimRequest& req) {
    if (pages++ == 1) {
      EXPECT_TRUE(c.table().Abort(key));
      std::unique_lock lock(mutex);
      // The predicate also covers an abort answered before this wait begins, and the time limit
      // turns a missing report into a failed check instead of a hang.
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return abort_answered; }));
      // The reporter sets the flag as soon as it reads that answer.
      if (abort_answered) ops->aborted.wait(false);
    }
    return c.table().ListEntries(req);
  });
  // Short enough that a report falls due while the second page is held back; that page is released
  // only by a report's answer.
  ops->report_interval = std::chrono::milliseconds(1);
  Recycle bin = c.table().Bins().at(1);
  RecycleTask task = PrefixTask("/bin/");
  RunPipeline<deleting::Control>(*ops, bin, 2, task);

  EXPECT_TRUE(ops->aborted.load());
  EXPECT_EQ(c.Pages().size(), 2u) << "no page after the abort";
  // Both listed pages count towards the total, even though entries of the second are left
  // undeleted.
  EXPECT_EQ(task.total, 200u);
  EXPECT_LT(task.succeed, 200u) << "the second page went to the stopped queue";
  std::vector<const RecycleTaskOpMsg*> updates;
  // Kept in a local because the update pointers collected below point into these requests.
  const auto requests = c.cluster.Requests(RecycleTaskOpMsg::kType);
  for (const auto& req : requests) {
    const auto* msg = req->As<RecycleTaskOpMsg>();
    if (msg->op == RecycleTaskOpMsg::kUpdate) updates.push_back(msg);
  }
  // At least the report that was answered with Abort and the closing one.
  ASSERT_GE(updates.size(), 2u);
  for (size_t i = 0; i + 1 < updates.size(); ++i) EXPECT_EQ(updates[i]->feature_flags, 0) << i;
  EXPECT_EQ(updates.back()->feature_flags, 0x1) << "one last report after the threads ended";
  EXPECT_EQ(updates.back()->task.succeed, task.succeed);
  EXPECT_EQ(updates.back()->task.code_ver, 0);
}

}  // namespace
}  // namespace recycle
