// The export job of a bucket link end to end in process: the stand-in plays
// the management, metadata and storage servers, its storage servers hold
// the files' chunk bytes and upload them as the parts of the multipart
// uploads the agent starts and completes at moto_server.
// BucketLinkOps::ExportLink runs the job.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ImportCluster.h"
#include "common/threading/ManyWriteManyReadQueue.h"
#include "common/threading/Mutex.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/s3link/LinkKvMsgs.h"
#include "net/sock/SocketTestSupport.h"
#include "s3/S3IO.h"
#include "s3/client/S3Client.h"
#include "s3link/ExportControl.h"
#include "s3link/ExportDbScaner.h"
#include "s3link/ExportFileDeleter.h"
#include "support/MotoServer.h"
#include "support/WaitUntil.h"

namespace export_link_test {
namespace {

using importtest::ImportCluster;
using importtest::kMiB;
using importtest::LinkTestBytes;
using s3link::BucketLinkState;

// Chunks are uploaded as parts, and S3 takes no part below 5 MiB except the last one, so a smaller
// chunk size would not work for files of several chunks.
constexpr uint64_t kChunk = 5 * kMiB;

class ExportLinkTest : public testing::Test {
 protected:
  // The bucket names the server is started with; each Use() in the tests passes one of them.
  static constexpr const char* kBuckets[] = {"exp-data",   "exp-scope", "exp-changed", "exp-big", "exp-purge",
                                             "exp-single", "exp-dirty", "exp-owner",   "exp-full"};

  // One server serves a whole suite. ExportPurgeTest inherits this function, so it starts a server
  // of its own. Within a suite the objects stay in their bucket from test to test, so a test must
  // not take for granted that its bucket is empty.
  static void SetUpTestSuite() {
    moto_ = std::make_unique<MotoServer>(std::vector<std::string>(std::begin(kBuckets), std::end(kBuckets)));
  }
  static void TearDownTestSuite() { moto_.reset(); }

  // A failed ASSERT in SetUp keeps the test body from running, so the tests need not check the
  // server again.
  void SetUp() override { ASSERT_TRUE(moto_->Ok()) << moto_->Error(); }

  // The job's cluster over bucket `name`, as both import and export bucket.
  void Use(const std::string& name) {
    // Each call builds a fresh cluster and drops the one before, which is how the table-driven
    // tests separate their cases. The objects in the bucket survive it.
    cluster_ = std::make_unique<ImportCluster>(std::vector<uint16_t>{1, 2, 3}, kChunk);
    bucket_ = name;
    cfg_ = cluster_->Bucket(moto_->Endpoint(), name, moto_->AccessKey(), moto_->SecretKey());
  }
  // A link exporting everything below the root with two putters.
  s3link::BucketLink ExportingLink(uint8_t scope = s3link::exporting::kScopeAll) const {
    // Returns a copy, so a test can still change the settings. It has to do so before it passes
    // the link to Apply.
    s3link::BucketLink link = cluster_->Link();
    link.export_cfg.bucket_id = importtest::kBucketId;
    link.export_cfg.scope = scope;
    link.export_cfg.threads = 2;
    link.export_cfg.strip_count = 2;
    return link;
  }

  // The hint of a single-file run over the file `name` below the root,
  // which leaves the link's state alone.
  static s3link::BucketLinkExportHint SingleFileHint(const std::string& name, bool skip_upload = true) {
    s3link::BucketLinkExportHint hint;
    hint.single_file = true;
    hint.skip_upload = skip_upload;
    hint.change_state = false;
    // The hint takes the full path, so "kept" becomes "/l1/kept".
    hint.file_path = std::string(importtest::kRoot) + "/" + name;
    return hint;
  }

  // A file `name` below the root with its data seeded at the storage
  // servers; the entry id.
  std::string AddFile(const std::string& name, const std::string& data, const std::string& etag = "ETAG_INVALID",
                      const std::string& key = "") {
    // An empty `key` means that the file lies on S3 under the key of its path. Any other text
    // places it under that key.
    const std::string id = cluster_->LinkFile(importtest::kRoot, name, data, kChunk, etag, key);
    // Only an EXPECT, as the function returns a value: after a failure the test goes on with an
    // empty id.
    EXPECT_FALSE(id.empty()) << name;
    return id;
  }

  // A client that goes straight to the server and not through the agent, so that checks see what
  // is really stored in the bucket.
  aws::S3Client Direct() const {
    aws::ClientConfiguration config;
    config.scheme = aws::Scheme::kHttp;
    config.endpoint_override = moto_->Endpoint();
    config.request_timeout_ms = 60000;
    return aws::S3Client({moto_->AccessKey(), moto_->SecretKey(), ""}, config, aws::PayloadSigning::kNever, false);
  }
  // The object's bytes, up to `capacity` of them.
  std::string Get(const std::string& key, size_t capacity = 32 * kMiB) const {
    aws::GetObjectRequest get;
    get.bucket = bucket_;
    get.key = key;
    // The response is written straight into this string, so it has its full size before the call
    // and is cut to the object's length afterwards. The largest object fetched here is 15 MiB and
    // one byte, which fits the default of 32 MiB.
    std::string data(capacity, '\0');
    get.sink = aws::ResponseSink::ToBuffer(data.data(), data.size());
    aws::GetObjectOutcome got = Direct().GetObject(get);
    EXPECT_TRUE(got.IsSuccess()) << key;
    // A failed request leaves an empty string, and content_length is capped because bytes beyond
    // the buffer were not stored.
    data.resize(got.IsSuccess() ? std::min<size_t>(got.GetResult().content_length, capacity) : 0);
    return data;
  }
  aws::HeadObjectResult Head(const std::string& key) const {
    aws::HeadObjectRequest head;
    head.bucket = bucket_;
    head.key = key;
    aws::HeadObjectOutcome got = Direct().HeadObject(head);
    EXPECT_TRUE(got.IsSuccess()) << key;
    // Returns a blank result after a failure, so the caller can go on to further checks.
    return got.IsSuccess() ? got.GetResult() : aws::HeadObjectResult{};
  }
  void Put(const std::string& key, const std::string& data) const {
    aws::PutObjectRequest put{bucket_, key, aws::RequestBody::FromString(data)};
    // The ASSERT leaves only this function; the calling test carries on with its failure recorded.
    ASSERT_TRUE(Direct().PutObject(put).IsSuccess()) << key;
  }
  // The upload chunk requests the storage servers got for an entry.
  size_t UploadRequestsFor(const std::string& entry_id) const {
    size_t count = 0;
    for (const auto& req : cluster_->Requests(s3link::BucketLinkChunkOpMsg::kType)) {
      const auto* msg = req->As<s3link::BucketLinkChunkOpMsg>();
      // Adds 1 for each request that is both for this entry and an export. Requests that only ask
      // whether a chunk has changed are not counted.
      count += msg->entry_id == entry_id && msg->op == s3link::BucketLinkChunkOpMsg::kExport;
    }
    return count;
  }
  s3link::LinkHistory LastRun() const {
    // The flag picks the kind of run, and false stands for exports. Without any run a blank record
    // is returned, so a check for a count of 0 also holds when nothing was recorded.
    std::vector<s3link::LinkHistory> runs = cluster_->ns.state.links().Runs(importtest::kLinkId, false);
    return runs.empty() ? s3link::LinkHistory{} : runs.back();
  }
  // Dereferences without a check: the link must have been applied and must still be in the table.
  // The test that removes it therefore calls this only in its other case.
  s3link::BucketLink Stored() const { return *cluster_->ns.state.links().Link(importtest::kLinkId); }

  // A directory below the root with the root's stripe pattern, added to
  // the description (before Apply).
  void AddDir(const std::string& rel) {
    cluster_->ns.Dir(std::string(importtest::kRoot) + "/" + rel, 1);
    // Dir() has just appended the new directory, so back() is that entry. It takes over the root's
    // pattern, which is found by path among the entries.
    for (const sim::SimEntryDesc& e : cluster_->ns.desc.entries) {
      if (e.path == importtest::kRoot) cluster_->ns.desc.entries.back().pattern = e.pattern;
    }
  }
  // A file at `rel` below the root (its directory made already), with its
  // data seeded; the entry id.
  std::string AddFileAt(const std::string& rel, const std::string& data) {
    // Splits at the last slash: "a/b" becomes the file "b" in "/l1/a", while "ab" has no slash and
    // goes into "/l1" itself.
    const size_t slash = rel.rfind('/');
    const std::string dir =
        std::string(importtest::kRoot) + (slash == std::string::npos ? "" : "/" + rel.substr(0, slash));
    const std::string id =
        cluster_->LinkFile(dir, slash == std::string::npos ? rel : rel.substr(slash + 1), data, kChunk);
    EXPECT_FALSE(id.empty()) << rel;
    return id;
  }
  // The chunk requests of operation `op` the storage servers got for an
  // entry.
  size_t ChunkRequestsFor(const std::string& entry_id, uint32_t op) const {
    size_t count = 0;
    for (const auto& req : cluster_->Requests(s3link::BucketLinkChunkOpMsg::kType)) {
      const auto* msg = req->As<s3link::BucketLinkChunkOpMsg>();
      count += msg->entry_id == entry_id && msg->op == op;
    }
    return count;
  }
  // Tells whether an S3 identity was written for the entry during this cluster's life. Tests take
  // this as the sign that a file was exported.
  bool Recorded(const std::string& entry_id) const {
    std::optional<sim::SimEntrySets> sets = cluster_->ns.state.links().EntrySets(entry_id);
    return sets && sets->s3_info;
  }

  static std::unique_ptr<MotoServer> moto_;
  std::unique_ptr<ImportCluster> cluster_;
  std::string bucket_;
  // The bucket's settings as the cluster returned them. A test copies them to give the agent an
  // altered version.
  S3BucketCfg cfg_;
};

std::unique_ptr<MotoServer> ExportLinkTest::moto_;

// Takes four sizes around the chunk limit through a whole run: 0 bytes, 1 byte, exactly one chunk,
// and three chunks plus a byte. They need 0, 1, 1 and 4 parts. The object's bytes, its metadata,
// the recorded identity and the counts of the run are then compared.
TEST_F(ExportLinkTest, EveryFileBecomesAnObjectWithItsOriginMarkAndItsS3IdentityRecorded) {
  Use("exp-data");
  s3link::BucketLink link = ExportingLink();
  cluster_->Apply(link);
  struct File {
    std::string name;
    uint64_t size;
    std::string etag;
    std::string entry_id;
    std::string data;
  };
  std::vector<File> files = {{"zero", 0, "e0", "", ""},
                             {"one", 1, "e1", "", ""},
                             {"chunk", kChunk, "e2", "", ""},
                             {"three-and-a-byte", 3 * kChunk + 1, "e3", "", ""}};
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].data = LinkTestBytes(files[i].size, static_cast<uint32_t>(i + 1));
    files[i].entry_id = AddFile(files[i].name, files[i].data, files[i].etag, files[i].name);
  }
  socktest::LogCapture log;

  ASSERT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_OK);

  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string stored = Get(f.name);
    EXPECT_EQ(stored.size(), f.data.size());
    EXPECT_TRUE(stored == f.data);
    const aws::HeadObjectResult head = Head(f.name);
    auto mark = head.metadata.find(s3link::BucketLinkOps::kOldEtagMeta);
    if (f.size == 0) {
      // A single put, without the origin mark and without any part.
      EXPECT_EQ(mark, head.metadata.end());
      EXPECT_EQ(UploadRequestsFor(f.entry_id), 0u);
    } else {
      ASSERT_NE(mark, head.metadata.end());
      // The origin mark is the ETag the file had before, directly followed by its entry id, with
      // nothing between them.
      EXPECT_EQ(mark->second, f.etag + f.entry_id);
      // Rounds up to whole chunks: for 15728641 bytes, (15728641 + 5242879) / 5242880 = 4.
      EXPECT_EQ(UploadRequestsFor(f.entry_id), (f.size + kChunk - 1) / kChunk);
    }
    std::optional<sim::SimEntrySets> sets = cluster_->ns.state.links().EntrySets(f.entry_id);
    ASSERT_TRUE(sets && sets->s3_info);
    EXPECT_EQ(sets->s3_info->layer, 2);
    // Same bucket, same key: the key stays, the ETag is the new object's.
    EXPECT_EQ(sets->s3_info->etag, head.etag.substr(1, head.etag.size() - 2));
    EXPECT_EQ(sets->s3_info->s3_key, "");
    EXPECT_EQ(sets->s3_info->path, std::string(importtest::kRoot) + "/" + f.name);
    // An empty file has no chunks that could be marked, hence the exception.
    EXPECT_TRUE(cluster_->chunks.MarkedUploaded(f.entry_id) || f.size == 0);
  }
  EXPECT_EQ(Stored().state, BucketLinkState::kExported);
  const s3link::LinkHistory run = LastRun();
  EXPECT_EQ(run.total, 4u);
  EXPECT_EQ(run.data_success, 4u);
  EXPECT_EQ(run.data_failed, 0u);
  // The first figure counts the files the walk has found, the second those that are finished. They
  // meet at the end of a full run; after a stop the second stays behind.
  EXPECT_EQ(link.export_progress_1, 4u);
  EXPECT_EQ(link.export_progress_2, 4u);
}

// The object in the bucket was replaced by somebody else, so its ETag differs from the recorded
// one. Under kCheckETag the file counts as failed and the foreign bytes stay; without the check
// they are overwritten. ExportLink returns OK both ways, so only the counts tell of the conflict.
TEST_F(ExportLinkTest, ARemotelyChangedObjectIsKeptUnderCheckETagAndOverwrittenOtherwise) {
  Use("exp-changed");
  struct Case {
    uint8_t etag_scope;
    bool overwritten;
  };
  for (const Case& k : {Case{s3link::exporting::kCheckETag, false}, Case{s3link::exporting::kDontCheckETag, true}}) {
    SCOPED_TRACE(static_cast<int>(k.etag_scope));
    Use("exp-changed");
    const std::string theirs = "somebody else's bytes";
    // Put straight into the bucket on each turn, which also removes what the former case left
    // under the same key.
    Put("f", theirs);
    s3link::BucketLink link = ExportingLink();
    link.export_cfg.etag_scope = k.etag_scope;
    cluster_->Apply(link);
    const std::string ours = LinkTestBytes(1000, 9);
    // The recorded ETag belongs to no object, so it cannot match the one the server gave to
    // `theirs`.
    AddFile("f", ours, "\"recorded-etag\"", "f");
    socktest::LogCapture log;
    ASSERT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_OK);
    EXPECT_TRUE(Get("f") == (k.overwritten ? ours : theirs));
    EXPECT_EQ(LastRun().data_failed, k.overwritten ? 0u : 1u);
    EXPECT_EQ(log.Log().find("because remote s3 file changed, old_s3_etag=") != std::string::npos, !k.overwritten);
  }
}

TEST_F(ExportLinkTest, AFileAboveTheLargestPartCountIsRefusedAndNothingUploaded) {
  Use("exp-big");
  s3link::BucketLink link = ExportingLink();
  cluster_->Apply(link);
  std::optional<EntryInfo> root = cluster_->ns.names.Entry(importtest::kRoot);
  ASSERT_TRUE(root);
  sim::SimNamespace::FileIdentity identity;
  identity.bucket_link_id = importtest::kLinkId;
  // S3 allows 10000 parts in one upload. At 5 MiB a part that is 52428800000 bytes, and a single
  // byte more would need part 10001.
  identity.size = static_cast<int64_t>(kChunk) * 10000 + 1;
  identity.etag = "ETAG_INVALID";
  EntryInfo made;
  // Creates only the entry with its size. No chunk bytes are seeded, as the file must be turned
  // down before any are read.
  ASSERT_EQ(cluster_->ns.names.MakeFile(1, root->entry_id, "huge", identity, made), LormErr_OK);
  socktest::LogCapture log;
  ASSERT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_OK);
  EXPECT_NE(log.Log().find("Cant put file="), std::string::npos);
  EXPECT_NE(log.Log().find("larger than thresold=" + std::to_string(kChunk * 10000)), std::string::npos);
  EXPECT_EQ(UploadRequestsFor(made.entry_id), 0u);
  EXPECT_EQ(LastRun().data_failed, 1u);
  // Asks directly, because Head() expects the object to exist.
  aws::HeadObjectRequest head;
  head.bucket = bucket_;
  head.key = "huge";
  EXPECT_FALSE(Direct().HeadObject(head).IsSuccess());
}

// Runs the same tree once for each scope. The tree has three files and a symlink. The symlink is
// never exported but counts in the total and as skipped, whereas a file outside the scope appears
// in neither count.
TEST_F(ExportLinkTest, TheScopeDecidesWhichFilesAreExportedAndSymlinksAreSkipped) {
  using namespace s3link::exporting;
  struct Case {
    const char* what;
    uint8_t scope;
    const char* prefix;
    // A pattern has to match the whole key: "a/b" selects that file, while "a/" matches nothing
    // although two keys begin with it.
    const char* pattern;
    std::vector<std::string> exported;
  };
  const std::vector<std::string> keys = {"a/b", "ab", "a/c"};
  const Case cases[] = {
      {"all", kScopeAll, "", "", {"a/b", "ab", "a/c"}},
      {"prefix", kScopePrefix, "a/", "", {"a/b", "a/c"}},
      {"pattern", kScopePattern, "", "a/b", {"a/b"}},
      {"pattern without a match", kScopePattern, "", "a/", {}},
      {"none", kScopeNone, "", "", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Use("exp-scope");
    AddDir("a");
    // Added to the description before Apply, as the directory above is. The files follow after
    // Apply, because AddFileAt works on the running cluster.
    cluster_->ns.desc.entries.push_back({std::string(importtest::kRoot) + "/link", EntryInfo::kTypeSymlink, 1});
    s3link::BucketLink link = ExportingLink(k.scope);
    link.export_cfg.prefix = k.prefix;
    link.export_cfg.pattern = k.pattern;
    // The suffix names the object, not the scope's key.
    link.export_cfg.name_rule = kNameSuffix;
    link.export_cfg.suffix = ".sfx";
    cluster_->Apply(link);
    std::map<std::string, std::string> ids;
    for (const std::string& key : keys) ids[key] = AddFileAt(key, LinkTestBytes(100, 3));
    ASSERT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_OK);
    for (const std::string& key : keys) {
      // Exports are told by the recorded identity. The bucket still holds the objects of earlier
      // cases, so an object found there proves nothing about this run.
      const bool want = std::find(k.exported.begin(), k.exported.end(), key) != k.exported.end();
      EXPECT_EQ(Recorded(ids[key]), want) << key;
      if (want) {
        // The object carries the suffix while scope and expectation use the plain key: "a/b" is
        // matched as "a/b" and stored as "a/b.sfx".
        EXPECT_TRUE(Get(key + ".sfx") == LinkTestBytes(100, 3)) << key;
      }
    }
    const s3link::LinkHistory run = LastRun();
    // The symlink is counted only if there is a walk, and kScopeNone does not walk. With the
    // prefix "a/" the total is 2 + 1 = 3, and "ab" is not part of it.
    const uint64_t walked = k.scope == kScopeNone ? 0 : 1;
    EXPECT_EQ(run.total, k.exported.size() + walked);
    EXPECT_EQ(run.skipped, walked);
    EXPECT_EQ(run.data_success, k.exported.size());
    EXPECT_EQ(Stored().state, BucketLinkState::kExported);
  }
}

// A file that cannot be sent is tried 21 times and then counted as failed. The job itself goes on
// and ends as exported, since one failed file does not fail the run.
TEST_F(ExportLinkTest, TransportFailuresAreRetriedTwentyOneTimesThenTheFileCountsAsFailed) {
  Use("exp-scope");
  s3link::BucketLink link = ExportingLink();
  // With a single putter the pauses of one file follow each other without those of another in
  // between.
  link.export_cfg.threads = 1;
  cluster_->Apply(link);
  AddFileAt("f", LinkTestBytes(10, 4));
  for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, LormErr_RpcSendFailed);
  socktest::LogCapture log;
  ASSERT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_OK);
  const std::string text = log.Log();
  for (int i = 0; i <= 20; ++i) {
    // The line break belongs to the search text; without it "retried=2" would also be found in
    // "retried=20".
    EXPECT_NE(text.find("f=/l1/f err=RpcSendFailed retried=" + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  EXPECT_EQ(text.find("retried=21"), std::string::npos);
  EXPECT_NE(text.find("Stop retry to export link="), std::string::npos);
  EXPECT_NE(text.find("Failed to export link="), std::string::npos);
  std::vector<int> expected;
  // The pauses grow by one second from 1 to 10 and stay there: 1, 2, ... 10, then ten more times
  // 10.
  for (int k = 1; k <= 20; ++k) expected.push_back(std::min(k, 10));
  const std::vector<int> pauses = cluster_->ns.clock.Pauses();
  // Other waits may be recorded before or after, so the expected pauses are searched for as one
  // unbroken stretch instead of being compared with the whole list.
  EXPECT_NE(std::search(pauses.begin(), pauses.end(), expected.begin(), expected.end()), pauses.end());
  EXPECT_EQ(LastRun().data_failed, 1u);
  EXPECT_EQ(LastRun().data_success, 0u);
  EXPECT_EQ(Stored().state, BucketLinkState::kExported);
}

// The path queue holds far fewer paths than the tree has files. The
// putters cannot reach the targets and their retries wait for the stop;
// the lister, its walk done, waits for room in the queue. A stop -- the
// link gone at the server, found by the state checker, or the
// application's -- ends the job.
TEST_F(ExportLinkTest, AStopWithAFullPathQueueEndsTheJob) {
  constexpr unsigned kSmallQueue = 20;
  constexpr uint64_t kFiles = 100;
  struct Case {
    const char* what;
    bool link_gone;
  };
  for (const Case& c : {Case{"link deleted", true}, Case{"application stop", false}}) {
    SCOPED_TRACE(c.what);
    Use("exp-full");
    // Has to be set before the run. With room for 20 paths and 100 files, the lister must wait as
    // soon as the putters stop taking paths.
    cluster_->job_queue_capacity = kSmallQueue;
    s3link::BucketLink link = ExportingLink();
    cluster_->Apply(link);
    char name[32];
    for (uint64_t i = 0; i < kFiles; ++i) {
      std::snprintf(name, sizeof(name), "f%03llu", static_cast<unsigned long long>(i));
      AddFile(name, "x");
    }
    // Every target fails, so each putter soon enters a retry pause and thereby calls the hook
    // below.
    for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, LormErr_RpcSendFailed);
    // Both putters pause on threads of their own, and call_once makes sure that one brings the
    // stop while the other waits for it. The flag sits behind a shared_ptr since a once_flag
    // cannot be copied, but a callable kept in a std::function must be.
    cluster_->ns.clock.on_pause = [this, &c, &link, once = std::make_shared<std::once_flag>()] {
      std::call_once(*once, [&] {
        // The stop comes once the walk has taken every file (bounded wait).
        (void)WaitUntil(
            [&] {
              // The walk raises the total from another thread, so it is read under the link's
              // lock.
              SharedLock lock(link.lock);
              return link.history.total >= kFiles;
            },
            std::chrono::milliseconds(20000));
        if (c.link_gone) {
          // Seeding an empty table removes the link at the server. The job is not told; its state
          // checker has to find out.
          cluster_->ns.state.links().Seed({});
        } else {
          // Sets only the application's flag. The server still has the link and can record the
          // failed state.
          cluster_->stopping = true;
        }
      });
      (void)WaitUntil([this] { return !cluster_->ops->KeepRunning() || cluster_->stopping.load(); },
                      std::chrono::milliseconds(20000));
    };
    // A job that hangs is the very thing this test looks for, so the call is given 60 seconds
    // instead of being waited for without end.
    const LormErr result =
        importtest::JobEndsWithin([&] { return cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true); },
                                  std::chrono::seconds(60));
    if (c.link_gone) {
      // The failure cannot be recorded at a server that lost the link.
      EXPECT_NE(result, LormErr_OK);
      EXPECT_FALSE(cluster_->ops->KeepRunning());
    } else {
      EXPECT_EQ(result, LormErr_Interrupted);
      EXPECT_EQ(Stored().state, BucketLinkState::kExportFailed);
    }
    // The walk took all 100 files although the queue holds 20, so it does not wait for the
    // putters. The second figure shows that the stop came before the files were done.
    EXPECT_EQ(link.export_progress_1, kFiles);
    EXPECT_LT(link.export_progress_2, kFiles);
  }
}

TEST_F(ExportLinkTest, ALookupTheStoreRefusesEndsTheJobFailed) {
  Use("exp-scope");
  // The agent's copy of the bucket carries a wrong secret: every lookup is
  // refused.
  S3BucketCfg wrong = cfg_;
  wrong.secret = "not-the-secret";
  (void)cluster_->s3_store.DeleteS3BucketCfg(importtest::kBucketId);
  // The bucket id now leads the agent to the wrong secret, while the server itself is unchanged.
  ASSERT_TRUE(cluster_->s3_store.AddS3BucketCfg(importtest::kBucketId, wrong));
  s3link::BucketLink link = ExportingLink();
  cluster_->Apply(link);
  const std::string id = AddFileAt("g", LinkTestBytes(10, 5));
  AddFileAt("h", LinkTestBytes(10, 6));
  socktest::LogCapture log;
  // A refused lookup fails the whole job, unlike a chunk that cannot be sent, which only counts
  // against its file. The HEAD request comes first, so nothing has been recorded for the file yet.
  EXPECT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_InternalError);
  EXPECT_NE(log.Log().find("Failed to HeadObject file="), std::string::npos);
  EXPECT_FALSE(Recorded(id));
  EXPECT_EQ(Stored().state, BucketLinkState::kExportFailed);
}

// Four files cover the choices of the dirty-only scope. One with local data and one stored under
// another key are exported without asking the targets. Of the two on S3 under their path key, the
// targets call one clean and one changed, and only the changed one is exported.
TEST_F(ExportLinkTest, DirtyOnlyAsksTheTargetsOnlyForFilesAlreadyOnS3UnderTheirPathKey) {
  using s3link::BucketLinkChunkOpMsg;
  Use("exp-dirty");
  // Its data lies on local storage only: dirty without asking.
  cluster_->ns.desc.entries.push_back({std::string(importtest::kRoot) + "/local", EntryInfo::kTypeRegular, 1});
  cluster_->ns.desc.entries.back().bucket_link_id = importtest::kLinkId;
  cluster_->ns.desc.entries.back().data_location = GetEntryInfoRespMsg::kLocal;
  for (const sim::SimEntryDesc& e : cluster_->ns.desc.entries) {
    // The entry was added by hand, so it needs the root's pattern copied in, as AddDir does for
    // directories.
    if (e.path == importtest::kRoot) cluster_->ns.desc.entries.back().pattern = e.pattern;
  }
  s3link::BucketLink link = ExportingLink(s3link::exporting::kScopeDirtyOnly);
  cluster_->Apply(link);
  const std::string local = cluster_->ns.names.Entry(std::string(importtest::kRoot) + "/local")->entry_id;
  // On S3 under its path key: the targets decide. Nothing written since the
  // upload (no chunk held) is clean; a written chunk is dirty.
  sim::SimNamespace::FileIdentity identity;
  identity.bucket_link_id = importtest::kLinkId;
  identity.size = 100;
  identity.etag = "ETAG_INVALID";
  EntryInfo made;
  // Makes the entry with a size of 100 but seeds no chunk. The targets then hold nothing for it,
  // which is what makes it clean; AddFile would have seeded the bytes and made it dirty.
  ASSERT_EQ(
      cluster_->ns.names.MakeFile(1, cluster_->ns.names.Entry(importtest::kRoot)->entry_id, "clean", identity, made),
      LormErr_OK);
  const std::string clean = made.entry_id;
  const std::string dirty = AddFile("dirty", LinkTestBytes(100, 7), "ETAG_INVALID", "");
  // On S3 under another key: it must go to its path key whatever the
  // targets hold.
  const std::string moved = AddFile("moved", LinkTestBytes(100, 8), "ETAG_INVALID", "elsewhere");

  ASSERT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_OK);

  struct Want {
    const char* what;
    std::string id;
    bool exported;
    bool probed;
  };
  for (const Want& w : {Want{"local", local, true, false}, Want{"clean", clean, false, true},
                        Want{"dirty", dirty, true, true}, Want{"moved", moved, true, false}}) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(Recorded(w.id), w.exported);
    // Compares only whether there was a check request, not how many, as the number depends on how
    // the file is spread over the targets.
    EXPECT_EQ(ChunkRequestsFor(w.id, BucketLinkChunkOpMsg::kCheckChanged) > 0, w.probed);
  }
  EXPECT_TRUE(Get("dirty") == LinkTestBytes(100, 7));
  EXPECT_TRUE(Get("moved") == LinkTestBytes(100, 8));
  const s3link::LinkHistory run = LastRun();
  EXPECT_EQ(run.total, 4u);
  // The clean file is the one skipped; it still counts in the total of 4, next to the 3 exported.
  EXPECT_EQ(run.skipped, 1u);
  EXPECT_EQ(run.data_success, 3u);
  EXPECT_EQ(run.data_failed, 0u);
}

// A link that names another agent as its worker is refused before anything happens: no call to the
// table, no chunk request, no change of state here or at the server.
TEST_F(ExportLinkTest, ALinkBoundToAnotherAgentIsLeftUntouched) {
  Use("exp-owner");
  s3link::BucketLink link = ExportingLink();
  link.working_agent = importtest::kAgentId + 1;
  cluster_->Apply(link);
  const std::string id = AddFile("f", LinkTestBytes(10, 1), "ETAG_INVALID", "f");
  // Taken after all preparation, so calls made while setting up do not count. An equal number
  // afterwards shows that the refusal sent nothing.
  const size_t calls = cluster_->ns.state.links().Calls().size();
  socktest::LogCapture log;

  EXPECT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_InternalError);

  EXPECT_NE(log.Log().find("Export failed as link is owned by agent=" + std::to_string(importtest::kAgentId + 1) +
                           " me=" + std::to_string(importtest::kAgentId)),
            std::string::npos);
  EXPECT_EQ(link.state, BucketLinkState::kNew);
  EXPECT_EQ(Stored().state, BucketLinkState::kNew);
  EXPECT_EQ(cluster_->ns.state.links().Calls().size(), calls);
  EXPECT_TRUE(cluster_->Requests(s3link::BucketLinkChunkOpMsg::kType).empty());
  EXPECT_FALSE(Recorded(id));
}

// A single-file run on a file that is on S3 already. Its chunks are marked as uploaded, its hot
// size becomes 0 and the local copy is dropped, whether or not the data is sent again. As the hint
// says not to change the state, the link keeps its state, its history and its progress.
TEST_F(ExportLinkTest, ASingleFileRunCleansTheFileAndRecordsItsLayerButLeavesTheLinkAlone) {
  for (const bool skip_upload : {true, false}) {
    SCOPED_TRACE(skip_upload);
    Use("exp-single");
    s3link::BucketLink link = ExportingLink();
    cluster_->Apply(link);
    const std::string data = LinkTestBytes(100, 2);
    // The bucket keeps objects from one turn to the next, so each turn has a key of its own.
    const std::string key = skip_upload ? "skipped" : "uploaded";
    const std::string id = AddFile(key, data, "ETAG_INVALID", "");
    const s3link::BucketLinkExportHint hint = SingleFileHint(key, skip_upload);

    ASSERT_EQ(cluster_->ops->ExportLink(link, hint, false), LormErr_OK);

    std::optional<sim::SimEntrySets> sets = cluster_->ns.state.links().EntrySets(id);
    ASSERT_TRUE(sets && sets->s3_info && sets->hot_size);
    EXPECT_EQ(*sets->hot_size, 0);
    EXPECT_EQ(sets->s3_info->layer, 2);
    // Without an upload there is no new object to describe, so key and ETag are recorded empty and
    // only the layer is set. After an upload both are filled in.
    if (skip_upload) {
      EXPECT_EQ(sets->s3_info->s3_key, "");
      EXPECT_EQ(sets->s3_info->etag, "");
      EXPECT_EQ(UploadRequestsFor(id), 0u);
    } else {
      EXPECT_TRUE(Get(key) == data);
      EXPECT_EQ(sets->s3_info->s3_key, key);
      EXPECT_FALSE(sets->s3_info->etag.empty());
    }
    // The file was on S3 already: its chunks need no upload, and the
    // clean local copy goes.
    EXPECT_TRUE(cluster_->chunks.MarkedUploaded(id));
    EXPECT_EQ(cluster_->ns.file_ops.Dropped(), std::vector<std::string>{hint.file_path});
    EXPECT_EQ(Stored().state, BucketLinkState::kNew);
    EXPECT_TRUE(cluster_->ns.state.links().Runs(importtest::kLinkId, false).empty());
    EXPECT_EQ(link.export_progress_2, 0u);
    // Both counts are unsigned, so a sum of 0 means that neither was raised.
    EXPECT_EQ(link.history.data_success + link.history.data_failed, 0u);
  }
}

// Setting the hot size must succeed before the local copy may go. When the owner refuses it, the
// file is tried 21 times and then given up: nothing is dropped, no chunk is marked and no identity
// is recorded. The run still returns OK, so the failure shows only in the log.
TEST_F(ExportLinkTest, ASingleFileRunWhoseOwnerRefusesTheHotSizeKeepsTheLocalCopy) {
  Use("exp-single");
  s3link::BucketLink link = ExportingLink();
  cluster_->Apply(link);
  const std::string id = AddFile("kept", LinkTestBytes(100, 3), "ETAG_INVALID", "");
  // Set without a count, so each try is refused.
  cluster_->ns.state.links().script().Set(SetFileHotSizeMsg::kType, sim::SimResultScript::kAnyOp,
                                          LormErr_PermissionDenied);
  const s3link::BucketLinkExportHint hint = SingleFileHint("kept");
  socktest::LogCapture log;

  ASSERT_EQ(cluster_->ops->ExportLink(link, hint, false), LormErr_OK);

  const std::string text = log.Log();
  EXPECT_NE(text.find("Delete failed f=/l1/kept link="), std::string::npos);
  for (int i = 0; i <= 20; ++i) {
    EXPECT_NE(text.find("err=PermissionDenied retried=" + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  EXPECT_EQ(text.find("retried=21"), std::string::npos);
  EXPECT_NE(text.find("Stop retry to delete f=/l1/kept link="), std::string::npos);
  EXPECT_NE(text.find("Failed to CleanOne fpath=/l1/kept err=PermissionDenied"), std::string::npos);
  // The first retry follows at once, then one more second each time up to
  // ten.
  std::vector<int> expected;
  for (int i = 0; i <= 20; ++i) expected.push_back(std::min(i, 10));
  // The whole list is compared: 21 pauses, one for each logged failure, from 0 up to 10 and then
  // ten more of 10. Nothing else in this run may pause.
  EXPECT_EQ(cluster_->ns.clock.Pauses(), expected);
  EXPECT_TRUE(cluster_->ns.file_ops.Dropped().empty());
  EXPECT_FALSE(cluster_->chunks.MarkedUploaded(id));
  EXPECT_FALSE(Recorded(id));
}

// Each run starts and stops its pool of dynamic workers once, and says so
// once.
TEST_F(ExportLinkTest, EachRunLogsTheStartAndStopOfItsWorkersOnce) {
  struct Case {
    const char* what;
    bool single_file;
  };
  const char* const lines[] = {"Start dynamic workers nr=2", "Stop dynamic workers nr=2",
                               "Stop the dynamic work after export"};
  for (const Case& c : {Case{"whole link", false}, Case{"single file", true}}) {
    SCOPED_TRACE(c.what);
    Use("exp-single");
    // Nothing is walked in a whole-link run and nothing uploaded in the
    // single-file one: the run is all start and stop.
    s3link::BucketLink link = ExportingLink(s3link::exporting::kScopeNone);
    cluster_->Apply(link);
    AddFile("one", LinkTestBytes(10, 7));
    const s3link::BucketLinkExportHint hint = c.single_file ? SingleFileHint("one") : s3link::BucketLinkExportHint{};
    socktest::LogCapture log;

    ASSERT_EQ(cluster_->ops->ExportLink(link, hint, true), LormErr_OK);

    const std::string text = log.Log();
    for (const char* line : lines) {
      size_t found = 0;
      // Moves on by one character after each hit, so every occurrence is counted. Finding the line
      // once would not show that it was not written twice.
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
      EXPECT_EQ(found, 1u) << line;
    }
  }
}

}  // namespace
}  // namespace export_link_test

namespace export_link_test {
namespace {

// A suite of its own that uses the helpers above. Through the inherited set-up it gets a separate
// server, so no object of the other suite is in its buckets.
class ExportPurgeTest : public ExportLinkTest {};

// After the export the purge unlinks what was exported and removes directories left empty, here
// "/l1/d" once "inner" is gone. The root is empty as well by then but must stay.
TEST_F(ExportPurgeTest, ExportedFilesAndTheirEmptiedDirectoriesGoButTheRootStays) {
  Use("exp-purge");
  std::vector<uint16_t> switched;
  // Makes metadata server 1 the primary of mirror group 9. Purge records are dropped and scanned
  // group by group, so the purge needs at least one.
  cluster_->ns.meta_mirror.SyncGroupsFromLists({9}, {1}, {1}, 0, {}, switched);
  s3link::BucketLink link = ExportingLink();
  link.purge = true;
  link.purge_timing = s3link::BucketLink::kPurgeAfterExport;
  cluster_->ns.Dir(std::string(importtest::kRoot) + "/d", 1);
  for (const sim::SimEntryDesc& e : cluster_->ns.desc.entries) {
    if (e.path == importtest::kRoot) cluster_->ns.desc.entries.back().pattern = e.pattern;
  }
  cluster_->Apply(link);
  const std::string top = AddFile("top", LinkTestBytes(10, 1));
  std::optional<EntryInfo> dir = cluster_->ns.names.Entry(std::string(importtest::kRoot) + "/d");
  ASSERT_TRUE(dir);
  sim::SimNamespace::FileIdentity identity;
  identity.bucket_link_id = importtest::kLinkId;
  identity.size = 20;
  identity.etag = "ETAG_INVALID";
  EntryInfo inner;
  ASSERT_EQ(cluster_->ns.names.MakeFile(1, dir->entry_id, "inner", identity, inner), LormErr_OK);
  // MakeFile creates the entry only; the bytes have to be placed at the targets for the upload to
  // find them.
  cluster_->chunks.SeedChunks(inner.entry_id, LinkTestBytes(20, 2), kChunk);
  // A record of an older run must not survive the new run's start.
  cluster_->ns.state.links().SetKvEntries({{"1:old:x", "/l1/top"}});

  ASSERT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_OK);

  EXPECT_TRUE(Get("top") == LinkTestBytes(10, 1));
  EXPECT_TRUE(Get("d/inner") == LinkTestBytes(20, 2));
  EXPECT_FALSE(cluster_->ns.names.Entry("/l1/top"));
  EXPECT_FALSE(cluster_->ns.names.Entry("/l1/d/inner"));
  EXPECT_FALSE(cluster_->ns.names.Entry("/l1/d"));
  EXPECT_TRUE(cluster_->ns.names.Entry(importtest::kRoot));
  // The run's records were dropped after the purge.
  EXPECT_TRUE(cluster_->ns.state.links().KvEntries().empty());
  std::vector<std::string> drops;
  for (const auto& req : cluster_->Requests(LinkKvMsg::kType)) {
    const auto* msg = req->As<LinkKvMsg>();
    if (msg->op == LinkKvMsg::kDeleteRange) drops.push_back(msg->prefix);
  }
  ASSERT_EQ(drops.size(), 2u);
  // The first drop, at the start, covers every record of link 1 whatever run left it. The second
  // comes after the purge and has a longer prefix, so it takes this run's records only.
  EXPECT_EQ(drops[0], "1:");
  EXPECT_EQ(drops[1].rfind("1:", 0), 0u);
  EXPECT_GT(drops[1].size(), 2u);
  EXPECT_EQ(LastRun().data_success, 2u);
  (void)top;
}

// Runs the deleter alone on one path, without an export. The tries for the file and for its
// directory share one counter, and each of the two steps logs its own stop when it gives up.
TEST_F(ExportPurgeTest, TheDeleterTriesTwentyOneUnlinksAndThenTheDirectoryStepOnce) {
  struct Case {
    const char* what;
    int unlink_failures;  // -1: every time
    bool rmdir_fails;
    std::vector<int> pauses;
    size_t stops;
    bool gone;
  };
  // 21 file tries, then one directory try, within the same count.
  std::vector<int> budget_and_dir;
  // Counts 0 to 20 belong to the unlink and 21 to the directory step, 22 pauses in all: 0, 1, 2,
  // 3, 4, then 5 each time. The limit is 5 here, not the 10 used when cleaning a single file.
  for (int c = 0; c <= 21; ++c) budget_and_dir.push_back(std::min(c, 5));
  const Case cases[] = {
      {"unlink and rmdir always fail", -1, true, budget_and_dir, 2, false},
      {"unlink fails twice", 2, false, {0, 1}, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Use("exp-purge");
    s3link::BucketLink link = ExportingLink();
    link.purge = true;
    cluster_->Apply(link);
    AddFile("f", LinkTestBytes(10, 1));
    // With -1 the unlink fails for good. With 2 the third try succeeds, which leaves the pauses
    // {0, 1}, no stop message and no file.
    cluster_->ns.names.results().Set(UnlinkFileMsg::kType, sim::SimResultScript::kAnyOp, LormErr_PermissionDenied,
                                     k.unlink_failures);
    if (k.rmdir_fails) {
      cluster_->ns.names.results().Set(RmDirMsg::kType, sim::SimResultScript::kAnyOp, LormErr_PermissionDenied);
    }
    ManyWriteManyReadQueue<std::string> queue(10);
    queue.RegisterProducer();
    queue.Add("/l1/f");
    // Signing off the only producer tells the deleter that no more paths will come, so it can end
    // and Join() can return.
    queue.UnregisterProducer();
    s3link::exporting::FileDeleter deleter(0, cluster_->ops.get(), &link, s3link::BucketLinkExportHint{}, &queue,
                                           cluster_->ops->dfs());
    socktest::LogCapture log;
    deleter.Start();
    deleter.Join();
    const std::string text = log.Log();
    EXPECT_EQ(cluster_->ns.clock.Pauses(), k.pauses);
    for (size_t c = 0; c < k.pauses.size(); ++c) {
      EXPECT_NE(text.find("Delete failed f=/l1/f link="), std::string::npos);
      EXPECT_NE(text.find("err=PermissionDenied retried=" + std::to_string(c) + "\n"), std::string::npos) << c;
    }
    // The next number must not be logged. The line break keeps "retried=2" from matching a longer
    // number.
    EXPECT_EQ(text.find("retried=" + std::to_string(k.pauses.size()) + "\n"), std::string::npos);
    size_t stops = 0;
    for (size_t at = text.find("Stop retry to delete f=/l1/f"); at != std::string::npos;
         at = text.find("Stop retry to delete f=/l1/f", at + 1)) {
      ++stops;
    }
    EXPECT_EQ(stops, k.stops);
    EXPECT_EQ(cluster_->ns.names.Entry("/l1/f").has_value(), !k.gone);
    EXPECT_TRUE(cluster_->ns.names.Entry(importtest::kRoot));
  }
}

// A stop during the export cancels the purge as well: not one unlink is sent, not even for the
// file that was exported.
TEST_F(ExportPurgeTest, AStoppedRunPurgesNothingAndEndsFailed) {
  Use("exp-purge");
  std::vector<uint16_t> switched;
  cluster_->ns.meta_mirror.SyncGroupsFromLists({9}, {1}, {1}, 0, {}, switched);
  s3link::BucketLink link = ExportingLink();
  link.purge = true;
  link.purge_timing = s3link::BucketLink::kPurgeAfterExport;
  // One putter means one file in hand when the stop comes, which makes the count of recorded files
  // exact.
  link.export_cfg.threads = 1;
  cluster_->Apply(link);
  AddFile("first", LinkTestBytes(10, 1));
  AddFile("second", LinkTestBytes(10, 2));
  // The first file's identity is refused once: the request layer pauses
  // before its retry, and there the run is stopped, as the state checker
  // or somebody's stop would.
  cluster_->ns.state.links().script().Set(SetFileS3InfoMsg::kType, sim::SimResultScript::kAnyOp, LormErr_TryAgain, 1);
  // Runs inside the pause of the request layer. The refusal was set for one request only, so the
  // retry after the pause succeeds and the file in hand can be finished.
  cluster_->ns.clock.on_pause = [this] { cluster_->ops->SetStopRunning(); };

  EXPECT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_Interrupted);

  EXPECT_EQ(Stored().state, BucketLinkState::kExportFailed);
  // The file in hand was finished and stays; the other was never taken.
  size_t recorded = 0;
  // Which file is taken first is not fixed here, so the recorded ones are added up over both
  // names.
  for (const char* name : {"first", "second"}) {
    std::optional<EntryInfo> entry = cluster_->ns.names.Entry(std::string(importtest::kRoot) + "/" + name);
    ASSERT_TRUE(entry) << name;
    recorded += Recorded(entry->entry_id);
  }
  EXPECT_EQ(recorded, 1u);
  EXPECT_EQ(cluster_->Requests(UnlinkFileMsg::kType).size(), 0u);
  EXPECT_TRUE(cluster_->ns.names.Entry(importtest::kRoot));
}

// The delete queue holds far fewer paths than the run left records. The
// deleters cannot unlink and their retries wait for the stop; the scanner
// waits for room in the queue. A stop of the job or of the application
// ends the purge and with it the job's join.
TEST_F(ExportPurgeTest, AStopWithAFullDeleteQueueEndsThePurge) {
  constexpr unsigned kSmallQueue = 20;
  constexpr size_t kRecords = 100;
  struct Case {
    const char* what;
    bool application;
  };
  for (const Case& c : {Case{"job stop", false}, Case{"application stop", true}}) {
    SCOPED_TRACE(c.what);
    Use("exp-purge");
    std::vector<uint16_t> switched;
    cluster_->ns.meta_mirror.SyncGroupsFromLists({9}, {1}, {1}, 0, {}, switched);
    // Nothing is walked, so the job soon reaches its purge, and the only records it finds there
    // are those written below.
    s3link::BucketLink link = ExportingLink(s3link::exporting::kScopeNone);
    link.purge = true;
    link.purge_timing = s3link::BucketLink::kPurgeAfterExport;
    link.history.start_time = "2026-01-02 03:04:05";
    cluster_->Apply(link);
    cluster_->ns.names.results().Set(UnlinkFileMsg::kType, sim::SimResultScript::kAnyOp, LormErr_PermissionDenied);
    // The first failed unlink leads to a pause, and that pause brings the stop. By then the
    // scanner has more paths than the queue can hold.
    cluster_->ns.clock.on_pause = [this, &c] {
      if (c.application) {
        cluster_->stopping = true;
      } else {
        cluster_->ops->SetStopRunning();
      }
    };
    // Builds the job directly instead of calling ExportLink, so that the test can act between
    // Start() and Join().
    s3link::exporting::Control job(cluster_->ops.get(), &link, s3link::BucketLinkExportHint{}, 2, kSmallQueue);
    job.Start();
    // The records of this run, written after the start's drop of the
    // link's old ones.
    std::map<std::string, std::string> records;
    char name[32];
    for (size_t i = 0; i < kRecords; ++i) {
      std::snprintf(name, sizeof(name), "%05zu", i);
      // A record's key is the link id, the start time of the run and a name, joined by colons. The
      // time must equal the one set in the link's history, or the scanner would not list the
      // record.
      records["1:2026-01-02 03:04:05:" + std::string(name)] = "/l1/" + std::string(name);
    }
    cluster_->ns.state.links().SetKvEntries(records);
    (void)importtest::JobEndsWithin(
        [&] {
          job.Join();
          return LormErr_OK;
        },
        std::chrono::seconds(60));
    // Few of the listed paths were ever tried.
    EXPECT_LT(cluster_->Requests(UnlinkFileMsg::kType).size(), kRecords);
    // At least the drop at the start and one listing were sent, so the purge did begin before it
    // was stopped.
    EXPECT_GE(cluster_->Requests(LinkKvMsg::kType).size(), 2u);
  }
}

// With two groups the start's drop, the listing and the final drop must each reach both metadata
// servers. If one were left out, its file would stay in place or its records would remain.
TEST_F(ExportPurgeTest, EveryMirrorGroupIsDroppedAtTheStartAndScannedByAScannerOfItsOwn) {
  Use("exp-purge");
  // Two metadata servers, each the primary of a group of its own; each
  // holds the purge record of the file it owns.
  const uint16_t second_port = cluster_->ns.AddMds(2);
  std::vector<uint16_t> switched;
  cluster_->ns.meta_mirror.SyncGroupsFromLists({9, 10}, {1, 2}, {1, 2}, 0, {}, switched);
  s3link::BucketLink link = ExportingLink();
  link.purge = true;
  link.purge_timing = s3link::BucketLink::kPurgeAfterExport;
  // The directory belongs to server 2, and so does the file made in it below. "a" lies in the
  // root, so each server has one file to purge.
  cluster_->ns.Dir(std::string(importtest::kRoot) + "/d", 2);
  for (const sim::SimEntryDesc& e : cluster_->ns.desc.entries) {
    if (e.path == importtest::kRoot) cluster_->ns.desc.entries.back().pattern = e.pattern;
  }
  cluster_->Apply(link);
  AddFile("a", LinkTestBytes(10, 1));
  std::optional<EntryInfo> dir = cluster_->ns.names.Entry(std::string(importtest::kRoot) + "/d");
  ASSERT_TRUE(dir);
  sim::SimNamespace::FileIdentity identity;
  identity.bucket_link_id = importtest::kLinkId;
  identity.size = 20;
  identity.etag = "ETAG_INVALID";
  EntryInfo inner;
  ASSERT_EQ(cluster_->ns.names.MakeFile(2, dir->entry_id, "b", identity, inner), LormErr_OK);
  cluster_->chunks.SeedChunks(inner.entry_id, LinkTestBytes(20, 2), kChunk);

  ASSERT_EQ(cluster_->ops->ExportLink(link, s3link::BucketLinkExportHint{}, true), LormErr_OK);

  EXPECT_FALSE(cluster_->ns.names.Entry("/l1/a"));
  EXPECT_FALSE(cluster_->ns.names.Entry("/l1/d/b"));
  EXPECT_FALSE(cluster_->ns.names.Entry("/l1/d"));
  EXPECT_TRUE(cluster_->ns.names.Entry(importtest::kRoot));
  EXPECT_EQ(LastRun().data_success, 2u);
  EXPECT_TRUE(cluster_->ns.state.links().KvEntries().empty());
  // Per server: the start's drop of every record of the link, one listing
  // of the run's records, the drop of the run's records.
  struct Seen {
    std::vector<std::string> drops;
    size_t lists = 0;
  };
  std::map<bool, Seen> seen;
  for (const auto& req : cluster_->Requests(LinkKvMsg::kType)) {
    const auto* msg = req->As<LinkKvMsg>();
    // The key is true for the second server and false for any other port, which here is the first
    // one.
    Seen& at = seen[req->local_port == second_port];
    if (msg->op == LinkKvMsg::kDeleteRange) at.drops.push_back(msg->prefix);
    at.lists += msg->op == LinkKvMsg::kList;
  }
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second group" : "first group");
    ASSERT_EQ(seen[second].drops.size(), 2u);
    EXPECT_EQ(seen[second].drops[0], "1:");
    EXPECT_GT(seen[second].drops[1].size(), 2u);
    // One record is far below a full page of 1000, so a single listing is enough for each server.
    EXPECT_EQ(seen[second].lists, 1u);
  }
}

// The check works on path components, not on leading text: "/l/root2/x" is not below "/l/root".
// Doubled and trailing slashes are accepted, but the root itself is not, nor a relative or empty
// path. A path with "." or ".." is refused even where it would end up below the root, as
// "/l/root/./x" would.
TEST(ExportPurgePathTest, OnlyPathsStrictlyBelowTheRootArePurged) {
  struct Case {
    const char* path;
    bool below;
  };
  const Case cases[] = {
      {"/l/root/x", true},          {"/l/root//a/b", true}, {"/l/root/a/", true}, {"/l/root", false},
      {"/l/root/", false},          {"/l/root2/x", false},  {"/l/x", false},      {"/l/root/../x", false},
      {"/l/root/a/../../x", false}, {"/l/root/./x", false}, {"l/root/x", false},  {"", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(s3link::exporting::IsStrictlyBelowRoot(k.path, "/l/root"), k.below) << k.path;
  }
}

// "/l1x/f" begins with the text "/l1" but lies outside the root. Both delete steps answer
// LormErr_DontExist and leave the file, so a stray record cannot remove anything elsewhere. The
// methods are called directly; the deleter is never started and its queue stays unused.
TEST_F(ExportPurgeTest, APathOutsideTheRootIsNotUnlinked) {
  Use("exp-purge");
  cluster_->ns.Dir("/l1x", 1);
  cluster_->ns.File("/l1x/f", 1);
  s3link::BucketLink link = ExportingLink();
  link.purge = true;
  cluster_->Apply(link);
  ManyWriteManyReadQueue<std::string> queue(10);
  s3link::exporting::FileDeleter deleter(0, cluster_->ops.get(), &link, s3link::BucketLinkExportHint{}, &queue,
                                         cluster_->ops->dfs());
  socktest::LogCapture log;
  EXPECT_EQ(deleter.DeleteFile("/l1x/f"), LormErr_DontExist);
  EXPECT_EQ(deleter.DeleteDir("/l1x/f"), LormErr_DontExist);
  EXPECT_TRUE(cluster_->ns.names.Entry("/l1x/f"));
  EXPECT_NE(log.Log().find("Unexpected dir=/l1x/f"), std::string::npos);
}

}  // namespace
}  // namespace export_link_test

namespace export_link_test {
namespace {

// A page holds 1000 records. 999 are a short page and end the scan; 1000 are a full one, so a
// second request is needed although it finds nothing more; 1001 need it for the last record.
TEST_F(ExportPurgeTest, AFullPageOfRecordsBringsASecondListFromItsLastKey) {
  Use("exp-purge");
  s3link::BucketLink link = ExportingLink();
  link.purge = true;
  link.history.start_time = "2026-01-02 03:04:05";
  cluster_->Apply(link);
  struct Case {
    size_t records;
    size_t lists;
  };
  for (const Case& k : {Case{999, 1}, Case{1000, 2}, Case{1001, 2}}) {
    SCOPED_TRACE(k.records);
    std::map<std::string, std::string> records;
    char name[32];
    for (size_t i = 0; i < k.records; ++i) {
      // Five digits with leading zeros make the order of the keys as text the same as the order of
      // the numbers.
      std::snprintf(name, sizeof(name), "%05zu", i);
      records["1:2026-01-02 03:04:05:" + std::string(name)] = "/l1/" + std::string(name);
    }
    // Another run's record is not listed.
    records["1:2025-01-01 00:00:00:x"] = "/l1/old";
    cluster_->ns.state.links().SetKvEntries(records);
    // Requests add up over the cases, so only those from this index on belong to the scan.
    const size_t before = cluster_->Requests(LinkKvMsg::kType).size();
    // Nobody takes paths out during the scan, so the queue must hold all of them; with 2000 places
    // the scanner does not wait at 1001.
    ManyWriteManyReadQueue<std::string> queue(2000);
    s3link::exporting::DbScaner scanner(cluster_->ops.get(), &link, &queue, 9);
    std::vector<uint16_t> switched;
    // Group 9, the one given to the scanner, must have its primary before Start().
    cluster_->ns.meta_mirror.SyncGroupsFromLists({9}, {1}, {1}, 0, {}, switched);
    scanner.Start();
    scanner.Join();
    EXPECT_EQ(queue.Size(), k.records);
    std::vector<const LinkKvMsg*> lists;
    // Kept in a variable of its own, because `lists` holds plain pointers into these requests.
    const auto requests = cluster_->Requests(LinkKvMsg::kType);
    for (size_t i = before; i < requests.size(); ++i) lists.push_back(requests[i]->As<LinkKvMsg>());
    ASSERT_EQ(lists.size(), k.lists);
    EXPECT_EQ(lists[0]->key, "");
    EXPECT_EQ(lists[0]->size, 1000u);
    EXPECT_EQ(lists[0]->prefix, "1:2026-01-02 03:04:05:");
    if (k.lists == 2) {
      // The second request continues from the last key received. Numbering starts at 0, so the
      // 1000th record ends in 00999.
      EXPECT_EQ(lists[1]->key, "1:2026-01-02 03:04:05:00999");
    }
  }
}

}  // namespace
}  // namespace export_link_test
