// The works of the Recycle service against the stand-in: the bin works'
// checks and the requests they send, the listing's argument check by mode
// and its page as answered, the recover and delete checks with the bin
// membership by whole components, and the task history and abort.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/threading/SynchronizedCounter.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "net/messages/recycle/RecycleMsgs.h"
#include "net/messages/recycle/RecycleTaskOpMsgs.h"
#include "recycle/AddRecycleWork.h"
#include "recycle/DeleteFileWork.h"
#include "recycle/DeleteRecycleWork.h"
#include "recycle/ListFileInRecycleWork.h"
#include "recycle/ListRecycleWork.h"
#include "recycle/RecycleCluster.h"
#include "recycle/RecycleFileWork.h"
#include "recycle/RecycleWork.h"
#include "recycle/ShowHistoryOfRecycleWork.h"
#include "recycle/StopTaskWork.h"
#include "recycle/UpdateRecycleWork.h"
#include "support/LogLineFunction.h"

namespace recycle {
namespace {

using recycletest::RecycleCluster;

// Three metadata servers, so that a listing has several answers to put together and one of them
// can fail alone. The helpers seed bins, run one work to its end and give back the requests it
// caused.
class RecycleWorkTest : public testing::Test {
 protected:
  RecycleWorkTest() {
    for (uint32_t node : {1u, 2u, 3u}) c.AddMds(node);
    c.StartSubWorkers(3);
  }

  // Runs a work of type W to its count and gives back its response.
  template <typename W, typename Response, typename... Args>
  Response Run(Args&&... args) {
    // Process runs on the test's own thread, so the counter and the response can live on the stack
    // and be read right after it.
    SynchronizedCounter counter;
    Response response;
    // Each run gets a RecycleOps of its own, so no last error or other state passes from one
    // request to the next; what lasts between runs is in the cluster.
    W work(&counter, &response, std::make_shared<RecycleOps>(c.Context()), std::forward<Args>(args)...);
    work.Process(nullptr, 0, nullptr, 0);
    // Holds for refused requests too: whichever way a work ends, it must count exactly once, or a
    // caller waiting on the counter would wait for ever or go on too early.
    EXPECT_EQ(counter.Count(), 1) << "counted once";
    return response;
  }

  // Adds the bin to the cluster's description and not to the table, so it has to be called before
  // c.Apply().
  void SeedBin(uint32_t id, const std::string& path, bool active = true, int64_t days = 7, uint32_t threads = 1) {
    Recycle bin;
    bin.id = id;
    bin.path = path;
    bin.active = active;
    bin.expire_time = days;
    bin.threads = threads;
    c.desc.recycle_bins.push_back(bin);
  }

  // Gives the recorded bin requests in order. The pointers point into the requests held by kept_,
  // which the next call fills anew; task requests have a holder of their own, so the two helpers
  // can be mixed.
  std::vector<const RecycleMsg*> BinOps() {
    kept_ = c.cluster.Requests(RecycleMsg::kType);
    std::vector<const RecycleMsg*> out;
    for (const auto& r : kept_) out.push_back(r->As<RecycleMsg>());
    return out;
  }
  std::vector<const RecycleTaskOpMsg*> TaskOps() {
    kept_tasks_ = c.cluster.Requests(RecycleTaskOpMsg::kType);
    std::vector<const RecycleTaskOpMsg*> out;
    for (const auto& r : kept_tasks_) out.push_back(r->As<RecycleTaskOpMsg>());
    return out;
  }

  RecycleCluster c;
  std::vector<sim::SimRequestPtr> kept_;
  std::vector<sim::SimRequestPtr> kept_tasks_;
};

// The path is checked for being empty first, then the expiration, then the path's limits. Only a
// request that passes all three is sent.
TEST_F(RecycleWorkTest, AddRecycleChecksThePathAndTheExpiration) {
  c.Dir("/a", 1);
  c.Dir("/a/b", 1);
  // Seventeen levels, one more than allowed, and each one exists, so the refusal comes from the
  // depth and not from a missing directory.
  std::string deep;
  for (int i = 0; i < 17; ++i) {
    deep += "/d";
    c.Dir(deep, 1);
  }
  c.Apply();
  struct Case {
    std::string path;
    uint32_t expiration;
    LormErr code;
    std::string text;
    bool sent;
  };
  // The first row has both an empty path and a bad expiration, and the text names the path, which
  // fixes the order of the checks. Days 1 and 90 are both allowed, 0 and 91 are not.
  const Case cases[] = {
      {"", 0, LormErr_InvalidArgument, "Failed to create recycle for empty path.", false},
      {"/a", 0, LormErr_InvalidArgument, "Failed to create recycle for expiration not specified as [1,90].", false},
      {"/a", 91, LormErr_InvalidArgument, "Failed to create recycle for expiration not specified as [1,90].", false},
      {deep, 5, LormErr_NotSupported, "Failed to create recycle for path=" + deep + " err=NotSupported", false},
      {"/a", 1, LormErr_OK, "Create recycle successfully, id=1", true},
      {"a//b/", 90, LormErr_OK, "Create recycle successfully, id=2", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path.substr(0, 20) + " " + std::to_string(k.expiration));
    // Requests pile up over the cases, so each one compares with the count taken just before it.
    const size_t before = BinOps().size();
    auto resp = Run<AddRecycleWork, PaskAgent::AddRecycleResponse>(k.path, k.expiration, 0u);
    EXPECT_EQ(resp.result().error_code(), static_cast<uint32_t>(k.code));
    EXPECT_EQ(resp.result().result(), k.text);
    EXPECT_EQ(BinOps().size() > before, k.sent);
  }
  const RecycleMap bins = c.table().Bins();
  ASSERT_EQ(bins.size(), 2u);
  // Ids 1 and 2 went to the two accepted requests; the refused ones used none up.
  EXPECT_EQ(bins.at(1).expire_time, 1);
  EXPECT_EQ(bins.at(2).path, "/a/b");
  EXPECT_EQ(bins.at(2).expire_time, 90);
  EXPECT_EQ(bins.at(2).threads, 0u) << "threads 0 is sent as 0";
}

// The work passes the id to the two-step deletion: disable the bin, then create a task for its
// content. An id of 0 counts as not given and is refused before either step.
TEST_F(RecycleWorkTest, DeleteRecycleDisablesThenQueuesTheDeletion) {
  SeedBin(4, "/bin");
  c.Apply();
  auto refused = Run<DeleteRecycleWork, PaskAgent::DeleteRecycleResponse>(0u);
  EXPECT_EQ(refused.result().error_code(), static_cast<uint32_t>(LormErr_InvalidArgument));
  EXPECT_EQ(refused.result().result(), "Failed to delete recycle for id not specified.");
  EXPECT_TRUE(BinOps().empty());

  // Fails one disable only, so the third run below goes through with the same id.
  c.table().script().Set(RecycleMsg::kType, RecycleOp::kDisable, LormErr_DontExist, 1);
  auto failed = Run<DeleteRecycleWork, PaskAgent::DeleteRecycleResponse>(4u);
  EXPECT_EQ(failed.result().error_code(), static_cast<uint32_t>(LormErr_DontExist));
  EXPECT_EQ(failed.result().result(), "Failed to delete recycle.");
  EXPECT_TRUE(TaskOps().empty()) << "a failed disable creates no task";

  auto done = Run<DeleteRecycleWork, PaskAgent::DeleteRecycleResponse>(4u);
  EXPECT_EQ(done.result().error_code(), 0u);
  EXPECT_EQ(done.result().result(), "Delete recycle successfully.");
  // The failed disable and the successful one are both on record, so index 1 is the request of the
  // last run.
  ASSERT_EQ(BinOps().size(), 2u);
  EXPECT_EQ(BinOps()[1]->op, RecycleOp::kDisable);
  ASSERT_EQ(TaskOps().size(), 1u);
  EXPECT_EQ(TaskOps()[0]->op, RecycleTaskOpMsg::kCreate);
  EXPECT_EQ(TaskOps()[0]->task.task_type, RecycleTask::kDeleteRecycle);
  // The whole bin is the target, whatever its path; the task finds it through recycle_id.
  EXPECT_EQ(TaskOps()[0]->task.target_path, "/");
  EXPECT_EQ(TaskOps()[0]->task.recycle_id, 4u);
}

// The work lists the bin, switches it if the wanted state differs from the stored one, checks the
// expiration and only then sends the update. The steps are separate requests, so a refusal late in
// the row does not undo an earlier switch.
TEST_F(RecycleWorkTest, UpdateRecycleSwitchesOnlyWhenAskedAndKeepsAZeroExpiration) {
  SeedBin(4, "/on", true, 7, 1);
  SeedBin(5, "/off", false, 9, 1);
  c.Apply();
  struct Case {
    uint32_t id;
    bool on;
    uint32_t expiration;
    uint32_t threads;
    LormErr code;
    std::string text;
    std::vector<uint32_t> ops;  // the bin requests sent after the list
  };
  // Bin 4 is already active, so its first row sends no switch. Bin 5 is enabled and then refused
  // for 91 days, so no update follows. The last row finds bin 4 still active and therefore sends a
  // disable before the update.
  const Case cases[] = {
      {0, true, 0, 0, LormErr_InvalidArgument, "Failed to update recycle file for id not specified.", {}},
      {9, true, 0, 0, LormErr_DontExist, "Failed to update recycle for id=9 not exist", {RecycleOp::kList}},
      {4, true, 0, 5, LormErr_OK, "Update recycle successfully.", {RecycleOp::kList, RecycleOp::kUpdate}},
      {5,
       true,
       91,
       2,
       LormErr_InvalidArgument,
       "Failed to update recycle for expiration not specified as [1,90].",
       {RecycleOp::kList, RecycleOp::kEnable}},
      {4,
       false,
       30,
       0,
       LormErr_OK,
       "Update recycle successfully.",
       {RecycleOp::kList, RecycleOp::kDisable, RecycleOp::kUpdate}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    // Drops the recorded requests so that ops holds those of this case alone. The bins keep their
    // state, and the later rows build on the earlier ones.
    c.cluster.ClearRecords();
    auto resp = Run<UpdateRecycleWork, PaskAgent::UpdateRecycleResponse>(k.id, k.on, k.expiration, k.threads);
    EXPECT_EQ(resp.result().error_code(), static_cast<uint32_t>(k.code));
    EXPECT_EQ(resp.result().result(), k.text);
    std::vector<uint32_t> ops;
    for (const auto* op : BinOps()) ops.push_back(op->op);
    EXPECT_EQ(ops, k.ops);
    // Matches only the third row, the one that passes expiration 0; the last row changes bin 4
    // again, so its stored values have to be checked now.
    if (k.id == 4 && k.on) {
      const Recycle stored = c.table().Bins().at(4);
      EXPECT_EQ(stored.expire_time, 7) << "expiration 0 keeps the stored one";
      EXPECT_EQ(stored.threads, 5u);
      EXPECT_TRUE(stored.active);
    }
  }
  EXPECT_TRUE(c.table().Bins().at(5).active) << "the switch stays done after the later refusal";
  EXPECT_EQ(c.table().Bins().at(4).expire_time, 30);
  // The two zeros differ: expiration 0 means leave it as it is, while threads 0 is a real value
  // that overwrites the 5 set before.
  EXPECT_EQ(c.table().Bins().at(4).threads, 0u) << "threads 0 replaces the stored count";
  EXPECT_FALSE(c.table().Bins().at(4).active);
}

TEST_F(RecycleWorkTest, ListRecycleShowsEachBin) {
  // Seeded after bin 12 but listed before it: the answer follows the ids, not the order of
  // creation.
  SeedBin(12, "/b12", true, 7, 3);
  SeedBin(2, "/b2", false, 90, 0);
  // Index 0 is bin 12, the first one seeded. The usage text is the inode count, a slash and the
  // space count, here 12/4096.
  c.desc.recycle_bins[0].inode_used = 12;
  c.desc.recycle_bins[0].space_used = 4096;
  c.Apply();
  auto resp = Run<ListRecycleWork, PaskAgent::ListRecycleResponse>();
  EXPECT_EQ(resp.result().result(), "List recycle successfully.");
  ASSERT_EQ(resp.recycle_info_size(), 2);
  EXPECT_EQ(resp.recycle_info(0).id(), 2u) << "in id order";
  EXPECT_EQ(resp.recycle_info(0).status(), "Close");
  EXPECT_EQ(resp.recycle_info(0).usage(), "0/0");
  EXPECT_EQ(resp.recycle_info(1).status(), "Active");
  EXPECT_EQ(resp.recycle_info(1).usage(), "12/4096");
  EXPECT_EQ(resp.recycle_info(1).expiration(), 7u);
  EXPECT_EQ(resp.recycle_info(1).threads(), 3u);

  // The code of a failed list is passed on unchanged, and no bin is shown, so a caller cannot take
  // a partial answer for a full one.
  c.table().script().Set(RecycleMsg::kType, RecycleOp::kList, LormErr_InUse);
  auto failed = Run<ListRecycleWork, PaskAgent::ListRecycleResponse>();
  EXPECT_EQ(failed.result().error_code(), static_cast<uint32_t>(LormErr_InUse));
  EXPECT_EQ(failed.result().result(), "Failed to list recycle.");
  EXPECT_EQ(failed.recycle_info_size(), 0);
}

// CheckArgs knows two kinds of listing. Without a directory it goes by time, and
// listing.expire_time carries the starting point. With a directory, which must end in a slash, it
// goes by path, and a key has to start with that bin and directory. It may rewrite mode, key and
// marker on the way.
TEST_F(RecycleWorkTest, TheListingArgumentsByMode) {
  constexpr uint32_t kFirst = ListFileInRecycleWork::kFirstPage, kPrev = ListFileInRecycleWork::kPrevPage,
                     kNext = ListFileInRecycleWork::kNextPage, kLast = ListFileInRecycleWork::kLastPage;
  // The marker for no starting time given; a path listing keeps it.
  constexpr int64_t kAll = -1;
  struct Case {
    uint32_t id;
    std::string dir, key;
    uint32_t mode;
    std::string begin;
    bool accepted;
    uint32_t mode_after;
    std::string key_after;
    int64_t marker;
  };
  // By time, a first page starts at 0 or at the given begin and takes no key, while next and
  // previous need one. The last page becomes a previous page from the highest possible time with
  // the key cleared. By path, a begin time is refused, and the last page drops the caller's key
  // for the directory's own key plus a slash. A mode outside the four is accepted with its key and
  // marker left alone, as long as the other rules hold.
  const Case cases[] = {
      {0, "", "", kFirst, "", false, kFirst, "", kAll},
      {3, "", "k", kFirst, "", false, kFirst, "k", kAll},
      {3, "", "", kFirst, "45", true, kFirst, "", 45},
      {3, "", "", kFirst, "", true, kFirst, "", 0},
      {3, "", "", kNext, "", false, kNext, "", kAll},
      {3, "", "k", kNext, "", true, kNext, "k", 0},
      {3, "", "", kPrev, "", false, kPrev, "", kAll},
      {3, "", "k", kPrev, "", true, kPrev, "k", 0},
      {3, "", "k", kLast, "", true, kPrev, "", std::numeric_limits<int64_t>::max()},
      {3, "", "k", 7, "", true, 7, "k", kAll},
      {3, "/a/b", "", kFirst, "", false, kFirst, "", kAll},
      {3, "/a/b/", "", kFirst, "", true, kFirst, "", kAll},
      {3, "/a/b/", "", kFirst, "5", false, kFirst, "", 5},
      {3, "/a/b/", "P:3:/a/c/x", kNext, "", false, kNext, "P:3:/a/c/x", kAll},
      {3, "/a/b/", "P:3:/a/b/x", kNext, "", true, kNext, "P:3:/a/b/x", kAll},
      {3, "/a/b/", "P:3:/a/b/x", kPrev, "", true, kPrev, "P:3:/a/b/x", kAll},
      {3, "/a/b/", "", kPrev, "", false, kPrev, "", kAll},
      {3, "/a/b/", "P:3", kFirst, "", false, kFirst, "P:3", kAll},
      {3, "/a/b/", "anything", kLast, "", true, kPrev, "P:3:/a/b//", kAll},
      {3, "/a/b/", "P:3:/a/b/x", 9, "", true, 9, "P:3:/a/b/x", kAll},
      {3, "/a/b/", "", 9, "1", false, 9, "", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "id=" << k.id << " dir=" << k.dir << " key=" << k.key << " mode=" << k.mode
                                    << " begin=" << k.begin);
    SynchronizedCounter counter;
    PaskAgent::ListFilesInRecycleResponse resp;
    // The work is built but never processed: CheckArgs is called directly, so no request is sent
    // and the counter stays unused.
    ListFileInRecycleWork work(&counter, &resp, c.Ops(), k.id, k.dir, k.key, k.mode, k.begin, "");
    Recycle listing;
    // Puts the begin text where CheckArgs expects it: a number as it is, an empty text as -1.
    listing.expire_time = k.begin.empty() ? -1 : std::stoll(k.begin);
    EXPECT_EQ(work.CheckArgs(listing), k.accepted);
    // A refusal leaves nothing to rely on, so the expected values after it in the refused rows are
    // not compared.
    if (!k.accepted) continue;
    EXPECT_EQ(work.list_mode(), k.mode_after);
    EXPECT_EQ(work.key(), k.key_after);
    EXPECT_EQ(listing.expire_time, k.marker);
    // CheckArgs also fills in the id and the directory from the work's own arguments; the listing
    // passed in had neither.
    EXPECT_EQ(listing.id, k.id);
    EXPECT_EQ(listing.path, k.dir);
  }
}

class ListFileInRecycleWorkTest : public RecycleWorkTest {
 protected:
  // Runs a whole listing with begin and end as texts; both are empty by default, which sets no
  // time bound.
  PaskAgent::ListFilesInRecycleResponse List(uint32_t id, const std::string& dir, const std::string& key, uint32_t mode,
                                             const std::string& begin = "", const std::string& end = "") {
    return Run<ListFileInRecycleWork, PaskAgent::ListFilesInRecycleResponse>(id, dir, key, mode, begin, end);
  }
  // Keeps the order of the answer, so comparisons also check the sorting.
  static std::vector<std::string> Shown(const PaskAgent::ListFilesInRecycleResponse& resp) {
    std::vector<std::string> out;
    for (const auto& info : resp.recycle_file_info()) out.push_back(info.path());
    return out;
  }
};

// The three entries lie on three servers, and the answer joins them. Names are shown relative to
// the directory, and what lies deeper folds into one line: /a/b/c and /a/b/d appear once as "b/".
TEST_F(ListFileInRecycleWorkTest, ADirectoryListingShowsNamesBelowIt) {
  SeedBin(3, "/a", true, 7);
  c.Entry(3, 1, "P:3:/a/b/c", "/a/b/c", 1000);
  c.Entry(3, 2, "P:3:/a/b/d", "/a/b/d", 2000);
  c.Entry(3, 3, "P:3:/a/f", "/a/f", 3000);
  c.Apply();
  auto resp = List(3, "/a/", "", ListFileInRecycleWork::kFirstPage);
  EXPECT_EQ(resp.result().error_code(), 0u);
  EXPECT_EQ(resp.result().result(), "List file in recycle successfully");
  EXPECT_EQ(Shown(resp), (std::vector<std::string>{"b/", "f"}));
  ASSERT_EQ(resp.recycle_file_info_size(), 2);
  // The folded line carries the key of the first entry below it.
  EXPECT_EQ(resp.recycle_file_info(0).key(), "P:3:/a/b/c");
  // The deletion time 1000 ms plus the bin's 7 days of 86400000 ms each, which makes 604801000.
  EXPECT_EQ(resp.recycle_file_info(0).expiration(), 1000u + 604800000u) << "7 days later";
  EXPECT_EQ(resp.recycle_file_info(1).eid(), "e-P:3:/a/f");
  EXPECT_EQ(resp.recycle_file_info(1).owner_mds_id(), 3u);

  auto last = List(3, "/a/", "", ListFileInRecycleWork::kLastPage);
  const auto pages = c.Pages();
  ASSERT_FALSE(pages.empty());
  // The last page is asked for as a page backwards from the directory's closing key, but it is
  // shown in the same ascending order as the first page.
  EXPECT_TRUE(pages.back()->prev);
  EXPECT_EQ(pages.back()->last, "P:3:/a//");
  EXPECT_EQ(Shown(last), (std::vector<std::string>{"b/", "f"}));
}

// Both ends of the window belong to it: 200 to 300 shows the entries of exactly 200 and 300. No
// directory is given, so full paths are shown.
TEST_F(ListFileInRecycleWorkTest, TheTimeWindowIsInclusive) {
  SeedBin(3, "/a", true, 1);
  // The time is both in the key and in the entry, 100 to 400, and the start key T:3:0 lies before
  // them all.
  for (uint64_t t : {100u, 200u, 300u, 400u}) c.Entry(3, 1, "T:3:" + std::to_string(t), "/a/f" + std::to_string(t), t);
  c.Apply();
  struct Case {
    std::string key, begin, end;
    std::vector<std::string> shown;
  };
  // The last row begins after the newest entry: an empty page is a success, not a DontExist.
  const Case cases[] = {
      {"T:3:0", "", "", {"/a/f100", "/a/f200", "/a/f300", "/a/f400"}},
      {"T:3:0", "", "300", {"/a/f100", "/a/f200", "/a/f300"}},
      {"T:3:0", "200", "300", {"/a/f200", "/a/f300"}},
      {"T:3:0", "abc", "", {"/a/f100", "/a/f200", "/a/f300", "/a/f400"}},  // no leading number: no bound
      {"T:3:0", "500", "", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.begin + "-" + k.end);
    auto resp = List(3, "", k.key, ListFileInRecycleWork::kNextPage, k.begin, k.end);
    EXPECT_EQ(resp.result().result(), "List file in recycle successfully");
    EXPECT_EQ(Shown(resp), k.shown);
  }
}

// The arguments are checked first, then the bin is looked up, then the directory must lie in the
// bin. Each stage has its own text, which tells a caller where the request stopped.
TEST_F(ListFileInRecycleWorkTest, RefusalsAndFailures) {
  SeedBin(3, "/a/b", true, 1);
  c.Entries(3, 1, 2, "/a/b");
  c.Apply();
  struct Case {
    std::string name;
    uint32_t id;
    std::string dir, key;
    uint32_t mode;
    LormErr code;
    std::string text;
  };
  // /a/bc/ begins with the letters of /a/b but is another directory, and /a/b/../ is refused
  // without being resolved. /a/b/x/ holds no entry and still lists successfully, because only its
  // place in the bin counts.
  const Case cases[] = {
      {"no id", 0, "", "", 0, LormErr_InvalidArgument, "Failed to list file in recycle."},
      {"unknown bin", 8, "", "", 0, LormErr_DontExist, "Failed to list recycle."},
      {"a neighbour", 3, "/a/bc/", "", 0, LormErr_InvalidArgument,
       "Failed to list file in recycle, path=/a/bc/ not in recycle=3"},
      {"dot dot", 3, "/a/b/../", "", 0, LormErr_InvalidArgument,
       "Failed to list file in recycle, path=/a/b/../ not in recycle=3"},
      {"inside", 3, "/a/b/x/", "", 0, LormErr_OK, "List file in recycle successfully"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto resp = List(k.id, k.dir, k.key, k.mode);
    EXPECT_EQ(resp.result().error_code(), static_cast<uint32_t>(k.code));
    EXPECT_EQ(resp.result().result(), k.text);
  }

  c.table().SetTargetResult(2, 2);  // ENOENT at one of three
  // One server's error fails the whole listing. The entries the others could give are held back,
  // since a page with gaps would look complete.
  auto failed = List(3, "", "", ListFileInRecycleWork::kFirstPage);
  EXPECT_EQ(failed.result().error_code(), static_cast<uint32_t>(LormErr_DontExist));
  EXPECT_EQ(failed.result().result(), "Failed to list file in recycle.");
  EXPECT_EQ(failed.recycle_file_info_size(), 0);
}

// One input for both works. The checks and codes are shared, but each work words its refusals
// itself, hence the two texts.
struct FileCheckCase {
  std::string name;
  uint32_t id;
  std::string path, eid;
  uint32_t owner;
  std::string recover_text, delete_text;
};

// The checks run in a fixed order: id, bin, path, place in the bin, then for a directory that
// neither owner nor entry id is given, and for a file that both are. Only the first failure is
// reported, so changing the order changes the answers.
TEST_F(RecycleWorkTest, RecoverAndDeleteShareOneCheck) {
  SeedBin(3, "/a/b");
  c.Apply();
  // A trailing slash makes the path a directory. The row for /a/bc/ has no owner or entry id, as a
  // directory should, so only its place is wrong; the row for /a/b/f lacks both, and the owner is
  // named first.
  const FileCheckCase cases[] = {
      {"no id", 0, "/a/b/f", "E", 1, "Failed to recycle file for id not specified.",
       "Failed to delete recycle file for id not specified."},
      {"unknown bin", 8, "/a/b/f", "E", 1, "Failed to list recycles.", "Failed to list recycles."},
      {"no path", 3, "", "E", 1, "Failed to recycle file for path not specified.",
       "Failed to delete recycle file for path not specified."},
      {"a neighbour", 3, "/a/bc/", "", 0, "Failed to recycle file for path=/a/bc/ not in recycle=3.",
       "Failed to delete file for path=/a/bc/ not in recycle=3."},
      {"dot dot", 3, "/a/b/../x", "E", 1, "Failed to recycle file for path=/a/b/../x not in recycle=3.",
       "Failed to delete file for path=/a/b/../x not in recycle=3."},
      {"dir with eid", 3, "/a/b/dir/", "E", 0, "Failed to recycle files for directory no need mds_id or eid.",
       "Failed to delete files for directory no need mds_id or eid."},
      {"dir with owner", 3, "/a/b/dir/", "", 2, "Failed to recycle files for directory no need mds_id or eid.",
       "Failed to delete files for directory no need mds_id or eid."},
      {"owner before eid", 3, "/a/b/f", "", 0, "Failed to recycle file for owner not specified.",
       "Failed to delete file for owner not specified."},
      {"no eid", 3, "/a/b/f", "", 1, "Failed to recycle file for eid not specified.",
       "Failed to delete file for eid not specified."},
  };
  for (const FileCheckCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto recover = Run<RecycleFileWork, PaskAgent::RecycleFileResponse>(k.id, k.path, k.eid, k.owner);
    // An unknown bin is the one case here where the list worked but the bin was not in it, which
    // gives DontExist; the others are bad arguments.
    const LormErr code = k.name == "unknown bin" ? LormErr_DontExist : LormErr_InvalidArgument;
    EXPECT_EQ(recover.result().error_code(), static_cast<uint32_t>(code));
    EXPECT_EQ(recover.result().result(), k.recover_text);
    auto remove = Run<DeleteFileWork, PaskAgent::DeleteFileResponse>(k.id, k.path, k.eid, k.owner);
    EXPECT_EQ(remove.result().error_code(), static_cast<uint32_t>(code));
    EXPECT_EQ(remove.result().result(), k.delete_text);
  }
  EXPECT_TRUE(TaskOps().empty()) << "no refused request creates a task";
  // Fails two list requests: the first is used up by the deletion below and the second by the
  // recovery, after which listing works again.
  c.table().script().Set(RecycleMsg::kType, RecycleOp::kList, LormErr_InUse, 2);
  auto list_failed = Run<DeleteFileWork, PaskAgent::DeleteFileResponse>(3u, "/a/b/f", "E", 2u);
  EXPECT_EQ(list_failed.result().error_code(), static_cast<uint32_t>(LormErr_InvalidArgument))
      << "a failed list answers 20, not the list's code";
  EXPECT_EQ(list_failed.result().result(), "Failed to list recycles.");
  auto recover_list_failed = Run<RecycleFileWork, PaskAgent::RecycleFileResponse>(3u, "/a/b/f", "E", 2u);
  EXPECT_EQ(recover_list_failed.result().error_code(), static_cast<uint32_t>(LormErr_InvalidArgument));

  auto recover = Run<RecycleFileWork, PaskAgent::RecycleFileResponse>(3u, "/a/b/dir/", "", 0u);
  EXPECT_EQ(recover.result().result(), "Recycle file task added successfully.");
  auto remove = Run<DeleteFileWork, PaskAgent::DeleteFileResponse>(3u, "/a/b/f", "E", 2u);
  EXPECT_EQ(remove.result().result(), "Add delete file task successfully");
  // Without a trailing slash the bin's own path is treated as a file, so the owner and entry id
  // are needed and accepted.
  auto whole = Run<DeleteFileWork, PaskAgent::DeleteFileResponse>(3u, "/a/b", "E", 2u);
  EXPECT_EQ(whole.result().error_code(), 0u) << "the bin's own path is in the bin";
  const auto tasks = TaskOps();
  // Three accepted requests, three tasks: the refused and failed ones before them added none.
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0]->task.task_type, RecycleTask::kRecover);
  EXPECT_EQ(tasks[0]->task.target_path, "/a/b/dir/");
  EXPECT_EQ(tasks[1]->op, RecycleTaskOpMsg::kCreate);
  EXPECT_EQ(tasks[1]->task.task_type, RecycleTask::kDeleteFile);
  EXPECT_EQ(tasks[1]->task.eid, "E");
  EXPECT_EQ(tasks[1]->task.owner_mds_id, 2u);

  // No count is given, so creation fails for both works that follow. Both pass the code on, but
  // only the recovery puts the path and the error into its text.
  c.table().script().Set(RecycleTaskOpMsg::kType, RecycleTaskOpMsg::kCreate, LormErr_NoSpaceLeft);
  auto no_task = Run<DeleteFileWork, PaskAgent::DeleteFileResponse>(3u, "/a/b/f", "E", 2u);
  EXPECT_EQ(no_task.result().error_code(), static_cast<uint32_t>(LormErr_NoSpaceLeft));
  EXPECT_EQ(no_task.result().result(), "Failed to delete recycle file.");
  auto no_recover = Run<RecycleFileWork, PaskAgent::RecycleFileResponse>(3u, "/a/b/f", "E", 2u);
  EXPECT_EQ(no_recover.result().error_code(), static_cast<uint32_t>(LormErr_NoSpaceLeft));
  EXPECT_EQ(no_recover.result().result(), "Failed to recycle file for path=/a/b/f err=NoSpaceLeft");
}

// A path is in a bin if the bin's components are its first ones, compared whole. /a/b therefore
// holds itself and /a/b/c but not /a/bc, and a slash at the end of the bin changes nothing. A "."
// or ".." component rules a path out even below the root, while "c.." and ".hidden" are ordinary
// names.
TEST(IsInRecycleBinTest, WholeComponents) {
  struct Case {
    std::string bin, path;
    bool in;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},       {"/a/b", "/a/b/", true},        {"/a/b", "/a/b/c", true}, {"/a/b", "/a/bc/", false},
      {"/a/b", "/a/bc", false},     {"/a/b", "/a", false},          {"/", "/x/y", true},      {"/", "/", true},
      {"/a/b", "/a/b/../c", false}, {"/a/b", "/a/b/./c", false},    {"/", "/..", false},      {"/a/b/", "/a/b/c", true},
      {"/a/b", "/a/b/c..", true},   {"/a/b", "/a/b/.hidden", true},
  };
  for (const Case& k : cases) EXPECT_EQ(IsInRecycleBin(k.bin, k.path), k.in) << k.bin << " " << k.path;
}

// The work asks the master for the tasks of one bin and turns the type and status numbers into
// words. An id of 0 is refused before anything is sent.
TEST_F(RecycleWorkTest, HistoryShowsTheBinsTasks) {
  SeedBin(3, "/bin");
  c.Apply();
  auto refused = Run<ShowHistoryOfRecycleWork, PaskAgent::ShowHistoryOfRecycleResponse>(false, 0u);
  EXPECT_EQ(refused.result().error_code(), static_cast<uint32_t>(LormErr_InvalidArgument));
  EXPECT_EQ(refused.result().result(), "Failed to list task of recycle for id must be specified.");
  EXPECT_TRUE(TaskOps().empty());

  // A bin without tasks gives an empty history and success.
  auto none = Run<ShowHistoryOfRecycleWork, PaskAgent::ShowHistoryOfRecycleResponse>(false, 3u);
  EXPECT_EQ(none.result().result(), "Show history of recycle successfully");
  EXPECT_EQ(none.history_info_size(), 0);

  // Status 7 and type 9 are outside the known values and must come out as "Invalid" without
  // spoiling the rest of their line.
  const std::pair<uint8_t, uint8_t> seeded[] = {{RecycleTask::kDeleteFile, RecycleTask::kSuccess},
                                                {RecycleTask::kDeleteRecycle, 7},
                                                {RecycleTask::kRecover, RecycleTask::kStopped},
                                                {9, RecycleTask::kFailed}};
  for (const auto& [type, status] : seeded) {
    // task_id stays unset, so the table numbers the tasks itself; the ids 1 to 4 are compared
    // below.
    RecycleTask task;
    task.recycle_id = 3;
    task.task_type = type;
    task.task_status = status;
    task.target_path = "/bin/t";
    task.total = 5;
    task.last_key = "K";
    c.table().AddTask(task);
  }
  auto shown = Run<ShowHistoryOfRecycleWork, PaskAgent::ShowHistoryOfRecycleResponse>(true, 3u);
  // For this call only the request is of interest: the flag is passed on, and type and status stay
  // unknown, so the bin's id is the only choice made.
  EXPECT_TRUE(TaskOps().back()->inflight) << "the flag reaches the master";
  EXPECT_EQ(TaskOps().back()->task.recycle_id, 3u);
  EXPECT_EQ(TaskOps().back()->task.task_type, RecycleTask::kUnknownType);
  EXPECT_EQ(TaskOps().back()->task.task_status, RecycleTask::kUnknownStatus);
  (void)shown;
  auto all = Run<ShowHistoryOfRecycleWork, PaskAgent::ShowHistoryOfRecycleResponse>(false, 3u);
  ASSERT_EQ(all.history_info_size(), 4);
  // Both kinds of deletion share the word "Delete", so the history does not tell a deleted bin
  // from a deleted file.
  const char* types[] = {"Delete", "Delete", "Recover", "Invalid"};
  const char* states[] = {"Success", "Invalid", "Stopped", "Failed"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(all.history_info(i).type(), types[i]) << i;
    EXPECT_EQ(all.history_info(i).status(), states[i]) << i;
    EXPECT_EQ(all.history_info(i).id(), static_cast<uint32_t>(i + 1));
    EXPECT_EQ(all.history_info(i).src_path(), "/bin/t");
    EXPECT_TRUE(all.history_info(i).des_path().empty());
    EXPECT_EQ(all.history_info(i).total(), 5u);
    EXPECT_EQ(all.history_info(i).key(), "K");
  }

  c.table().script().Set(RecycleTaskOpMsg::kType, RecycleTaskOpMsg::kList, LormErr_PermissionDenied);
  auto failed = Run<ShowHistoryOfRecycleWork, PaskAgent::ShowHistoryOfRecycleResponse>(false, 3u);
  EXPECT_EQ(failed.result().error_code(), static_cast<uint32_t>(LormErr_PermissionDenied));
  EXPECT_EQ(failed.result().result(), "Failed to list task err=PermissionDenied");
}

// Stopping a task takes its id alone and sends one abort request. An id of 0 is refused without a
// request; an unknown one is sent and refused by the answer.
TEST_F(RecycleWorkTest, StopMissionAbortsTheTask) {
  c.Apply();
  // An otherwise empty task is enough, since the abort finds it by the key that the table hands
  // back.
  const uint32_t key = c.table().AddTask(RecycleTask{});
  auto refused = Run<StopTaskWork, PaskAgent::StopMissionResponse>(0u);
  EXPECT_EQ(refused.result().error_code(), static_cast<uint32_t>(LormErr_InvalidArgument));
  EXPECT_EQ(refused.result().result(), "Failed to stop mission of recycle for id must be specified");
  EXPECT_TRUE(TaskOps().empty());

  auto done = Run<StopTaskWork, PaskAgent::StopMissionResponse>(key);
  EXPECT_EQ(done.result().error_code(), 0u);
  EXPECT_EQ(done.result().result(), "Stop mission successfully, id=" + std::to_string(key));
  ASSERT_EQ(TaskOps().size(), 1u);
  EXPECT_EQ(TaskOps()[0]->op, RecycleTaskOpMsg::kAbort);
  EXPECT_EQ(TaskOps()[0]->task.task_id, key);
  // The bin is left at 0: the request names the task by its own id and nothing else.
  EXPECT_EQ(TaskOps()[0]->task.recycle_id, 0u);
  EXPECT_FALSE(TaskOps()[0]->inflight);

  // The table holds one task, so this id cannot exist; the answer's DontExist is passed on.
  auto unknown = Run<StopTaskWork, PaskAgent::StopMissionResponse>(key + 10);
  EXPECT_EQ(unknown.result().error_code(), static_cast<uint32_t>(LormErr_DontExist));
  EXPECT_EQ(unknown.result().result(), "Failed to stop mission id=" + std::to_string(key + 10));
}

// Listing and aborting tasks write their own lines, named after the request
// body; the task-creation failure line belongs to the creating requests.
TEST_F(RecycleWorkTest, TaskListAndAbortFailuresWriteOnlyTheirOwnLines) {
  SeedBin(3, "/a/b");
  c.Apply();
  // Compared letter for letter with the log, so it must match the text the program writes.
  const std::string creation_line = "Failed to creare delete files task err=";
  // Created before the runs, so that the lines they write are captured.
  LogCapture log;
  c.table().script().Set(RecycleTaskOpMsg::kType, RecycleTaskOpMsg::kList, LormErr_PermissionDenied);
  (void)Run<ShowHistoryOfRecycleWork, PaskAgent::ShowHistoryOfRecycleResponse>(false, 3u);
  (void)Run<StopTaskWork, PaskAgent::StopMissionResponse>(77u);
  // The stop line in the log also carries the error, which the response text of the same failure
  // leaves out.
  for (const char* text : {"Failed to list task err=PermissionDenied", "Failed to stop mission id=77, err=DontExist"}) {
    const std::vector<std::string> lines = log.Find("WARN", text);
    ASSERT_EQ(lines.size(), 1u) << text;
    // The function named in the line must be the work's Process, which shows that the work wrote
    // it and not the operation it called.
    EXPECT_EQ(LogLineFunction(lines.front()), "Process") << lines.front();
  }
  EXPECT_TRUE(log.Find("WARN", creation_line).empty());

  // The counter-check: a creation that really fails does write the line once, so its absence above
  // is not due to a wrong search text.
  c.table().script().Set(RecycleTaskOpMsg::kType, RecycleTaskOpMsg::kCreate, LormErr_NoSpaceLeft);
  (void)Run<DeleteFileWork, PaskAgent::DeleteFileResponse>(3u, "/a/b/f", "E", 2u);
  EXPECT_EQ(log.Find("WARN", creation_line + "NoSpaceLeft").size(), 1u);
}

}  // namespace
}  // namespace recycle
