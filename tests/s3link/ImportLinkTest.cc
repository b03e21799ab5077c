// The import job of a bucket link end to end in process: moto_server holds
// the bucket, the stand-in plays the management, metadata and storage
// servers (its storage servers fetch the chunk bytes from moto_server), and
// BucketLinkOps::ImportLink runs the job. Run with TZ=UTC as the run
// records are written in local time.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ImportCluster.h"
#include "cluster-sim/SimResultScript.h"
#include "common/threading/ManyWriteManyReadQueue.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/rpc/RPC.h"
#include "net/sock/SocketTestSupport.h"
#include "s3/S3IO.h"
#include "s3/client/S3Client.h"
#include "s3link/ImportFileCreator.h"
#include "support/MotoServer.h"
#include "support/WaitUntil.h"

namespace import_link_test {
namespace {

using importtest::ImportCluster;
using importtest::kMiB;
using importtest::LinkTestBytes;
using s3link::BucketLinkOp;
using s3link::BucketLinkState;

constexpr int kBusyErrno = 16;
constexpr uint8_t kScopeAll = 1;
constexpr uint8_t kScopeNone = 4;
constexpr uint8_t kLoadMeta = 1;
constexpr uint8_t kLoadMetaData = 2;
const BucketLinkOp kStateOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kState};
const BucketLinkOp kProgressOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kImportProgress};

class ImportLinkTest : public testing::Test {
 protected:
  static constexpr const char* kBuckets[] = {"imp-data", "imp-scope", "imp-keys", "imp-stop", "imp-quota",
                                             "imp-gone", "imp-space", "imp-hot",  "imp-full"};

  static void SetUpTestSuite() {
    moto_ = std::make_unique<MotoServer>(std::vector<std::string>(std::begin(kBuckets), std::end(kBuckets)));
  }
  static void TearDownTestSuite() { moto_.reset(); }

  void SetUp() override { ASSERT_TRUE(moto_->Ok()) << moto_->Error(); }

  // The job's cluster over bucket `name`.
  void Use(const std::string& name, uint64_t project_id = 0) {
    cluster_ = std::make_unique<ImportCluster>(std::vector<uint16_t>{1, 2, 3}, 5 * kMiB, project_id);
    bucket_ = name;
    cfg_ = cluster_->Bucket(moto_->Endpoint(), name, moto_->AccessKey(), moto_->SecretKey());
  }

  aws::S3Client Direct() const {
    aws::ClientConfiguration config;
    config.scheme = aws::Scheme::kHttp;
    config.endpoint_override = moto_->Endpoint();
    config.request_timeout_ms = 60000;
    return aws::S3Client({moto_->AccessKey(), moto_->SecretKey(), ""}, config, aws::PayloadSigning::kNever, false);
  }
  void Put(const std::string& key, const std::string& data) const {
    aws::PutObjectRequest put{bucket_, key, aws::RequestBody::FromString(data)};
    ASSERT_TRUE(Direct().PutObject(put).IsSuccess()) << key;
  }

  s3link::BucketLink Stored() const { return *cluster_->ns.state.links().Link(importtest::kLinkId); }
  s3link::LinkHistory LastRun() const {
    std::vector<s3link::LinkHistory> runs = cluster_->ns.state.links().Runs(importtest::kLinkId, true);
    return runs.empty() ? s3link::LinkHistory{} : runs.back();
  }
  std::vector<const s3link::BucketLinkOpMsg*> Sent(BucketLinkOp op) {
    requests_ = cluster_->Requests(s3link::BucketLinkOpMsg::kType);
    std::vector<const s3link::BucketLinkOpMsg*> out;
    for (const auto& req : requests_) {
      const auto* msg = req->As<s3link::BucketLinkOpMsg>();
      if (msg && msg->op.Code() == op.Code()) out.push_back(msg);
    }
    return out;
  }
  size_t ChunkRequestsFor(const std::string& entry_id) {
    size_t count = 0;
    for (const auto& req : cluster_->Requests(s3link::BucketLinkChunkOpMsg::kType)) {
      count += req->As<s3link::BucketLinkChunkOpMsg>()->entry_id == entry_id;
    }
    return count;
  }
  // Keeps every pause of the job's retries open until the job or the
  // application was told to stop (at most 20 s), so that the job runs long enough for its reporter
  // and checker; `first` runs in the first pause.
  void HoldPausesUntilStopped(std::function<void()> first = {}) {
    cluster_->ns.clock.on_pause = [this, first, once = std::make_shared<std::once_flag>()] {
      if (first) std::call_once(*once, first);
      (void)WaitUntil([this] { return !cluster_->ops->KeepRunning() || cluster_->stopping.load(); },
                      std::chrono::milliseconds(20000));
    };
  }

  static std::unique_ptr<MotoServer> moto_;
  std::unique_ptr<ImportCluster> cluster_;
  std::string bucket_;
  S3BucketCfg cfg_;
  std::vector<sim::SimRequestPtr> requests_;
};

std::unique_ptr<MotoServer> ImportLinkTest::moto_;

TEST_F(ImportLinkTest, MetaAndDataImportLeavesEveryObjectInItsChunks) {
  Use("imp-data");
  const uint64_t c = 5 * kMiB;
  std::vector<uint64_t> sizes = {0, 1, 4096, c - 1, c, c + 1, 2 * c, 3 * c};
  while (sizes.size() < 20) sizes.push_back(100 + 37 * sizes.size());
  std::vector<std::pair<std::string, std::string>> objects;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string key = (i % 3 == 0 ? "top" : i % 3 == 1 ? "d1/o" : "d1/d2/o") + std::to_string(i);
    objects.emplace_back(key, LinkTestBytes(sizes[i], static_cast<uint32_t>(i)));
    Put(key, objects.back().second);
  }
  s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMetaData);
  cluster_->Apply(link);
  socktest::LogCapture log;

  ASSERT_EQ(cluster_->ops->ImportLink(link, false), LormErr_OK);

  // The storage servers keep the times of every chunk they fetched, for the
  // benchmark: asked, then fetched, each GET's first byte before its end.
  size_t fetched = 0;
  for (uint64_t size : sizes) fetched += (size + c - 1) / c;
  const std::vector<sim::SimFetchRecord> fetches = cluster_->chunks.FetchRecords();
  EXPECT_EQ(fetches.size(), fetched);
  for (const sim::SimFetchRecord& fetch : fetches) {
    EXPECT_LE(fetch.asked, fetch.started);
    EXPECT_LE(fetch.started, fetch.ended);
    EXPECT_GT(fetch.first_byte_us, 0);
    EXPECT_LE(fetch.first_byte_us, fetch.total_us);
  }

  for (size_t i = 0; i < objects.size(); ++i) {
    const auto& [key, data] = objects[i];
    SCOPED_TRACE(key);
    std::optional<EntryInfo> stub = cluster_->Stub(key);
    ASSERT_TRUE(stub);
    const std::string stored = cluster_->chunks.Assembled(stub->entry_id);
    EXPECT_EQ(stored.size(), data.size());
    EXPECT_TRUE(stored == data);
    // One batch covers every file here; a file sends one request per chunk
    // and an empty one none.
    EXPECT_EQ(ChunkRequestsFor(stub->entry_id), (sizes[i] + c - 1) / c);
  }
  EXPECT_EQ(Stored().state, BucketLinkState::kImported);
  auto states = Sent(kStateOp);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()->link.state, BucketLinkState::kImported);
  EXPECT_FALSE(Sent(kProgressOp).empty());
  const s3link::LinkHistory run = LastRun();
  EXPECT_EQ(run.total, 20u);
  EXPECT_EQ(run.meta_success, 20u);
  EXPECT_EQ(run.meta_failed, 0u);
  EXPECT_EQ(run.data_success, 20u);
  EXPECT_EQ(run.data_failed, 0u);
  EXPECT_EQ(link.import_progress_1, 20u);
  EXPECT_EQ(link.import_progress_2, 20u);
  EXPECT_EQ(link.import_progress_3, 20u);
  EXPECT_NE(log.Log().find("Import finished elapsed_time_ms="), std::string::npos);
}

TEST_F(ImportLinkTest, ScopeNoneListsNothingAndEndsImported) {
  Use("imp-scope");
  Put("s/one", "1");
  s3link::BucketLink link = cluster_->Link(kScopeNone, kLoadMeta);
  cluster_->Apply(link);
  ASSERT_EQ(cluster_->ops->ImportLink(link, false), LormErr_OK);
  EXPECT_EQ(Stored().state, BucketLinkState::kImported);
  EXPECT_FALSE(cluster_->Stub("s/one"));
  EXPECT_EQ(LastRun().total, 0u);
}

TEST_F(ImportLinkTest, APatternImportsTheOneObjectItNames) {
  Use("imp-scope");
  Put("pat/one", "12345");
  Put("pat/two", "6789");
  for (const std::string key : {"pat/one", "pat/missing"}) {
    SCOPED_TRACE(key);
    s3link::BucketLink link = cluster_->Link(2, kLoadMeta);
    link.import_cfg.pattern = key;
    cluster_->Apply(link);
    ASSERT_EQ(cluster_->ops->ImportLink(link, false), LormErr_OK);
    const bool exists = key == "pat/one";
    EXPECT_EQ(static_cast<bool>(cluster_->Stub(key)), exists);
    EXPECT_FALSE(cluster_->Stub("pat/two"));
    // The progress total is the one object asked for; the run counts what
    // was found.
    EXPECT_EQ(link.import_progress_1, 1u);
    EXPECT_EQ(LastRun().total, exists ? 1u : 0u);
    EXPECT_EQ(LastRun().meta_success, exists ? 1u : 0u);
    EXPECT_EQ(LastRun().meta_failed, 0u);
    EXPECT_EQ(Stored().state, BucketLinkState::kImported);
  }
}

TEST_F(ImportLinkTest, KeysThatWouldLeaveTheRootAreNotCreatedAndAnUnchangedBucketIsFiltered) {
  Use("imp-keys");
  for (const char* key : {"a/", "../x", "a/./b", "a//c", "ok/x"}) Put(key, "data");
  s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMeta);
  cluster_->Apply(link);
  ASSERT_EQ(cluster_->ops->ImportLink(link, false), LormErr_OK);
  EXPECT_TRUE(cluster_->Stub("ok/x"));
  EXPECT_FALSE(cluster_->ns.names.Entry("/x"));
  EXPECT_FALSE(cluster_->ns.names.Entry("/l1/a"));
  EXPECT_EQ(LastRun().total, 1u);
  EXPECT_EQ(LastRun().meta_success, 1u);

  // Again: the object written within the last minute is taken again and
  // found existing.
  ASSERT_EQ(cluster_->ops->ImportLink(link, false), LormErr_OK);
  EXPECT_EQ(LastRun().total, 1u);
  EXPECT_EQ(LastRun().skipped, 1u);
  EXPECT_EQ(LastRun().meta_success, 0u);

  // A filter time past every object lets none through.
  link.import_filter_time = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count()) +
                            3600000;
  ASSERT_EQ(cluster_->ops->ImportLink(link, false), LormErr_OK);
  EXPECT_EQ(LastRun().total, 0u);
  EXPECT_EQ(link.import_progress_1, 0u);
}

TEST_F(ImportLinkTest, AnInUseProgressAnswerEndsTheJobInterrupted) {
  Use("imp-stop");
  Put("p/one", "payload");
  s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMetaData);
  cluster_->Apply(link);
  // The preload keeps failing to reach its targets, and its retries wait
  // for the stop: the job is still running at its first report.
  for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, LormErr_RpcSendFailed);
  cluster_->ns.state.links().ScriptLinkOp(kProgressOp, kBusyErrno);
  HoldPausesUntilStopped();
  EXPECT_EQ(cluster_->ops->ImportLink(link, false), LormErr_Interrupted);
  EXPECT_EQ(Stored().state, BucketLinkState::kImportFailed);
  EXPECT_EQ(Sent(kProgressOp).size(), 1u);
}

TEST_F(ImportLinkTest, ALinkRemovedAtTheServerEndsTheJob) {
  Use("imp-stop");
  Put("r/one", "payload");
  s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMetaData);
  cluster_->Apply(link);
  for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, LormErr_RpcSendFailed);
  HoldPausesUntilStopped([this] { cluster_->ns.state.links().Seed({}); });
  // The failure cannot be recorded at a server that lost the link.
  EXPECT_NE(cluster_->ops->ImportLink(link, false), LormErr_OK);
  EXPECT_FALSE(cluster_->ops->KeepRunning());
}

// The queues hold far fewer items than the bucket has objects. The
// preloaders cannot reach their targets and wait for the stop; meanwhile
// the creators fill the path queue and wait for room in it, and the lister
// fills the object queue and waits too. A stop -- the link gone at the
// server, found by the state checker, or the application's -- ends the job.
TEST_F(ImportLinkTest, AStopWithBothQueuesFullEndsTheJob) {
  constexpr unsigned kSmallQueue = 20;
  constexpr int kObjects = 100;
  Use("imp-full");
  char key[32];
  for (int i = 0; i < kObjects; ++i) {
    std::snprintf(key, sizeof(key), "full/o%03d", i);
    Put(key, "x");
  }
  struct Case {
    const char* what;
    bool link_gone;
  };
  for (const Case& c : {Case{"link deleted", true}, Case{"application stop", false}}) {
    SCOPED_TRACE(c.what);
    Use("imp-full");
    cluster_->job_queue_capacity = kSmallQueue;
    s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMetaData);
    cluster_->Apply(link);
    for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, LormErr_RpcSendFailed);
    HoldPausesUntilStopped([this, &c, &key] {
      // The stop comes once the path queue is full (bounded wait).
      (void)WaitUntil(
          [&] {
            int stubs = 0;
            for (int i = 0; i < kObjects; ++i) {
              std::snprintf(key, sizeof(key), "full/o%03d", i);
              stubs += static_cast<bool>(cluster_->Stub(key));
            }
            return stubs > static_cast<int>(kSmallQueue) + 1;
          },
          std::chrono::milliseconds(20000));
      if (c.link_gone) {
        cluster_->ns.state.links().Seed({});
      } else {
        cluster_->stopping = true;
      }
    });
    const LormErr result =
        importtest::JobEndsWithin([&] { return cluster_->ops->ImportLink(link, false); }, std::chrono::seconds(60));
    if (c.link_gone) {
      // The failure cannot be recorded at a server that lost the link.
      EXPECT_NE(result, LormErr_OK);
      EXPECT_FALSE(cluster_->ops->KeepRunning());
    } else {
      EXPECT_EQ(result, LormErr_Abort);
      EXPECT_EQ(Stored().state, BucketLinkState::kImportFailed);
    }
    // The lister was held by the full object queue: it never queued the
    // whole bucket.
    EXPECT_LT(link.history.total, static_cast<uint64_t>(kObjects));
    EXPECT_GT(link.history.total, 2 * kSmallQueue);
  }
}

TEST_F(ImportLinkTest, AProjectOverItsInodeQuotaStopsTheCreators) {
  Use("imp-quota", 5);
  for (int i = 0; i < 3; ++i) Put("q/o" + std::to_string(i), "x");
  cluster_->over_inode_quota = 5;
  s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMeta);
  cluster_->Apply(link);
  socktest::LogCapture log;
  EXPECT_EQ(cluster_->ops->ImportLink(link, false), LormErr_QuotaExceeded);
  EXPECT_NE(log.Log().find("Stop creating file, because project quota inode limit reached"), std::string::npos);
  EXPECT_EQ(Stored().state, BucketLinkState::kImported);
  EXPECT_EQ(LastRun().meta_success, 0u);
  EXPECT_FALSE(cluster_->Stub("q/o0"));
}

TEST_F(ImportLinkTest, AnObjectGoneAfterListingCountsAsFailed) {
  Use("imp-gone");
  s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMeta);
  cluster_->Apply(link);
  std::shared_ptr<tiering::S3IO> io = tiering::CreateS3IO(S3LibraryType::kAws, &cluster_->pool);
  io->bucket_cfg = cfg_;
  ManyWriteManyReadQueue<tiering::ObjectMeta> objects(10);
  ManyWriteManyReadQueue<std::string> paths(10);
  s3link::importing::FileCreator creator(0, cluster_->ops.get(), io, cluster_->ops->dfs(), &link, &objects, &paths);
  tiering::ObjectMeta gone;
  gone.key = "never/there";
  const LormErr r = creator.CreateOne(gone);
  creator.FileCreateRecord(r);
  EXPECT_EQ(r, LormErr_InvalidArgument);
  EXPECT_EQ(link.history.meta_failed, 1u);
  EXPECT_EQ(link.import_progress_2, 0u);
  EXPECT_FALSE(cluster_->Stub("never/there"));
}

TEST_F(ImportLinkTest, AListingTheStoreRefusesEndsTheJobFailed) {
  Use("imp-gone");
  cfg_.bucket_name = "no-such-bucket";
  (void)cluster_->s3_store.DeleteS3BucketCfg(importtest::kBucketId);
  ASSERT_TRUE(cluster_->s3_store.AddS3BucketCfg(importtest::kBucketId, cfg_));
  s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMeta);
  cluster_->Apply(link);
  EXPECT_EQ(cluster_->ops->ImportLink(link, false), LormErr_DontExist);
  EXPECT_EQ(Stored().state, BucketLinkState::kImportFailed);
}

TEST_F(ImportLinkTest, ASpaceQuotaAtTheTargetsStopsThePreloadersButNotTheCreators) {
  Use("imp-space");
  for (int i = 0; i < 4; ++i) Put("s/o" + std::to_string(i), "data" + std::to_string(i));
  s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMetaData);
  // One preloader, so that no other is busy when the stop comes.
  link.import_cfg.threads = 1;
  cluster_->Apply(link);
  for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, LormErr_QuotaExceeded);
  socktest::LogCapture log;

  EXPECT_EQ(cluster_->ops->ImportLink(link, false), LormErr_QuotaExceeded);

  EXPECT_NE(log.Log().find("Stop preload as project quota space limit reached err="), std::string::npos);
  EXPECT_EQ(Stored().state, BucketLinkState::kImported);
  // The stop ends the queue for what comes after it; paths already queued
  // are still handed out, so how many files are asked for depends on how
  // far the creators got. None is asked for twice: a refusal is no retry.
  std::set<std::string> asked;
  for (const auto& req : cluster_->Requests(s3link::BucketLinkChunkOpMsg::kType))
    EXPECT_TRUE(asked.insert(req->As<s3link::BucketLinkChunkOpMsg>()->entry_id).second);
  EXPECT_GE(asked.size(), 1u);
  const s3link::LinkHistory run = LastRun();
  EXPECT_EQ(run.total, 4u);
  EXPECT_EQ(run.meta_success, 4u);
  EXPECT_EQ(run.data_success, 0u);
  // The files never preloaded count as failed with the one refused.
  EXPECT_EQ(run.data_failed, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(cluster_->Stub("s/o" + std::to_string(i))) << i;
}

TEST_F(ImportLinkTest, AHotSizeTheOwnerRefusesCountsTheFileDataAsFailed) {
  struct Case {
    const char* what;
    LormErr answer;
    // How often the owner answers it, and so how often the agent asks.
    int times;
  };
  const Case cases[] = {
      {"refused at once", LormErr_InternalError, 1},
      {"busy at every retry", LormErr_TryAgain, RPC<SetFileHotSizeRespMsg>::kDefaultTriesLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use("imp-hot");
    const std::vector<std::pair<std::string, std::string>> objects = {{"h/one", "first body"},
                                                                      {"h/two", "second body"}};
    for (const auto& [key, data] : objects) Put(key, data);
    s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMetaData);
    link.import_cfg.threads = 1;
    cluster_->Apply(link);
    cluster_->ns.state.links().script().Set(SetFileHotSizeMsg::kType, sim::SimResultScript::kAnyOp, c.answer, c.times);
    socktest::LogCapture log;

    // One file's failure does not fail the job.
    ASSERT_EQ(cluster_->ops->ImportLink(link, false), LormErr_OK);

    EXPECT_NE(log.Log().find("Failed to set hotsize link="), std::string::npos);
    EXPECT_EQ(cluster_->Requests(SetFileHotSizeMsg::kType).size(), static_cast<size_t>(c.times) + 1);
    EXPECT_EQ(Stored().state, BucketLinkState::kImported);
    const s3link::LinkHistory run = LastRun();
    EXPECT_EQ(run.meta_success, 2u);
    EXPECT_EQ(run.data_success, 1u);
    EXPECT_EQ(run.data_failed, 1u);
    EXPECT_EQ(link.import_progress_3, 2u);
    // The bytes came before the hot size: only the clearing failed.
    for (const auto& [key, data] : objects) {
      std::optional<EntryInfo> stub = cluster_->Stub(key);
      ASSERT_TRUE(stub) << key;
      EXPECT_EQ(cluster_->chunks.Assembled(stub->entry_id), data) << key;
    }
  }
}

}  // namespace
}  // namespace import_link_test
