// The in-process file-system client against the stand-in's namespace: one
// creation among concurrent creators of a missing directory, the directory
// cache (eviction order, replacement, sizes under concurrent use), the ways a
// creation ends without a record, location and the object key.
#include "namespace/dfs/DFS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clustermap/StripePattern.h"
#include "common/toolkit/LogCapture.h"
#include "namespace/NamespaceCluster.h"
#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"

namespace {

using nstest::NamespaceCluster;

// The quota check of directory creation is named by every caller: `{}`
// does not stand for it, where a named check builds the client.
template <typename D>
concept QuotaCheckFromBraces = requires(const ClusterMap& map, RpcClock& clock) { D(map, {}, clock); };
// The positive counterpart keeps the negative assertion below meaningful: if the constructor
// stopped taking a map, a check and a clock, the braces test would still pass, but this one would
// fail.
template <typename D>
concept QuotaCheckNamed = requires(const ClusterMap& map, RpcClock& clock) { D(map, DFS::NoQuotaCheck(), clock); };
static_assert(!QuotaCheckFromBraces<DFS>);
static_assert(QuotaCheckNamed<DFS>);

// The project whose inode quota is used up.
constexpr uint64_t kFullProject = 77;

// The stand-in with two metadata servers (1 the root) and the client over
// them.
class DFSTest : public testing::Test {
 protected:
  // Only the servers are set up here. Each test describes its own tree through `c` and must call
  // Apply() before it reads entries or makes requests.
  DFSTest() {
    c.AddMds(1);
    c.AddMds(2);
  }

  // Each call makes a client with an empty cache of its own. The check returns true for a project
  // that is over its quota, so only creations charged to kFullProject are refused.
  std::shared_ptr<DFS> Client() {
    return std::make_shared<DFS>(
        c.Env().Map(), [](uint64_t id) { return id == kFullProject; }, RpcClock::NeverAborted());
  }
  // An unknown path gives a default EntryInfo instead of throwing, so a missing directory shows up
  // as a failed comparison in the test.
  EntryInfo Entry(const std::string& path) { return c.names.Entry(path).value_or(EntryInfo()); }

  // Counts what was recorded since the last ClearRecords(), including requests the server refused.
  size_t MkDirs() const { return c.cluster.Requests(MkDirMsg::kType).size(); }
  // Owner-lookup steps about `path`.
  size_t Locations(const std::string& path) const {
    size_t n = 0;
    for (const sim::SimRequestPtr& req : c.cluster.Requests(LocateOwnerMDSMsg::kType))
      if (req->As<LocateOwnerMDSMsg>()->PathText() == path) ++n;
    return n;
  }

  NamespaceCluster c;
};

// Runs `body(i)` on `threads` threads released together.
template <typename Body>
void RunTogether(int threads, Body body) {
  // No body starts before every thread has arrived, which makes the calls overlap. `i` is captured
  // by value because the loop goes on changing it; the other captures are references, valid
  // because the threads are joined before returning.
  std::latch start(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  for (std::thread& t : pool) t.join();
}

TEST_F(DFSTest, ConcurrentCreatorsOfOneMissingDirectorySendOneCreation) {
  c.Dir("/jobs", 1);
  c.Apply();
  struct Case {
    int threads;
    bool use_cache;
    uint32_t preferred;
    uint32_t link_id;
  };
  // The rows cover callers with and without the cache, a preferred owner other than the parent's
  // (2 instead of 1), and a nonzero link id.
  const Case cases[] = {{2, true, 0, 0}, {8, true, 2, 0}, {8, false, 0, 31}, {8, true, 2, 9}};
  int round = 0;
  for (const Case& k : cases) {
    // Several rounds per case, so that the creators meet at different steps.
    for (int rep = 0; rep < 5; ++rep) {
      // `round` runs on across the cases, 0 to 19 for four cases of five rounds, so that the
      // directory is missing at the start of each round.
      const std::string path = "/jobs/d" + std::to_string(round++);
      SCOPED_TRACE(path);
      c.cluster.ClearRecords();
      auto dfs = Client();
      const EntryInfo parent = Entry("/jobs");
      // Sized before the threads start: each one writes only its own slot, so no lock is needed.
      std::vector<std::pair<LormErr, DFS::DirInfoPtr>> got(k.threads);
      RunTogether(k.threads, [&](int i) {
        got[i] = dfs->CreateAndCacheDir(&parent, parent.owner_id, path, k.use_cache, 0, k.preferred, k.link_id);
      });

      // This has to be an ASSERT, since the request at index 0 is read just below.
      ASSERT_EQ(MkDirs(), 1u);
      EXPECT_EQ(c.names.Count(MkDirMsg::kType, path), 1u);
      const auto* sent = c.cluster.Requests(MkDirMsg::kType)[0]->As<MkDirMsg>();
      // The two values differ by 0x100, the flag expected only when a link id is sent.
      EXPECT_EQ(sent->feature_flags, k.link_id ? 0x1C4 : 0xC4);
      // Octal: the directory type bit 040000 together with permissions 0755.
      EXPECT_EQ(sent->mode, 040755);
      EXPECT_EQ(sent->uid, 0u);
      EXPECT_EQ(sent->umask, 0);
      // `round` was already advanced when the path was built, so the current directory is round -
      // 1.
      EXPECT_EQ(sent->name.Str(), "d" + std::to_string(round - 1));
      EXPECT_EQ(sent->parent_info.Get(), parent);
      EXPECT_EQ(sent->file_event.type, FileEvent::kMkDir);
      EXPECT_EQ(sent->file_event.path, path);
      EXPECT_EQ(sent->bucket_link_id, k.link_id);
      EXPECT_EQ(sent->preferred_nodes.Items(),
                k.preferred ? std::list<uint16_t>{static_cast<uint16_t>(k.preferred)} : std::list<uint16_t>{});

      const EntryInfo made = Entry(path);
      // Without a preferred server the new directory goes to server 1, the owner of /jobs.
      EXPECT_EQ(made.owner_id, k.preferred ? k.preferred : 1u);
      for (const auto& [err, info] : got) {
        ASSERT_EQ(err, LormErr_OK);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->entry, made);
        EXPECT_EQ(info->owner, made.owner_id);
        ASSERT_NE(info->pattern, nullptr);
        EXPECT_EQ(info->pattern->type(), StripePatternType::Raid0);
      }
      // Cached callers must share one record, so the pointers themselves are compared. Without the
      // cache, callers may hold different records, and only their contents were compared above.
      if (k.use_cache) {
        for (const auto& entry : got) EXPECT_EQ(entry.second, got[0].second);
      }
      // Holds for use_cache == false as well: that flag skips reading the cache, but the result is
      // still stored.
      EXPECT_EQ(dfs->SearchDirInfo(path)->entry, made);
    }
  }
}

// Fills the cache through AddDirInfo with `count` records "/d<i>", the
// first the least recently used, each with a pattern the cache frees.
void Fill(DFS& dfs, int count) {
  for (int i = 0; i < count; ++i) {
    DFS::DirInfo info;
    info.owner = 1;
    info.entry.entry_id = std::to_string(i);
    info.pattern = new Raid0Pattern(0x10000, 4, 1);
    (void)dfs.AddDirInfo("/d" + std::to_string(i), info, true);
    // AddDirInfo takes the pattern over and clears the caller's pointer. A failed ASSERT here
    // leaves only Fill, not the calling test, so callers check the cache size themselves.
    ASSERT_EQ(info.pattern, nullptr);
  }
}

TEST_F(DFSTest, AFullCacheEvictsTheLeastRecentlyUsedHundred) {
  auto dfs = Client();
  Fill(*dfs, static_cast<int>(DFS::kCapacity));
  ASSERT_EQ(dfs->Sizes().entries, DFS::kCapacity);
  // The oldest entry is used now, and a record of one about to go is held.
  ASSERT_TRUE(dfs->SearchDirInfo("/d0"));
  DFS::DirInfoPtr held = dfs->SearchDirInfo("/d50");
  ASSERT_TRUE(held);
  // /d50 moved to the front as well: the hundred oldest are now /d1../d49,
  // /d51../d101.
  DFS::DirInfo fresh;
  // The default record has no pattern; the cache accepts that.
  fresh.entry.entry_id = "fresh";
  ASSERT_TRUE(dfs->AddDirInfo("/fresh", fresh, true));

  // The full cache drops its batch first and then adds the new entry, which gives kCapacity -
  // kEvictCount + 1.
  EXPECT_EQ(dfs->Sizes().entries, DFS::kCapacity - DFS::kEvictCount + 1);
  EXPECT_EQ(dfs->Sizes().lru, dfs->Sizes().entries);
  for (const char* kept : {"/d0", "/d50", "/d102", "/fresh"}) EXPECT_TRUE(dfs->SearchDirInfo(kept)) << kept;
  // 101 numbers without /d50 make exactly the hundred evicted entries. The searches above were
  // hits and so changed the recency order again, while these misses do not.
  for (int i = 1; i <= 101; ++i) {
    if (i == 50) continue;
    EXPECT_FALSE(dfs->SearchDirInfo("/d" + std::to_string(i))) << i;
  }
  EXPECT_EQ(held->entry.entry_id, "50");
  EXPECT_EQ(held->pattern->chunk_size(), 0x10000u);

  // A hit near the back takes the entry out of the next batch too.
  ASSERT_TRUE(dfs->SearchDirInfo("/d102"));
  // After the first batch kCapacity - 99 entries remain, so these 99 additions fill the cache
  // exactly without evicting. "/last" then sets off the second batch, which begins at /d103
  // because /d102 has been used since.
  for (int i = 0; i < 99; ++i) {
    DFS::DirInfo more;
    (void)dfs->AddDirInfo("/more" + std::to_string(i), more, true);
  }
  DFS::DirInfo last;
  (void)dfs->AddDirInfo("/last", last, true);
  EXPECT_TRUE(dfs->SearchDirInfo("/d102"));
  EXPECT_FALSE(dfs->SearchDirInfo("/d103"));

  dfs->ClearCache();
  EXPECT_EQ(dfs->Sizes().entries, 0u);
  EXPECT_EQ(dfs->Sizes().lru, 0u);
  // The cache has let go of /d50 by now, so this read relies on `held` alone keeping the record
  // alive.
  EXPECT_EQ(held->entry.entry_id, "50");
}

TEST_F(DFSTest, AddingKeepsOrReplacesTheCachedRecord) {
  auto dfs = Client();
  DFS::DirInfo first;
  first.entry.entry_id = "first";
  first.pattern = new Raid0Pattern(0x10000, 1, 1);
  DFS::DirInfoPtr cached = dfs->AddDirInfo("/a", first, true);

  // Kept: the second copy is dropped together with its pattern.
  DFS::DirInfo second;
  second.entry.entry_id = "second";
  second.pattern = new Raid0Pattern(0x20000, 1, 1);
  // With true as the last argument an existing record wins: the caller gets the cached one back,
  // and its own pattern is still taken and cleared.
  EXPECT_EQ(dfs->AddDirInfo("/a", second, true), cached);
  EXPECT_EQ(second.pattern, nullptr);

  DFS::DirInfo third;
  third.entry.entry_id = "third";
  third.pattern = new Raid0Pattern(0x30000, 1, 1);
  // With false the new record takes the place of the old one under the same key.
  DFS::DirInfoPtr replaced = dfs->AddDirInfo("/a", third, false);
  EXPECT_EQ(replaced->entry.entry_id, "third");
  EXPECT_EQ(replaced->pattern->chunk_size(), 0x30000u);
  EXPECT_EQ(dfs->SearchDirInfo("/a"), replaced);
  // Replacement does not touch a record someone still holds: `cached` goes on showing the old
  // contents.
  EXPECT_EQ(cached->entry.entry_id, "first");
  EXPECT_EQ(dfs->Sizes().entries, 1u);
  EXPECT_EQ(dfs->Sizes().lru, 1u);
  // Keys are compared as given; a path without its leading slash does not find "/a".
  EXPECT_FALSE(dfs->SearchDirInfo("a"));
}

TEST_F(DFSTest, CacheAndRecencyListKeepEqualSizesUnderConcurrentUse) {
  auto dfs = Client();
  constexpr int kWriters = 3;
  constexpr int kPerWriter = 40000;  // together past the capacity
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::atomic<size_t> largest{0};
  std::thread checker([&] {
    while (!done.load()) {
      DFS::CacheSizes sizes = dfs->Sizes();
      // Meaningful only because Sizes() gives both numbers as one snapshot; reading them
      // separately would count ordinary additions in between as mismatches.
      if (sizes.entries != sizes.lru) mismatches.fetch_add(1);
      // A plain load and store is enough, as the checker is the only thread that writes `largest`.
      if (sizes.entries > largest.load()) largest.store(sizes.entries);
    }
  });
  RunTogether(kWriters + 3, [&](int i) {
    for (int n = 0; n < kPerWriter; ++n) {
      // Threads 0 to 2 write under their own prefixes, and threads 3 to 5 search those of writers
      // 0 to 2. Each path is added once, so both values of the last AddDirInfo argument lead to an
      // insertion.
      if (i < kWriters) {
        DFS::DirInfo info;
        info.pattern = new Raid0Pattern(0x10000, 1, 1);
        (void)dfs->AddDirInfo("/w" + std::to_string(i) + "/" + std::to_string(n), info, n % 2 == 0);
      } else {
        // Hits on what a writer has just written and on what has gone.
        DFS::DirInfoPtr hit = dfs->SearchDirInfo("/w" + std::to_string(i - kWriters) + "/" + std::to_string(n / 2));
        // A miss is legitimate, since the entry may be evicted or not yet written. A hit must keep
        // its pattern even if the entry is evicted right after the search.
        if (hit) {
          EXPECT_NE(hit->pattern, nullptr);
        }
      }
    }
  });
  // Set only after all workers are joined, so the checker samples throughout their run.
  done.store(true);
  checker.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(largest.load(), DFS::kCapacity);
  DFS::CacheSizes end = dfs->Sizes();
  EXPECT_EQ(end.entries, end.lru);
  EXPECT_LE(end.entries, DFS::kCapacity);
  // 120000 distinct paths overflow the cache, and an eviction is followed by an addition, so the
  // size cannot end at or below kCapacity - kEvictCount.
  EXPECT_GT(end.entries, DFS::kCapacity - DFS::kEvictCount);
}

TEST_F(DFSTest, CreationsThatEndWithoutARecord) {
  c.Dir("/top", 1);
  c.File("/top/file", 1);
  c.Dir("/top/full", 2);
  // Changes the entry added last, so it must come directly after the Dir call for /top/full.
  c.desc.entries.back().project_id = kFullProject;
  c.Dir("/top/unreadable", 2);
  c.Apply();
  const EntryInfo top = Entry("/top");
  const EntryInfo full = Entry("/top/full");
  EntryInfo ownerless = top;
  ownerless.owner_id = 0;

  struct Case {
    const char* name;
    const EntryInfo* parent;
    uint32_t parent_owner;
    std::string path;
    uint64_t project_id;
    std::function<void()> script;
    LormErr want;
    size_t mkdirs;
    // An empty level means that no log line is checked for the row.
    const char* level;
    std::string line;
  };
  const Case cases[] = {
      {"a regular file", &top, 1, "/top/file", 0, nullptr, LormErr_AlreadyExist, 0, "", ""},
      {"no parent", nullptr, 0, "/top/none", 0, nullptr, LormErr_DontExist, 0, "INFO",
       "Failed to locate dir=/top/none err=DontExist"},
      {"a parent without owner", &ownerless, 0, "/top/none", 0, nullptr, LormErr_DontExist, 0, "INFO",
       "Failed to locate dir=/top/none err=DontExist"},
      {"a project over its inode quota", &full, 2, "/top/full/sub", kFullProject, nullptr, LormErr_QuotaExceeded, 0,
       "DBG", "Failed to create dir=/top/full/sub parent_mds=2 project_id=77 err=QuotaExceeded"},
      {"an entry read refused", &top, 1, "/top/unreadable", 0,
       [&] { c.names.results().Set(GetEntryInfoMsg::kType, sim::SimResultScript::kAnyOp, LormErr_PermissionDenied, 1); },
       LormErr_PermissionDenied, 0, "WARN", "Failed to get ei path=/top/unreadable owner=2 err=PermissionDenied"},
      {"a creation refused", &top, 1, "/top/refused", 0,
       [&] { c.names.results().Set(MkDirMsg::kType, sim::SimResultScript::kAnyOp, LormErr_NoSpaceLeft, 1); },
       LormErr_NoSpaceLeft, 1, "WARN", "Failed to create dir=/top/refused parent_mds=1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.cluster.ClearRecords();
    if (k.script) k.script();
    auto dfs = Client();
    LogCapture log;
    for (bool use_cache : {true, false}) {
      auto [err, info] = dfs->CreateAndCacheDir(k.parent, k.parent_owner, k.path, use_cache, k.project_id, 0, 0);
      EXPECT_EQ(err, k.want);
      EXPECT_FALSE(info);
      // The scripted refusal is used up by the first call, so a second pass would not fail as
      // expected.
      if (k.script) break;
    }
    // Failures are not remembered: a cached one would keep later tries from succeeding.
    EXPECT_EQ(dfs->Sizes().entries, 0u);
    EXPECT_EQ(MkDirs(), k.mkdirs);
    if (*k.level) {
      EXPECT_FALSE(log.Find(k.level, k.line).empty()) << k.line;
    }
  }
  // The refused ones changed nothing in the tree, and a later try succeeds.
  EXPECT_FALSE(c.names.Entry("/top/refused"));
  auto dfs = Client();
  EXPECT_EQ(dfs->CreateAndCacheDir(&top, 1, "/top/unreadable", true, 0, 0, 0).first, LormErr_OK);
  // Project 78 passes although the parent belongs to project 77: the check goes by the project id
  // given in the call.
  EXPECT_EQ(dfs->CreateAndCacheDir(&full, 2, "/top/full/sub", true, kFullProject + 1, 0, 0).first, LormErr_OK);
}

// A client without quotas names NoQuotaCheck(): it creates in any project.
// An empty check, which would check nothing, is refused when the client is
// made.
TEST_F(DFSTest, WithoutQuotasTheClientNamesNoCheck) {
  c.Dir("/top", 1);
  c.Dir("/top/full", 2);
  c.desc.entries.back().project_id = kFullProject;
  c.Apply();
  const EntryInfo full = Entry("/top/full");
  auto unchecked = std::make_shared<DFS>(c.Env().Map(), DFS::NoQuotaCheck(), RpcClock::NeverAborted());
  // The same project makes the client from Client() answer QuotaExceeded.
  EXPECT_EQ(unchecked->CreateAndCacheDir(&full, 2, "/top/full/sub", true, kFullProject, 0, 0).first, LormErr_OK);
  EXPECT_THROW((void)std::make_shared<DFS>(c.Env().Map(), DFS::InodeQuotaCheck(), RpcClock::NeverAborted()),
               std::invalid_argument);
}

TEST_F(DFSTest, ADirectoryFoundAnewReplacesTheCachedOne) {
  c.Dir("/p", 2);
  c.desc.entries.back().project_id = 5;
  c.Apply();
  auto dfs = Client();
  // No parent is needed while the directory exists; it matters only when one has to be created.
  // The project id 5 checked below comes from the tree, not from the 0 passed here.
  auto [err, cached] = dfs->CreateAndCacheDir(nullptr, 0, "/p", true, 0, 0, 0);
  ASSERT_EQ(err, LormErr_OK);
  EXPECT_EQ(cached->project_id, 5u);
  EXPECT_EQ(cached->owner, 2u);

  c.desc.entries.back().project_id = 6;
  c.Apply();
  // From the cache: the old record, without a message.
  c.cluster.ClearRecords();
  EXPECT_EQ(dfs->CreateAndCacheDir(nullptr, 0, "/p", true, 0, 0, 0).second, cached);
  EXPECT_TRUE(c.cluster.Requests().empty());
  // Skipping the cache reads the changed tree, and the search below shows that the new record has
  // replaced the old one.
  auto [again, fresh] = dfs->CreateAndCacheDir(nullptr, 0, "/p", false, 0, 0, 0);
  ASSERT_EQ(again, LormErr_OK);
  EXPECT_EQ(fresh->project_id, 6u);
  EXPECT_EQ(dfs->SearchDirInfo("/p"), fresh);
  EXPECT_EQ(cached->project_id, 5u);
  EXPECT_EQ(dfs->Sizes().entries, 1u);
}

TEST_F(DFSTest, ParentsOfManyFilesAreLocatedAndReadOncePerDirectory) {
  constexpr int kDirs = 10;
  for (int d = 0; d < kDirs; ++d) c.Dir("/bulk" + std::to_string(d), d % 2 + 1);
  c.Apply();
  const EntryInfo root = Entry("/");
  auto dfs = Client();
  // Each of the ten directories is asked for 100 times: the first call locates and reads it, and
  // the other 99 must come from the cache.
  for (int file = 0; file < 1000; ++file) {
    const std::string dir = "/bulk" + std::to_string(file % kDirs);
    auto [err, info] = dfs->CreateAndCacheDir(&root, root.owner_id, dir, true, 0, 0, 0);
    ASSERT_EQ(err, LormErr_OK);
    ASSERT_EQ(info->entry, Entry(dir));
  }
  for (int d = 0; d < kDirs; ++d) {
    const std::string dir = "/bulk" + std::to_string(d);
    EXPECT_EQ(Locations(dir), 1u) << dir;
    EXPECT_EQ(c.names.Count(GetEntryInfoMsg::kType, dir), 1u) << dir;
  }
  EXPECT_EQ(MkDirs(), 0u);

  dfs->ClearCache();
  ASSERT_EQ(dfs->CreateAndCacheDir(&root, root.owner_id, "/bulk3", true, 0, 0, 0).first, LormErr_OK);
  // The records were not cleared, so this is the first lookup plus the one made after
  // ClearCache().
  EXPECT_EQ(Locations("/bulk3"), 2u);
  EXPECT_EQ(c.names.Count(GetEntryInfoMsg::kType, "/bulk3"), 2u);
}

TEST_F(DFSTest, LocationOfRootsNormalisedPathsAndFiles) {
  c.Dir("/a", 1);
  c.Dir("/a/b", 2);
  c.File("/a/b/f", 2);
  c.desc.entries.push_back({"/a/link", EntryInfo::kTypeSymlink, 1, false});
  c.Apply();
  auto dfs = Client();
  for (const char* root : {"/", ""}) {
    DFS::DirInfo out;
    ASSERT_EQ(dfs->Locate(root, out), LormErr_OK) << root;
    EXPECT_EQ(out.entry.entry_id, "pask");
    EXPECT_EQ(out.owner, 1u);
  }
  DFS::DirInfo out;
  // Repeated and trailing slashes are dropped, leaving /a/b.
  ASSERT_EQ(dfs->Locate("//a///b/", out), LormErr_OK);
  EXPECT_EQ(out.entry, Entry("/a/b"));
  EXPECT_EQ(out.owner, 2u);
  // Locate fills in entry and owner only: it reads no pattern and stores nothing in the cache.
  EXPECT_EQ(out.pattern, nullptr);
  EXPECT_EQ(dfs->Sizes().entries, 0u);

  struct Case {
    const char* path;
    LormErr want;
    bool is_file;
  };
  const Case cases[] = {
      {"/a/link", LormErr_OK, false}, {"/a/b/f", LormErr_OK, true},       {"/a/b", LormErr_OK, false},
      {"/a/none", LormErr_DontExist, true}, {"/a/b/f/x", LormErr_NotDir, true},
  };
  for (const Case& k : cases) {
    LogCapture log;
    // Starting from true makes both outcomes visible: the rows expecting false prove that the
    // value was written, and the failing rows that an error leaves it alone.
    bool is_file = true;
    EXPECT_EQ(dfs->IsFile(k.path, is_file), k.want) << k.path;
    EXPECT_EQ(is_file, k.is_file) << k.path;
    if (k.want != LormErr_OK) {
      EXPECT_FALSE(log.Find("WARN", std::string("Failed to locate fpath=") + k.path).empty()) << k.path;
      // Only codes other than DontExist are worth a warning of the location.
      EXPECT_EQ(log.Find("WARN", "Failed to find dir=").empty(), k.want == LormErr_DontExist) << k.path;
    }
  }
}

TEST(DFSKeyTest, ObjectKeysBelowALinkRoot) {
  struct Case {
    const char* path;
    const char* root;
    const char* key;
    bool outside;
  };
  // Inside the root, the key is what follows the root and its slash. The last row's expected key
  // fits a cut by length: "/data/link1" has 11 characters, and dropping 12 from "/other/link/abc"
  // leaves "abc". A path shorter than the root gives an empty key, and both outside rows are
  // logged.
  const Case cases[] = {
      {"/data/link1/a/b.txt", "/data/link1", "a/b.txt", false},
      {"/data/link1/x", "/data/link1", "x", false},
      {"/data/link1/", "/data/link1", "", false},
      {"/data/link1", "/data/link1", "", false},
      {"/data", "/data/link1", "", true},
      {"/other/link/abc", "/data/link1", "abc", true},
  };
  for (const Case& k : cases) {
    LogCapture log;
    EXPECT_EQ(DFS::GenS3KeyFromPath(k.path, k.root), k.key) << k.path;
    EXPECT_EQ(!log.Find("INFO", std::string("Unexpected condition ") + k.path).empty(), k.outside) << k.path;
  }
}

}  // namespace
