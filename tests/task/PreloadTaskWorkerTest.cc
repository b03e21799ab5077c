// task::PreloadTaskWorker in process: moto_server holds the objects, the
// stand-in plays the master (task, link and tiering tables), a metadata
// server and the storage servers, which fetch the chunk bytes from
// moto_server. The stubs are made as a metadata-only import of the link
// makes them, so the preload finds every file on S3 with no data on the
// targets. The
// work runs on the test's thread with an engine that is never started (its
// stop flag is the agent's stop), a report period of a few milliseconds
// and the recording clock, whose pauses return at once.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "namespace/WorkEnv.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/task/TaskOpMsg.h"
#include "s3/client/S3Client.h"
#include "s3link/ImportCluster.h"
#include "support/MotoServer.h"
#include "support/WaitUntil.h"
#include "task/PreloadTaskWorker.h"
#include "task/TaskEngine.h"

namespace task {
namespace preload_task_worker_test {
namespace {

using importtest::ImportCluster;
using importtest::kMiB;
using importtest::LinkTestBytes;

constexpr uint8_t kScopeAll = 1;
constexpr uint8_t kLoadMeta = 1;
constexpr uint32_t kTieringId = 6;
constexpr uint64_t kChunk = 5 * kMiB;

class PreloadTaskWorkerTest : public testing::Test {
 protected:
  static constexpr const char* kBuckets[] = {"pre-data", "pre-retry", "pre-abort", "pre-stop",
                                             "pre-walk", "pre-link",  "pre-tier",  "pre-layer"};

  static void SetUpTestSuite() {
    moto_ = std::make_unique<MotoServer>(std::vector<std::string>(std::begin(kBuckets), std::end(kBuckets)));
  }
  static void TearDownTestSuite() { moto_.reset(); }

  void SetUp() override { ASSERT_TRUE(moto_->Ok()) << moto_->Error(); }

  // The cluster over bucket `name`, its objects `objects` (key, bytes) put
  // into it and imported as stubs (metadata only) below the link's root.
  // `describe` adds entries of its own to the description first.
  void Use(const std::string& name, const std::vector<std::pair<std::string, std::string>>& objects,
           const std::function<void(sim::SimClusterDesc&)>& describe = {}) {
    cluster_ = std::make_unique<ImportCluster>(std::vector<uint16_t>{1, 2, 3}, kChunk);
    bucket_ = name;
    (void)cluster_->Bucket(moto_->Endpoint(), name, moto_->AccessKey(), moto_->SecretKey());
    for (const auto& [key, data] : objects) Put(key, data);
    if (describe) describe(cluster_->ns.desc);
    s3link::BucketLink link = cluster_->Link(kScopeAll, kLoadMeta);
    cluster_->Apply(link);
    for (const auto& [key, data] : objects) {
      MakeStub(key, data.size());
      std::optional<EntryInfo> stub = cluster_->Stub(key);
      ASSERT_TRUE(stub) << key;
      ASSERT_EQ(cluster_->chunks.Assembled(stub->entry_id), "") << "a stub holds no data";
    }
    env_.emplace(cluster_->ns.Env());
    env_->ec_mapper = &cluster_->ec;
    env_->osd_states = &cluster_->states;
    env_->s3_pool = &cluster_->pool;
    TaskEngine::Deps deps;
    deps.env = &*env_;
    deps.local_node = local_;
    engine_ = std::make_unique<TaskEngine>(TaskType::kBucketlink, deps);
  }

  // The stub of object `key` below the link's root, made as a metadata
  // import of the link makes it (its directories first).
  void MakeStub(const std::string& key, uint64_t size) {
    DFS& dfs = *cluster_->ops->dfs();
    const std::string path = Root("/" + key);
    std::string dir_path;
    DFS::DirInfoPtr parent;
    size_t from = 1;
    for (size_t slash = path.find('/', from); slash != std::string::npos; slash = path.find('/', from)) {
      dir_path = path.substr(0, slash);
      auto [err, dir] = dfs.CreateAndCacheDir(parent ? &parent->entry : nullptr, parent ? parent->owner : 0, dir_path,
                                              true, 0, 0, importtest::kLinkId);
      ASSERT_EQ(err, LormErr_OK) << dir_path;
      parent = dir;
      from = slash + 1;
    }
    DFS::DirInfo dir = *parent;
    ASSERT_EQ(dfs.CreateFile(dir, path.substr(from), key, importtest::kLinkId, static_cast<int64_t>(size), "", false,
                             false, path),
              LormErr_OK)
        << key;
  }

  void Put(const std::string& key, const std::string& data) const {
    aws::ClientConfiguration config;
    config.scheme = aws::Scheme::kHttp;
    config.endpoint_override = moto_->Endpoint();
    config.request_timeout_ms = 60000;
    aws::S3Client client({moto_->AccessKey(), moto_->SecretKey(), ""}, config, aws::PayloadSigning::kNever, false);
    aws::PutObjectRequest put{bucket_, key, aws::RequestBody::FromString(data)};
    ASSERT_TRUE(client.PutObject(put).IsSuccess()) << key;
  }

  // A running preload task of the link (or of `type` and `load_id`) at the
  // stand-in's master, as the engine fetched it.
  Task Fetched(const std::string& path, uint32_t threads = 2, TaskType type = TaskType::kBucketlink,
               uint32_t load_id = importtest::kLinkId) {
    Task task;
    task.type = type;
    task.op = TaskOp::kPreload;
    task.load_id = load_id;
    task.path = path;
    task.threads = threads;
    task.status = TaskStatus::kRunning;
    task.agent_id = importtest::kAgentId;
    task.id = cluster_->ns.state.tasks().Add(task);
    return task;
  }

  // Runs `task` as the engine's worker would: counted, processed, destroyed.
  // `cpus`: the online processors the work sees.
  void Run(const Task& task, long cpus = 2) {
    ASSERT_TRUE(engine_) << "the cluster was not set up";
    engine_->AddCount();
    PreloadTaskWorker::Deps deps;
    deps.s3_store = &cluster_->s3_store;
    deps.report_period = std::chrono::milliseconds(5);
    deps.online_cpus = [cpus] { return cpus; };
    auto work = std::make_unique<PreloadTaskWorker>(task, engine_.get(), deps);
    work->Process(nullptr, 0, nullptr, 0);
    work.reset();
    EXPECT_EQ(engine_->Running(), 0u) << "the work gives its slot back when destroyed";
  }

  std::vector<Task> Updates() const { return cluster_->ns.state.tasks().Updates(); }
  std::string Root(const std::string& rest = "") const { return std::string(importtest::kRoot) + rest; }
  std::string EntryOf(const std::string& key) const { return cluster_->Stub(key)->entry_id; }
  // The layer the preload recorded for the entry, -1 for none.
  int32_t LayerOf(const std::string& entry_id) const {
    auto sets = cluster_->ns.state.links().EntrySets(entry_id);
    return sets && sets->s3_info ? sets->s3_info->layer : -1;
  }
  size_t ChunkRequests() const { return cluster_->Requests(s3link::BucketLinkChunkOpMsg::kType).size(); }

  static std::unique_ptr<MotoServer> moto_;
  std::unique_ptr<ImportCluster> cluster_;
  std::string bucket_;
  // Set with the cluster.
  std::optional<WorkEnv> env_;
  std::shared_ptr<Node> local_ = std::make_shared<LocalNode>("agent", importtest::kAgentId, 0);
  std::unique_ptr<TaskEngine> engine_;
};

std::unique_ptr<MotoServer> PreloadTaskWorkerTest::moto_;

TEST_F(PreloadTaskWorkerTest, ALinkPreloadBringsEveryStubsDataBackAndEndsSuccess) {
  const uint64_t c = kChunk;
  const std::vector<uint64_t> sizes = {0, 1, 4096, c - 1, c, c + 1, 2 * c + 7, 300};
  std::vector<std::pair<std::string, std::string>> objects;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string key = (i % 2 == 0 ? "top" : "d1/d2/o") + std::to_string(i);
    objects.emplace_back(key, LinkTestBytes(sizes[i], static_cast<uint32_t>(i + 40)));
  }
  Use("pre-data", objects);
  LogCapture log;

  Run(Fetched(Root("/"), 3));

  for (const auto& [key, data] : objects) {
    SCOPED_TRACE(key);
    const std::string stored = cluster_->chunks.Assembled(EntryOf(key));
    EXPECT_EQ(stored.size(), data.size());
    EXPECT_TRUE(stored == data);
    EXPECT_EQ(LayerOf(EntryOf(key)), SetFileS3InfoMsg::kLayerTiering);
  }
  const std::vector<Task> updates = Updates();
  ASSERT_GE(updates.size(), 2u) << "a regular report, then the final one";
  const Task& last = updates.back();
  EXPECT_EQ(last.status, TaskStatus::kSuccess);
  EXPECT_EQ(last.total, objects.size());
  EXPECT_EQ(last.success, objects.size());
  EXPECT_EQ(last.failed, 0u);
  for (const Task& update : updates) EXPECT_LE(update.success + update.failed, update.total);
  EXPECT_EQ(log.Find("INFO", "Start dynamic workers nr=3").size(), 1u);
  EXPECT_EQ(log.Find("INFO", "Start to FilePreloader files task=").size(), 3u);
  EXPECT_EQ(log.Find("INFO", "Finished to walk , total=8").size(), 1u);
  EXPECT_TRUE(log.Find("WARN", "Stop retry").empty());
}

TEST_F(PreloadTaskWorkerTest, TheWalkQueuesOnlyTheTasksFilesAndASingleFileGoesStraightToThePreloader) {
  // Beside the link's stubs: a local file of the link, a file of another
  // link, files of tiering 6 (one local) and a symbolic link, all without
  // data.
  const uint32_t s3 = 2;
  Use("pre-walk", {{"a", "alpha"}, {"sub/b", "bravo"}}, [&](sim::SimClusterDesc& desc) {
    auto file = [&](const std::string& path, uint32_t link, uint32_t tiering, uint32_t location) {
      sim::SimEntryDesc entry{path, EntryInfo::kTypeRegular, 1};
      entry.bucket_link_id = link;
      entry.tiering_id = tiering;
      entry.data_location = location;
      entry.pattern = desc.entries.front().pattern;
      desc.entries.push_back(entry);
    };
    file(Root("/local"), importtest::kLinkId, 0, 0);
    file(Root("/other"), importtest::kLinkId + 1, 0, s3);
    file(Root("/tiered"), 0, kTieringId, s3);
    file(Root("/t-local"), 0, kTieringId, 0);
    file(Root("/both"), importtest::kLinkId, kTieringId, s3);
    file(Root("/sym"), importtest::kLinkId, 0, s3);
    desc.entries.back().type = EntryInfo::kTypeSymlink;
    S3TieringCfg tiering;
    tiering.tid = kTieringId;
    tiering.path = "/t";
    tiering.buckets.bucket_id = importtest::kBucketId;
    desc.tierings.push_back(tiering);
  });
  LogCapture log;

  Run(Fetched(Root(), 2));
  std::vector<Task> updates = Updates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().total, 3u) << "the link's two stubs and /both";
  EXPECT_EQ(updates.back().success, 3u) << "/both through its tiering's buckets";
  EXPECT_EQ(log.Find("INFO", "Skip local file=" + Root("/local")).size(), 1u);
  EXPECT_EQ(log.Find("INFO", "Skip local file=" + Root("/other")).size(), 1u);
  EXPECT_EQ(log.Find("INFO", "Skip local file=" + Root("/tiered")).size(), 1u);
  EXPECT_EQ(log.Find("INFO", "Skip symlink file=" + Root("/sym")).size(), 1u);
  EXPECT_EQ(cluster_->chunks.Assembled(EntryOf("sub/b")), "bravo");

  // A tiering task takes the files of its tiering whatever their link.
  log.Clear();
  Run(Fetched(Root(), 1, TaskType::kTiering, kTieringId));
  updates = Updates();
  EXPECT_EQ(updates.back().status, TaskStatus::kSuccess);
  EXPECT_EQ(updates.back().total, 2u) << "/tiered and /both";
  EXPECT_EQ(updates.back().success, 2u);
  EXPECT_EQ(log.Find("INFO", "Skip local file=" + Root("/t-local")).size(), 1u);
  EXPECT_EQ(log.Find("INFO", "Skip local file=" + Root("/a")).size(), 1u);

  // A path naming one file skips the walk's checks; the preloader's own
  // refuse a local file, which counts as failed.
  log.Clear();
  Run(Fetched(Root("/local"), 1));
  updates = Updates();
  EXPECT_EQ(updates.back().status, TaskStatus::kSuccess);
  EXPECT_EQ(updates.back().total, 1u);
  EXPECT_EQ(updates.back().failed, 1u);
  EXPECT_EQ(log.Find("WARN", "File is local path=" + Root("/local")).size(), 1u);

  // A missing path: the task text in the warning, nothing counted.
  log.Clear();
  const Task missing = Fetched("/nowhere", 1);
  Run(missing);
  updates = Updates();
  EXPECT_EQ(updates.back().status, TaskStatus::kSuccess);
  EXPECT_EQ(updates.back().total + updates.back().success + updates.back().failed, 0u);
  EXPECT_EQ(log.Find("WARN", "No such file or path=" + missing.ToStr()).size(), 1u);
}

TEST_F(PreloadTaskWorkerTest, ATieringWinsOverALinkAndZeroThreadsMeansOnePerProcessor) {
  // The file of the link lies in a directory of tiering 6, whose bucket
  // holds other bytes under the same key: those are the ones preloaded.
  const std::string link_bytes = LinkTestBytes(7000, 1);
  const std::string tiering_bytes = LinkTestBytes(7000, 2);
  const uint32_t tiering_bucket = importtest::kBucketId + 1;
  Use("pre-link", {{"tdir/f", link_bytes}}, [&](sim::SimClusterDesc& desc) {
    sim::SimEntryDesc dir{Root("/tdir"), EntryInfo::kTypeDirectory, 1};
    dir.tiering_id = kTieringId;
    dir.pattern = desc.entries.front().pattern;
    desc.entries.push_back(dir);
    S3BucketCfg bucket = desc.buckets.front();
    bucket.bucket_id = tiering_bucket;
    bucket.bucket_name = "pre-tier";
    desc.buckets.push_back(bucket);
    S3TieringCfg tiering;
    tiering.tid = kTieringId;
    tiering.path = "/t";
    tiering.buckets.bucket_id = tiering_bucket;
    desc.tierings.push_back(tiering);
  });
  bucket_ = "pre-tier";
  Put("tdir/f", tiering_bytes);
  LogCapture log;

  Run(Fetched(Root(), 0), 8);

  EXPECT_TRUE(cluster_->chunks.Assembled(EntryOf("tdir/f")) == tiering_bytes);
  EXPECT_EQ(Updates().back().success, 1u);
  EXPECT_EQ(log.Find("INFO", "Start dynamic workers nr=8").size(), 1u);
  EXPECT_EQ(log.Find("INFO", "Start to FilePreloader files task=").size(), 8u);
}

TEST_F(PreloadTaskWorkerTest, OnlyFailedExchangesAreRetriedElevenTimesAndTheFileCountsAsFailed) {
  Use("pre-retry", {{"one", "payload-one"}});
  struct Case {
    int32_t result;
    size_t attempts;
    std::vector<int> pauses;
  };
  const Case cases[] = {
      {LormErr_RpcSendFailed, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {LormErr_QuotaExceeded, 1, {}},
      {LormErr_InternalError, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, c.result);
    const size_t sent_before = ChunkRequests();
    const size_t pauses_before = cluster_->ns.clock.Pauses().size();
    LogCapture log;

    Run(Fetched(Root("/one"), 1));

    const std::vector<Task> updates = Updates();
    EXPECT_EQ(updates.back().status, TaskStatus::kSuccess);
    EXPECT_EQ(updates.back().failed, 1u);
    EXPECT_EQ(updates.back().success, 0u);
    // The file's one chunk goes out once per attempt.
    EXPECT_EQ(ChunkRequests() - sent_before, c.attempts);
    std::vector<int> pauses = cluster_->ns.clock.Pauses();
    pauses.erase(pauses.begin(), pauses.begin() + static_cast<long>(pauses_before));
    EXPECT_EQ(pauses, c.pauses);
    const auto failed = log.Find("WARN", "File preload failed fi=");
    ASSERT_EQ(failed.size(), c.result == LormErr_RpcSendFailed ? 11u : 0u);
    for (size_t r = 0; r < failed.size(); ++r) {
      EXPECT_NE(failed[r].find("retried=" + std::to_string(r)), std::string::npos) << failed[r];
    }
    EXPECT_EQ(log.Find("WARN", "Stop retry to preload fi=").size(), 1u);
    EXPECT_EQ(LayerOf(EntryOf("one")), -1) << "no layer for a file not imported";
  }
}

TEST_F(PreloadTaskWorkerTest, ALayerTheServerRefusesLeavesTheImportedFileASuccess) {
  Use("pre-layer", {{"kept", "kept-bytes"}});
  cluster_->ns.state.links().script().Set(SetFileS3InfoMsg::kType, sim::SimResultScript::kAnyOp, LormErr_IoError);
  LogCapture log;

  Run(Fetched(Root(), 1));

  EXPECT_EQ(cluster_->chunks.Assembled(EntryOf("kept")), "kept-bytes");
  EXPECT_EQ(Updates().back().success, 1u);
  EXPECT_EQ(Updates().back().failed, 0u);
  EXPECT_EQ(log.Find("WARN", "Failed to set file layer=S3 f=" + Root("/kept")).size(), 1u);
}

TEST_F(PreloadTaskWorkerTest, AnAbortAnswerStopsThePreloadersAfterTheFileInHand) {
  std::vector<std::pair<std::string, std::string>> objects;
  for (int i = 0; i < 6; ++i) objects.emplace_back("f" + std::to_string(i), "data-" + std::to_string(i));
  Use("pre-abort", objects);
  // The first file's import fails until the walk has queued every file,
  // the master has answered a report with Abort and the final report went
  // out; then it passes: that file is the one in hand.
  for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, LormErr_RpcSendFailed);
  cluster_->ns.clock.on_pause = [this, &objects] {
    (void)WaitUntil([&] { return !Updates().empty() && Updates().back().total == objects.size(); },
                    std::chrono::milliseconds(20000));
    const size_t reported = Updates().size();
    cluster_->ns.state.tasks().script().Set(TaskOpMsg::kType, static_cast<int32_t>(TaskMsgOp::kUpdate), LormErr_Abort);
    (void)WaitUntil([&] { return Updates().size() >= reported + 2; }, std::chrono::milliseconds(20000));
    for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, 0);
  };

  Run(Fetched(Root(), 1));

  const std::vector<Task> updates = Updates();
  ASSERT_GE(updates.size(), 2u);
  const Task& last = updates.back();
  EXPECT_EQ(last.status, TaskStatus::kRunning) << "the status stays as the engine handed it over";
  EXPECT_EQ(last.total, objects.size());
  EXPECT_EQ(last.success + last.failed, 0u) << "the last report went out before the file in hand was done";
  size_t imported = 0;
  for (const auto& [key, data] : objects) imported += !cluster_->chunks.Assembled(EntryOf(key)).empty();
  EXPECT_EQ(imported, 1u);
}

TEST_F(PreloadTaskWorkerTest, AnEngineStopFailsTheFileInHandAndReportsAbort) {
  Use("pre-stop", {{"x", "xray"}, {"y", "yankee"}});
  for (uint16_t osd : cluster_->targets()) cluster_->chunks.SetTargetResult(osd, LormErr_RpcSendFailed);
  // The agent stops while the first file waits between two attempts.
  cluster_->ns.clock.on_pause = [this] { engine_->TerminateSelf(); };
  LogCapture log;

  Run(Fetched(Root(), 1));

  const std::vector<Task> updates = Updates();
  ASSERT_FALSE(updates.empty());
  const Task& last = updates.back();
  EXPECT_EQ(last.status, TaskStatus::kAbort);
  EXPECT_EQ(last.success, 0u) << "a file left without its data never counts as a success";
  // The report writes Abort at its next period, which may come before the
  // preloader has counted the file it gave up.
  EXPECT_LE(last.failed, 1u);
  EXPECT_EQ(cluster_->ns.clock.Pauses().size(), 1u);
  EXPECT_EQ(LayerOf(EntryOf("x")) + LayerOf(EntryOf("y")), -2);
  const auto given_up = log.Find("WARN", "Stop retry to preload fi=");
  ASSERT_EQ(given_up.size(), 1u);
  EXPECT_NE(given_up[0].find("err=Abort"), std::string::npos) << given_up[0];
}

}  // namespace
}  // namespace preload_task_worker_test
}  // namespace task
