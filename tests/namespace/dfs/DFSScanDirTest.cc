// The tree scan of the in-process file-system client against the stand-in's
// namespace: paging, the visiting order and the queues, the callback's
// answers, the run flag at any depth, a sub-directory gone meanwhile, the
// location retry on an injected clock, the full-queue stop, a stopped
// queue that ends a walk waiting for room in it, answers whose
// per-entry numbers are fewer than their entries, and the page listed ahead
// in directories of several pages (its cursor, its failures, and stops
// while it is in flight).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cluster-sim/SimDirectoryOps.h"
#include "common/threading/ManyWriteManyReadQueue.h"
#include "namespace/NamespaceCluster.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/rpc/RpcTestSupport.h"
#include "support/WaitUntil.h"

namespace {

using nstest::NamespaceCluster;
using rpctest::FakeRpcClock;
using Queue = ManyWriteManyReadQueue<std::string>;

// Drains nothing: large enough that no test blocks on it.
constexpr unsigned kRoomy = 100000;

class DFSScanDirTest : public testing::Test {
 protected:
  DFSScanDirTest() : files(kRoomy), dirs(kRoomy) {
    c.AddMds(1);
    c.AddMds(2);
    out.files = &files;
    out.dirs = &dirs;
  }

  DFS& Client() {
    if (!dfs) dfs = std::make_unique<DFS>(c.Env().Map(), DFS::NoQuotaCheck(), clock);
    return *dfs;
  }
  // Scans `path` with the callback's answer `answer` for every file, keeping
  // the order of the callback's calls.
  LormErr Scan(const std::string& path, LormErr answer = LormErr_OK) {
    args.path = path;
    return Client().ScanDir(args, out, run, [this, answer](std::string& file) {
      seen.push_back(file);
      return answer;
    });
  }
  static std::vector<std::string> Drain(Queue& queue) {
    std::vector<std::string> items;
    while (queue.Size() > 0) {
      for (std::string& item : queue.Fetch()) items.push_back(std::move(item));
    }
    return items;
  }
  std::vector<const ListDirFromOffsetMsg*> Listings() const {
    std::vector<const ListDirFromOffsetMsg*> sent;
    for (const sim::SimRequestPtr& req : c.cluster.Requests(ListDirFromOffsetMsg::kType))
      sent.push_back(req->As<ListDirFromOffsetMsg>());
    return sent;
  }
  // Directories listed, by entry id, in order.
  std::vector<std::string> ListedIds() const {
    std::vector<std::string> ids;
    for (const ListDirFromOffsetMsg* m : Listings()) ids.push_back(m->entry_info.Get().entry_id);
    return ids;
  }
  std::string Id(const std::string& path) { return c.names.Entry(path).value().entry_id; }

  NamespaceCluster c;
  FakeRpcClock clock;
  std::unique_ptr<DFS> dfs;
  Queue files;
  Queue dirs;
  DFS::ScanDirArgs args;
  DFS::ScanDirOut out;
  std::atomic<bool> run{true};
  std::vector<std::string> seen;
};

TEST_F(DFSScanDirTest, PagesOfFiveHundred) {
  struct Case {
    int files;
    size_t pages;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {499, 1}, {500, 2}, {501, 2}, {1000, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.files);
    const std::string dir = "/p" + std::to_string(k.files);
    c.Dir(dir, 2);
    for (int i = 0; i < k.files; ++i) c.File(dir + "/f" + std::to_string(i), 2);
    c.Apply();
    c.cluster.ClearRecords();
    seen.clear();
    out.count = 0;
    args = DFS::ScanDirArgs();
    args.list_option = 3;
    args.hotsize = 10;
    args.cold = 20;
    // Nothing is filtered out: every file is at least that hot and cold.
    for (int i = 0; i < k.files; ++i)
      c.directory_ops.SetFigures(dir + "/f" + std::to_string(i), {100, 100, 0, 0});
    // An empty directory never reads the run flag.
    run = k.files != 0;
    ASSERT_EQ(Scan(dir), LormErr_OK);
    EXPECT_EQ(out.count, static_cast<uint64_t>(k.files));
    const auto sent = Listings();
    ASSERT_EQ(sent.size(), k.pages);
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i]->feature_flags, 0x06);
      EXPECT_EQ(sent[i]->max_count, 500u);
      EXPECT_EQ(sent[i]->base_option, 1);
      EXPECT_EQ(sent[i]->filter_mode, 3);
      EXPECT_EQ(sent[i]->hot_size, 10);
      EXPECT_EQ(sent[i]->cold, 20);
      EXPECT_EQ(sent[i]->entry_info.Get(), *c.names.Entry(dir));
    }
    // Each page goes on where the previous answer said.
    EXPECT_EQ(sent[0]->server_offset, 0);
    if (k.pages > 1) {
      EXPECT_GT(sent[1]->server_offset, 0);
    }
    const std::vector<std::string> queued = Drain(files);
    ASSERT_EQ(queued.size(), static_cast<size_t>(k.files));
    for (int i = 0; i < k.files; ++i) EXPECT_EQ(queued[i], dir + "/f" + std::to_string(i));
    EXPECT_EQ(args.path, dir);
    EXPECT_TRUE(args.located);
    EXPECT_EQ(args.owner, 2u);
  }
}

// /s: f1 d1 f2 d2 d3; d1: g1 e1; d1/e1: h1; d2 empty; d3: k1 (Ignore).
class DFSScanTreeTest : public DFSScanDirTest {
 protected:
  DFSScanTreeTest() {
    c.Dir("/s", 1);
    c.File("/s/f1", 1);
    c.Dir("/s/d1", 2);
    c.File("/s/f2", 1);
    c.Dir("/s/d2", 1);
    c.Dir("/s/d3", 1);
    c.File("/s/d1/g1", 2);
    c.Dir("/s/d1/e1", 1);
    c.File("/s/d1/e1/h1", 1);
    c.File("/s/d3/k1", 1);
    c.Apply();
  }
};

TEST_F(DFSScanTreeTest, DepthFirstInListingOrderWithTheQueues) {
  struct Case {
    bool leaf_dirs;
    std::vector<std::string> dirs;
  };
  const Case cases[] = {
      {false, {"/s/d1", "/s/d2", "/s/d3", "/s/d1/e1"}},
      // Only leaves that accepted files: not d1 (it has a sub-directory),
      // not d2 (no files), not d3 (its file was ignored).
      {true, {"/s/d1/e1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.leaf_dirs);
    c.cluster.ClearRecords();
    seen.clear();
    out.count = 0;
    uint64_t total = 40;
    out.total = &total;
    args = DFS::ScanDirArgs();
    args.leaf_dirs = k.leaf_dirs;
    args.path = "/s";
    // g1 is accepted with a status not clear, k1 ignored, the others queued
    // under the text the callback leaves.
    ASSERT_EQ(Client().ScanDir(args, out, run,
                               [this](std::string& file) {
                                 seen.push_back(file);
                                 if (file == "/s/d1/g1") return DFS::kScanUnclear;
                                 if (file == "/s/d3/k1") return DFS::kScanIgnore;
                                 file += ".q";
                                 return DFS::kScanAccept;
                               }),
              LormErr_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"/s/f1", "/s/f2", "/s/d1/g1", "/s/d1/e1/h1", "/s/d3/k1"}));
    EXPECT_EQ(out.count, 4u);
    EXPECT_EQ(total, 44u);
    EXPECT_EQ(Drain(files), (std::vector<std::string>{"/s/f1.q", "/s/f2.q", "/s/d1/e1/h1.q"}));
    EXPECT_EQ(Drain(dirs), k.dirs);
    EXPECT_EQ(ListedIds(), (std::vector<std::string>{Id("/s"), Id("/s/d1"), Id("/s/d1/e1"), Id("/s/d2"),
                                                      Id("/s/d3")}));
    // The cursor describes the last directory visited.
    EXPECT_EQ(args.path, "/s/d3");
  }
}

TEST_F(DFSScanTreeTest, IgnoredFilesCountAndQueueNothing) {
  args.leaf_dirs = true;
  std::vector<uint64_t> extra1;
  out.extra1 = &extra1;
  ASSERT_EQ(Scan("/s", LormErr_Ignore), LormErr_OK);
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(files.Size(), 0u);
  EXPECT_EQ(dirs.Size(), 0u);
  EXPECT_TRUE(extra1.empty());
}

TEST_F(DFSScanTreeTest, ARunFlagDownAtAnyDepthInterrupts) {
  // Down before the scan: the first entry ends it, nothing below is listed.
  run = false;
  EXPECT_EQ(Scan("/s"), LormErr_Interrupted);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ListedIds(), std::vector<std::string>{Id("/s")});
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(files.Size(), 0u);

  // Dropped in a sub-directory: the stop reaches the top and no sibling
  // follows.
  run = true;
  seen.clear();
  c.cluster.ClearRecords();
  args = DFS::ScanDirArgs();
  args.path = "/s";
  EXPECT_EQ(Client().ScanDir(args, out, run,
                             [this](std::string& file) {
                               seen.push_back(file);
                               if (file == "/s/d1/g1") run = false;
                               return DFS::kScanAccept;
                             }),
            LormErr_Interrupted);
  EXPECT_EQ(seen, (std::vector<std::string>{"/s/f1", "/s/f2", "/s/d1/g1"}));
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{Id("/s"), Id("/s/d1")}));
  // The interrupted page's file is not queued.
  EXPECT_EQ(Drain(files), (std::vector<std::string>{"/s/f1", "/s/f2"}));
}

TEST_F(DFSScanTreeTest, ASubDirectoryGoneBeforeItsTurnIsSkipped) {
  const std::string parent = Id("/s");
  const std::string d2 = Id("/s/d2");
  args.path = "/s";
  // d2 is listed with /s, then removed while d1 is scanned.
  ASSERT_EQ(Client().ScanDir(args, out, run,
                             [&](std::string& file) {
                               seen.push_back(file);
                               if (file == "/s/d1/g1") {
                                 EXPECT_EQ(c.names.Remove(1, parent, "d2", true), LormErr_OK);
                               }
                               return DFS::kScanAccept;
                             }),
            LormErr_OK);
  const std::vector<std::string> listed = ListedIds();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), d2), 0);
  EXPECT_EQ(listed.back(), Id("/s/d3"));
  EXPECT_EQ(out.count, 5u);
  EXPECT_EQ(Drain(dirs), (std::vector<std::string>{"/s/d1", "/s/d2", "/s/d3", "/s/d1/e1"}));
}

TEST_F(DFSScanTreeTest, UndeliveredLocationsAreRetriedEverySecondForAMinute) {
  struct Case {
    int failures;  // -1: every attempt
    LormErr result;
    size_t attempts;
    int pauses;
  };
  const Case cases[] = {{-1, LormErr_RpcSendFailed, 61, 60}, {3, LormErr_OK, 4, 3}, {1, LormErr_OK, 2, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.failures);
    NamespaceCluster fresh;
    fresh.AddMds(1);
    fresh.Dir("/s", 1);
    fresh.Apply();
    std::atomic<int> answered{0};
    fresh.AlterLocate([&](const sim::SimRequest&, LocateOwnerMDSRespMsg& resp) {
      if (k.failures < 0 || answered.fetch_add(1) < k.failures) resp.result = LormErr_RpcSendFailed;
    });
    FakeRpcClock steps;
    DFS client(fresh.Env().Map(), DFS::NoQuotaCheck(), steps);
    DFS::ScanDirArgs scan;
    scan.path = "/s";
    DFS::ScanDirOut none;
    EXPECT_EQ(client.ScanDir(scan, none, run, [](std::string&) { return DFS::kScanAccept; }), k.result);
    EXPECT_EQ(fresh.Steps().size(), k.attempts);
    EXPECT_EQ(static_cast<int>(steps.pauses().size()), k.pauses);
    EXPECT_EQ(steps.NowMs(), k.pauses * 1000);
    EXPECT_EQ(scan.located, k.result == LormErr_OK);
    EXPECT_EQ(fresh.cluster.Requests(ListDirFromOffsetMsg::kType).size(), k.result == LormErr_OK ? 1u : 0u);
  }
}

// Once the consumers give up they stop the queue: a walk waiting for room
// in it returns at once, and lists nothing more.
TEST_F(DFSScanTreeTest, AStoppedQueueEndsAWalkWaitingForRoomInIt) {
  Queue full(1);
  full.Add("waiting");
  full.Add("waiting too");
  out.files = &full;
  LormErr result = LormErr_OK;
  std::thread walk([&] { result = Scan("/s"); });
  // The walk has its first page (bounded wait), then the consumers leave.
  (void)WaitUntil([&] { return !Listings().empty(); }, std::chrono::milliseconds(10000));
  full.Stop();
  walk.join();
  EXPECT_EQ(result, LormErr_Interrupted);
  EXPECT_EQ(ListedIds(), std::vector<std::string>{Id("/s")});
  EXPECT_EQ(seen, (std::vector<std::string>{"/s/f1", "/s/f2"}));
}

TEST_F(DFSScanTreeTest, AFullQueueUnderTheColdFilterEndsTheDirectory) {
  Queue full(1);
  full.Add("waiting");
  out.files = &full;
  // Without the cold filter a full queue blocks the scan until a consumer
  // drains it; with it the directory ends at once.
  args.cold = 0;
  ASSERT_EQ(Scan("/s"), LormErr_OK);
  // The page's files are counted but not queued, and nothing below is
  // listed.
  EXPECT_EQ(Listings().size(), 1u);
  EXPECT_EQ(out.count, 2u);
  EXPECT_EQ(Drain(full), std::vector<std::string>{"waiting"});
  EXPECT_EQ(dirs.Size(), 0u);
}

TEST_F(DFSScanDirTest, PerEntryNumbersAndShortValueLists) {
  c.Dir("/v", 1);
  c.Dir("/v/sub", 1);
  for (int i = 0; i < 4; ++i) c.File("/v/f" + std::to_string(i), 1);
  c.Apply();
  for (int i = 0; i < 4; ++i)
    c.directory_ops.SetFigures("/v/f" + std::to_string(i), {i * 10, i, 100u + i, -1 - i});
  struct Case {
    std::optional<size_t> keep;
    int64_t hotsize;
    std::vector<std::string> files;
    std::vector<uint64_t> extra1;
    std::vector<uint64_t> extra2;
  };
  const uint64_t minus = static_cast<uint64_t>(int64_t{-1});
  const Case cases[] = {
      {std::nullopt, -1, {"/v/f0", "/v/f1", "/v/f2", "/v/f3"}, {100, 101, 102, 103},
       {minus, minus - 1, minus - 2, minus - 3}},
      // The sub-directory, listed first, takes a place in the lists too.
      {2, -1, {"/v/f0", "/v/f1", "/v/f2", "/v/f3"}, {100, 0, 0, 0}, {minus, 0, 0, 0}},
      {0, -1, {"/v/f0", "/v/f1", "/v/f2", "/v/f3"}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // The hot-size filter leaves out the files below it.
      {std::nullopt, 20, {"/v/f2", "/v/f3"}, {102, 103}, {minus - 2, minus - 3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keep.value_or(99));
    c.directory_ops.ShortenValues(k.keep);
    std::vector<uint64_t> extra1;
    std::vector<uint64_t> extra2;
    out.extra1 = &extra1;
    out.extra2 = &extra2;
    seen.clear();
    args = DFS::ScanDirArgs();
    args.hotsize = k.hotsize;
    ASSERT_EQ(Scan("/v"), LormErr_OK);
    EXPECT_EQ(seen, k.files);
    EXPECT_EQ(extra1, k.extra1);
    EXPECT_EQ(extra2, k.extra2);
    (void)Drain(files);
  }
}

// Directories of several pages, their listings answered by the stand-in's
// namespace through a recorder that notes each request's cursor and its
// answer's continuation and can answer chosen listings with a code.
class DFSScanPrefetchTest : public DFSScanDirTest {
 protected:
  struct Cursor {
    std::string id;
    int64_t asked = 0;
    int64_t next = 0;
  };

  DFSScanPrefetchTest() {
    c.cluster.SetHandler(ListDirFromOffsetMsg::kType, [this](const sim::SimRequest& req) {
      auto resp = c.directory_ops.ListPage(req);
      const auto* ask = req.As<ListDirFromOffsetMsg>();
      std::lock_guard lock(mutex);
      const size_t n = cursors.size() + 1;
      if (auto code = failing.find(n); code != failing.end()) {
        resp = std::make_unique<ListDirFromOffsetRespMsg>();
        resp->result = code->second;
      }
      cursors.push_back({ask->entry_info.Get().entry_id, ask->server_offset, resp->new_server_offset});
      return resp;
    });
  }
  // Directory `dir` of `files` files "f<n>" on metadata server 2.
  void BigDir(const std::string& dir, int files) {
    c.Dir(dir, 2);
    for (int i = 0; i < files; ++i) c.File(dir + "/f" + std::to_string(i), 2);
  }
  static std::vector<std::string> Files(const std::string& dir, int from, int to) {
    std::vector<std::string> paths;
    for (int i = from; i < to; ++i) paths.push_back(dir + "/f" + std::to_string(i));
    return paths;
  }
  std::vector<Cursor> Cursors() {
    std::lock_guard lock(mutex);
    return cursors;
  }
  size_t Sent() const { return c.cluster.Requests(ListDirFromOffsetMsg::kType).size(); }

  std::mutex mutex;
  // Guarded by mutex: every listing answered, in order; listings (1-based)
  // answered with a code instead.
  std::vector<Cursor> cursors;
  std::map<size_t, int32_t> failing;
};

TEST_F(DFSScanPrefetchTest, PagesFollowEachAnswersCursorWithOneRequestAhead) {
  // 1750 files and then a sub-directory: pages of 500, 500, 500 and 251.
  BigDir("/big", 1750);
  c.Dir("/big/zsub", 1);
  c.File("/big/zsub/z", 1);
  c.Apply();
  int handled = 0;
  args.path = "/big";
  ASSERT_EQ(Client().ScanDir(args, out, run,
                             [&](std::string& file) {
                               seen.push_back(file);
                               if (!file.starts_with("/big/f")) return DFS::kScanAccept;
                               const size_t page = static_cast<size_t>(handled / 500);
                               // Never more than one listing beyond the page handled.
                               EXPECT_LE(Sent(), page + 2) << file;
                               // The next page is asked while this one is handled.
                               if (handled % 500 == 499 && page < 3) {
                                 EXPECT_NE(c.cluster.WaitForRequest(ListDirFromOffsetMsg::kType,
                                                                    std::chrono::seconds(10), page + 1),
                                           nullptr)
                                     << file;
                               }
                               ++handled;
                               return DFS::kScanAccept;
                             }),
            LormErr_OK);
  std::vector<std::string> expected = Files("/big", 0, 1750);
  expected.push_back("/big/zsub/z");
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Drain(files), expected);
  EXPECT_EQ(Drain(dirs), std::vector<std::string>{"/big/zsub"});
  const std::vector<Cursor> sent = Cursors();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].asked, 0);
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].id, Id("/big"));
    EXPECT_EQ(sent[i].asked, sent[i - 1].next);
  }
  EXPECT_GT(sent[3].asked, sent[2].asked);
  // The sub-directory starts from its own beginning after the last page.
  EXPECT_EQ(sent[4].id, Id("/big/zsub"));
  EXPECT_EQ(sent[4].asked, 0);
  EXPECT_EQ(args.offset, sent[4].next);
}

TEST_F(DFSScanPrefetchTest, AFailedPageAheadEndsItsDirectoryAfterThePageBefore) {
  // /t: big (1200 files: three pages) and then next (one file).
  c.Dir("/t", 1);
  BigDir("/t/big", 1200);
  c.Dir("/t/next", 1);
  c.File("/t/next/n", 1);
  c.Apply();
  struct Case {
    const char* name;
    std::string start;
    size_t fail_at;  // the listing (1-based) answered with `code`
    int32_t code;
    LormErr result;
    int big_files;  // the files of big handed on, all of them queued
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      // A sub-directory's failure is logged and the scan goes on with the
      // next sibling.
      {"sub-directory", "/t", 3, LormErr_DontExist, LormErr_OK, 500, {"t", "big", "big", "next"}},
      // The listing's own tries take a retryable answer, as for any page.
      {"retried", "/t", 3, LormErr_TryAgain, LormErr_OK, 1200, {"t", "big", "big", "big", "big", "next"}},
      // The starting directory's failure is the scan's result.
      {"starting directory", "/t/big", 2, LormErr_DontExist, LormErr_DontExist, 500, {"big", "big"}},
  };
  const std::map<std::string, std::string> names = {
      {Id("/t"), "t"}, {Id("/t/big"), "big"}, {Id("/t/next"), "next"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      std::lock_guard lock(mutex);
      cursors.clear();
      failing = {{k.fail_at, k.code}};
    }
    c.cluster.ClearRecords();
    seen.clear();
    out.count = 0;
    args = DFS::ScanDirArgs();
    EXPECT_EQ(Scan(k.start), k.result);
    std::vector<std::string> expected = Files("/t/big", 0, k.big_files);
    if (k.start == "/t") expected.push_back("/t/next/n");
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Drain(files), expected);
    (void)Drain(dirs);
    std::vector<std::string> listed;
    for (const Cursor& cursor : Cursors()) listed.push_back(names.at(cursor.id));
    EXPECT_EQ(listed, k.listed);
  }
}

TEST_F(DFSScanPrefetchTest, AStopMidDirectoryReturnsAfterThePageAheadWithTheHandledCursor) {
  BigDir("/big", 1200);
  c.Apply();
  struct Case {
    int stop_at;  // the file whose callback drops the run flag
    size_t queued;
    size_t listings;
    size_t handled_page;  // 0-based
  };
  // The page being handled when the flag drops has its successor in
  // flight; the last page has none.
  const Case cases[] = {{9, 0, 2, 0}, {700, 500, 3, 1}, {1100, 1000, 3, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stop_at);
    {
      std::lock_guard lock(mutex);
      cursors.clear();
    }
    c.cluster.ClearRecords();
    seen.clear();
    run = true;
    args = DFS::ScanDirArgs();
    args.path = "/big";
    const std::string last = "/big/f" + std::to_string(k.stop_at);
    EXPECT_EQ(Client().ScanDir(args, out, run,
                               [&](std::string& file) {
                                 seen.push_back(file);
                                 if (file != last) return DFS::kScanAccept;
                                 // The stop comes once the page ahead has been asked.
                                 EXPECT_NE(c.cluster.WaitForRequest(ListDirFromOffsetMsg::kType,
                                                                    std::chrono::seconds(10), k.listings - 1),
                                           nullptr);
                                 run = false;
                                 return DFS::kScanAccept;
                               }),
              LormErr_Interrupted);
    EXPECT_EQ(seen, Files("/big", 0, k.stop_at + 1));
    EXPECT_EQ(Drain(files).size(), k.queued);
    // The scan returned after the exchange ahead ended: nothing more comes.
    const std::vector<Cursor> sent = Cursors();
    ASSERT_EQ(sent.size(), k.listings);
    EXPECT_EQ(Sent(), k.listings);
    // The cursor is the handled page's, not the one listed ahead.
    EXPECT_EQ(args.offset, sent[k.handled_page].next);
  }
}

TEST_F(DFSScanPrefetchTest, AFullQueueEndDropsThePageAheadAndTheNextDirectoryStartsClean) {
  c.Dir("/t", 1);
  BigDir("/t/a", 600);
  c.Dir("/t/b", 1);
  c.File("/t/b/g", 1);
  c.Apply();
  // The queue fills while a's first page is handled.
  Queue full(1);
  out.files = &full;
  args.cold = 0;
  args.path = "/t";
  ASSERT_EQ(Client().ScanDir(args, out, run,
                             [&](std::string& file) {
                               seen.push_back(file);
                               if (file == "/t/a/f0") full.Add("waiting");
                               // The page ahead has been asked before the end comes.
                               if (file == "/t/a/f499") {
                                 EXPECT_NE(c.cluster.WaitForRequest(ListDirFromOffsetMsg::kType,
                                                                    std::chrono::seconds(10), 2),
                                           nullptr);
                               }
                               return DFS::kScanAccept;
                             }),
            LormErr_OK);
  // a ends after its first page; its second, already listed, is handed to
  // no one, and b is read from its own listing.
  std::vector<std::string> expected = Files("/t/a", 0, 500);
  expected.push_back("/t/b/g");
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(out.count, 501u);
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{Id("/t"), Id("/t/a"), Id("/t/a"), Id("/t/b")}));
  EXPECT_EQ(Drain(full), std::vector<std::string>{"waiting"});
}

}  // namespace
