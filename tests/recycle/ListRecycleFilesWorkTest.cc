// One page of a bin's recycled files over several metadata targets: the
// start key each target is sent, the merge in target order, the cuts of a
// whole-bin and a directory listing, the first failing target's code, and
// a wait that gives up when the application stops while a target never
// answers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/SimFault.h"
#include "net/messages/recycle/RecycleMdsOpMsg.h"
#include "recycle/ListRecycleFilesWork.h"
#include "recycle/RecycleCluster.h"
#include "recycle/RecycleOps.h"

namespace recycle {
namespace {

using recycletest::RecycleCluster;

Recycle Listing(uint32_t id, const std::string& dir = "", int64_t marker = -1) {
  Recycle bin;
  bin.id = id;
  bin.path = dir;
  bin.expire_time = marker;
  return bin;
}

std::vector<std::string> Paths(const RecycleKvMap& files) {
  std::vector<std::string> out;
  for (const auto& [key, kv] : files) out.push_back(kv.path);
  return out;
}

class ListRecycleFilesWorkTest : public testing::Test {
 protected:
  ListRecycleFilesWorkTest() {
    for (uint32_t node : {1u, 2u, 3u}) c.AddMds(node);
    c.StartSubWorkers(3);
  }

  RecycleCluster c;
};

TEST_F(ListRecycleFilesWorkTest, EachTargetIsAskedFromTheStartKey) {
  c.Apply();
  struct Case {
    Recycle bin;
    std::string last;
    std::string sent;
  };
  const Case cases[] = {
      {Listing(12, "", 45), "", "T:12:00000000000000000045"},
      {Listing(3), "", "T:3:18446744073709551615"},
      {Listing(3, "/b/dir/"), "", ""},
      {Listing(3, "", 0), "k7", "k7"},
  };
  for (const Case& k : cases) {
    c.cluster.ClearRecords();
    auto ops = c.Ops();
    RecycleKvMap files;
    ASSERT_EQ(ops->ListFiles(k.bin, false, files, k.last), LormErr_OK);
    const auto pages = c.Pages();
    ASSERT_EQ(pages.size(), 3u) << "one page per metadata server";
    for (const auto* page : pages) {
      EXPECT_EQ(page->last, k.sent);
      EXPECT_EQ(page->num, 100u);
      EXPECT_EQ(page->recycle_id, 0u);
      EXPECT_EQ(page->recycle.id, k.bin.id);
      EXPECT_TRUE(page->prefix.empty());
    }
  }
}

TEST_F(ListRecycleFilesWorkTest, WholeBinMergesAllForwardAndKeepsTheLastHundredBackward) {
  // Time-ordered keys, after the marker 0 and before the largest marker.
  for (uint32_t node : {1u, 2u, 3u}) c.Entries(1, node, 100, "/bin", "T:1:0000" + std::to_string(node) + "-");
  c.Apply();
  auto ops = c.Ops();
  RecycleKvMap forward;
  ASSERT_EQ(ops->ListFiles(Listing(1, "", 0), false, forward, ""), LormErr_OK);
  EXPECT_EQ(forward.size(), 300u);

  RecycleKvMap backward;
  ASSERT_EQ(ops->ListFiles(Listing(1, "", INT64_MAX), true, backward, ""), LormErr_OK);
  ASSERT_EQ(backward.size(), 100u);
  EXPECT_EQ(backward.begin()->first, "T:1:00003-000") << "the last hundred of the merge: node 3's";
  EXPECT_EQ(backward.rbegin()->first, "T:1:00003-099");
}

// Whichever target answers first, a key several targets hold shows the
// entry of the first target in order: also when that target answers last,
// after the others' pages were already merged.
TEST_F(ListRecycleFilesWorkTest, AKeyTwoTargetsHoldShowsTheFirstTargetsEntry) {
  c.Apply();
  // Outlive the handlers, which stay installed after the loop.
  std::mutex mutex;
  std::condition_variable others_done;
  int others = 0;
  for (bool first_answers_last : {false, true}) {
    {
      std::lock_guard lock(mutex);
      others = 0;
    }
    // Every target answers the one key, each with its own path; target 1
    // holds its answer back (bounded) until the two others have answered.
    c.cluster.SetHandler(RecycleMdsOpMsg::kType, [&](const sim::SimRequest& req) {
      const uint32_t node = c.state.NodeAt(1, req.local_port).value_or(0);
      if (node == 1 && first_answers_last) {
        std::unique_lock lock(mutex);
        others_done.wait_for(lock, std::chrono::seconds(5), [&] { return others == 2; });
      } else if (node != 1) {
        std::lock_guard lock(mutex);
        ++others;
        others_done.notify_all();
      }
      auto resp = std::make_unique<RecycleMdsOpRespMsg>();
      resp->op = RecycleMdsOpMsg::kListFiles;
      resp->files["same"].path = "/bin/from-" + std::to_string(node);
      resp->files["k" + std::to_string(node)].path = "/bin/only-" + std::to_string(node);
      return resp;
    });
    RecycleKvMap files;
    ASSERT_EQ(c.Ops()->ListFiles(Listing(1), false, files, ""), LormErr_OK);
    EXPECT_EQ(Paths(files), (std::vector<std::string>{"/bin/only-1", "/bin/only-2", "/bin/only-3", "/bin/from-1"}))
        << "first answers last: " << first_answers_last;
  }
}

TEST_F(ListRecycleFilesWorkTest, ADirectoryShowsEachSubDirectoryOnce) {
  c.Entry(1, 1, "P:1:/b/dir/a", "/b/dir/a");
  c.Entry(1, 2, "P:1:/b/dir/s/x", "/b/dir/s/x");
  c.Entry(1, 3, "P:1:/b/dir/s/y", "/b/dir/s/y");
  c.Entry(1, 1, "P:1:/b/dir/t/z", "/b/dir/t/z");
  c.Entry(1, 2, "P:1:/b/other", "/b/other");
  c.Apply();
  auto ops = c.Ops();
  RecycleKvMap forward;
  ASSERT_EQ(ops->ListFiles(Listing(1, "/b/dir/"), false, forward, ""), LormErr_OK);
  EXPECT_EQ(Paths(forward), (std::vector<std::string>{"/b/dir/a", "/b/dir/s/x", "/b/dir/t/z"}));
  RecycleKvMap backward;
  ASSERT_EQ(ops->ListFiles(Listing(1, "/b/dir/"), true, backward, "P:1:/b/dir//"), LormErr_OK);
  EXPECT_EQ(Paths(backward), (std::vector<std::string>{"/b/dir/a", "/b/dir/s/y", "/b/dir/t/z"}));
}

TEST(CutRecyclePageTest, TheCutsOfAMergedPage) {
  RecycleKvMap merged;
  for (const char* path : {"/b/dir/a", "/b/dir/s/x", "/b/dir/s/y", "/b/dir/t/z", "/b/d"}) merged[path].path = path;
  // Files that sort between a and s/, enough to fill a page with the rest.
  for (int i = 0; i < 97; ++i) {
    const std::string path = "/b/dir/m" + std::to_string(1000 + i);
    merged[path].path = path;
  }
  struct Case {
    bool prev;
    std::string dir;
    size_t size;
    std::vector<std::string> must_hold;
    std::vector<std::string> must_not_hold;
  };
  const Case cases[] = {
      {false, "", merged.size(), {"/b/d", "/b/dir/s/y"}, {}},
      {true, "", 100, {"/b/dir/t/z", "/b/dir/s/y"}, {"/b/d", "/b/dir/a"}},
      // Shorter than the directory: a file of no sub-directory, kept whole.
      {false, "/b/dir/", 100, {"/b/d", "/b/dir/a", "/b/dir/s/x"}, {"/b/dir/s/y", "/b/dir/t/z"}},
      {true, "/b/dir/", 100, {"/b/dir/t/z", "/b/dir/s/y", "/b/dir/a"}, {"/b/dir/s/x", "/b/d"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "prev=" << k.prev << " dir=" << k.dir);
    RecycleKvMap files;
    CutRecyclePage(RecycleKvMap(merged), k.prev, k.dir, files);
    EXPECT_EQ(files.size(), k.size);
    for (const auto& p : k.must_hold) EXPECT_TRUE(files.contains(p)) << p;
    for (const auto& p : k.must_not_hold) EXPECT_FALSE(files.contains(p)) << p;
  }
}

TEST_F(ListRecycleFilesWorkTest, TheFirstFailingTargetFailsThePage) {
  for (uint32_t node : {1u, 2u, 3u}) c.Entries(1, node, 5, "/bin", "n" + std::to_string(node) + "-");
  c.Apply();
  struct Case {
    std::vector<std::pair<uint32_t, int32_t>> results;
    LormErr expected;
  };
  const Case cases[] = {
      {{{2, 2}}, LormErr_DontExist},                 // ENOENT
      {{{3, 200}}, LormErr_InternalError},           // above the table
      {{{1, 11}}, LormErr_RedirtyData},              // EAGAIN
      {{{3, 2}, {2, 1}}, LormErr_PermissionDenied},  // EPERM at the earlier target
      {{{1, 28}, {3, 2}}, LormErr_NoSpaceLeft},      // ENOSPC
  };
  for (const Case& k : cases) {
    for (const auto& [target, result] : k.results) c.table().SetTargetResult(target, result);
    auto ops = c.Ops();
    RecycleKvMap files;
    files["kept"].path = "/kept";
    EXPECT_EQ(ops->ListFiles(Listing(1), false, files, ""), k.expected);
    EXPECT_EQ(ops->last_err.load(), k.expected);
    EXPECT_EQ(Paths(files), std::vector<std::string>{"/kept"}) << "nothing merged on failure";
    for (const auto& [target, result] : k.results) c.table().SetTargetResult(target, 0, 0);
  }
}

TEST_F(ListRecycleFilesWorkTest, AMirroredRootIsListedPerMirrorGroupAtItsPrimary) {
  c.desc.mds_groups.push_back({7, 2, 1});
  c.desc.mds_groups.push_back({8, 3, 1});
  c.desc.mds_root_mirrored = true;
  c.Entries(1, 7, 3, "/bin", "g7-");
  c.Entries(1, 8, 2, "/bin", "g8-");
  c.Apply();
  std::vector<uint16_t> switched;
  c.meta_mirror.SyncGroupsFromLists({7, 8}, {2, 3}, {1, 1}, 0, {}, switched);
  ASSERT_TRUE(c.meta.SetRootNodeID(7, true, true));
  RecycleKvMap files;
  ASSERT_EQ(c.Ops()->ListFiles(Listing(1), false, files, ""), LormErr_OK);
  EXPECT_EQ(files.size(), 5u);
  EXPECT_EQ(c.Pages().size(), 2u) << "one page per mirror group";
}

TEST_F(ListRecycleFilesWorkTest, NoTargetsIsAnEmptyPage) {
  RecycleCluster empty;
  RecycleKvMap files;
  EXPECT_EQ(empty.Ops()->ListFiles(Listing(1), false, files, ""), LormErr_OK);
  EXPECT_TRUE(files.empty());
}

TEST_F(ListRecycleFilesWorkTest, AGoneSubWorkQueueFailsWithoutAsking) {
  c.Apply();
  auto context = c.Context();
  context.sub_work_queue.reset();
  RecycleOps ops(std::move(context));
  RecycleKvMap files;
  EXPECT_EQ(ops.ListFiles(Listing(1), false, files, ""), LormErr_InternalError);
  EXPECT_TRUE(c.Pages().empty());
}

// A target that never answers holds its work; once the application stops
// and no one but the caller holds the queue, the page gives up. The works
// still running share what they write with the page, so they end safely
// when the stand-in closes their connections.
TEST_F(ListRecycleFilesWorkTest, AStoppingApplicationEndsTheWait) {
  c.Apply();
  c.cluster.SetFault(RecycleMdsOpMsg::kType, sim::SimFault::NoAnswer());
  c.stopping = true;
  auto ops = c.Ops();
  RecycleKvMap files;
  EXPECT_EQ(ops->ListFiles(Listing(1), false, files, ""), LormErr_RpcSendFailed);
  EXPECT_EQ(ops->last_err.load(), LormErr_RpcSendFailed);
}

}  // namespace
}  // namespace recycle
