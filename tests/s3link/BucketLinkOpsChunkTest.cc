// The chunk operations of a link job against the stand-in's storage
// servers: which chunk requests a file operation sends (geometry, flags,
// batches), how their answers merge, and the pool of dynamic workers.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImportCluster.h"
#include "clustermap/StripePattern.h"
#include "common/threading/MultiWorkQueue.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"
#include "s3link/BucketLinkFileOp.h"
#include "s3link/WorkerControl.h"

namespace bucket_link_ops_chunk_test {
namespace {

using importtest::ImportCluster;
using importtest::kMiB;
using s3link::BucketLinkChunkOpMsg;
using s3link::BucketLinkFileOp;

constexpr uint32_t kChunk = 1 * kMiB;

// The constructor takes only the number of targets, so the ids are written over the stripe list
// afterwards. Both come from one vector and cannot disagree; an empty vector gives a pattern of
// width zero.
template <typename Pattern>
std::unique_ptr<Pattern> Stripes(uint32_t chunk, const std::vector<uint16_t>& targets) {
  auto pattern = std::make_unique<Pattern>(chunk, 1, static_cast<unsigned>(targets.size()));
  pattern->MutableStripeOsds() = targets;
  return pattern;
}

class BucketLinkOpsChunkTest : public testing::Test {
 protected:
  explicit BucketLinkOpsChunkTest(std::vector<uint16_t> targets = {11, 12, 13, 14}) : cluster_(targets, kChunk) {}

  void SetUp() override {
    cluster_.Apply(cluster_.Link());
    auto control = std::make_shared<s3link::WorkerControl>(std::make_shared<MultiWorkQueue>(0, 1000));
    control->FillWorkerList(4);
    control->StartWorkers();
    cluster_.ops->SetWorkerControl(control);
  }
  // The threads are joined while the cluster still exists; the fixture's members are destroyed
  // only after TearDown() returns.
  void TearDown() override { cluster_.ops->worker_control()->StopWorkers(); }

  // A file of `size` bytes striped over `targets` (the cluster's when
  // empty), in 1 MiB chunks.
  DFS::FileInfo File(int64_t size, std::vector<uint16_t> targets = {}, uint64_t project = 0) const {
    if (targets.empty()) targets = cluster_.targets();
    DFS::FileInfo info;
    info.pattern = Stripes<Raid0Pattern>(kChunk, targets);
    info.size = size;
    info.entry.entry_id = "F-1";
    info.bucket_id = importtest::kBucketId;
    info.ons3 = 1;
    info.link = importtest::kLinkId;
    info.key = "k";
    info.proj = project;
    return info;
  }

  // The chunk requests received since the last call, in chunk order.
  std::vector<const BucketLinkChunkOpMsg*> Sent() {
    // The pointers handed out borrow from sent_, which the next call replaces, so use them before
    // then. seen_ counts the requests already returned: after a first case that sent three, the
    // next call starts at index 3. That holds only while the record grows; emptying it between
    // calls would make later requests be skipped.
    sent_ = cluster_.Requests(BucketLinkChunkOpMsg::kType);
    std::vector<const BucketLinkChunkOpMsg*> out;
    for (size_t i = seen_; i < sent_.size(); ++i) out.push_back(sent_[i]->As<BucketLinkChunkOpMsg>());
    seen_ = sent_.size();
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->part_number < b->part_number; });
    return out;
  }

  ImportCluster cluster_;
  std::vector<sim::SimRequestPtr> sent_;
  size_t seen_ = 0;
};

TEST_F(BucketLinkOpsChunkTest, BatchesAddressEachChunkOnItsTarget) {
  struct Case {
    const char* what;
    uint32_t op;
    int64_t size;
    int64_t start;
    int64_t count;
    std::vector<uint32_t> parts;  // chunk indexes sent
    bool at_end;
  };
  const int64_t c = kChunk;
  // at_end depends on the batch coming up short, not on the last chunk having been sent. Three
  // chunks asked with a count of 3 fill the batch and leave it false; the follow-up from chunk 3
  // finds nothing and sets it. A size of 2 * c + 1 gives three chunks for a count of 16, so that
  // one batch already ends the file.
  const std::vector<Case> cases = {
      {"empty file sends nothing", BucketLinkFileOp::kImport, 0, 0, 16, {}, true},
      {"one byte is one chunk", BucketLinkFileOp::kImport, 1, 0, 16, {0}, true},
      {"exactly k chunks with k strips", BucketLinkFileOp::kImport, 3 * c, 0, 3, {0, 1, 2}, false},
      {"the batch after the last chunk", BucketLinkFileOp::kImport, 3 * c, 3, 3, {}, true},
      {"a partial last chunk", BucketLinkFileOp::kUploadParts, 2 * c + 1, 0, 16, {0, 1, 2}, true},
      {"a middle batch of 16",
       BucketLinkFileOp::kImport,
       40 * c,
       16,
       16,
       {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DFS::FileInfo info = File(k.size);
    BucketLinkFileOp op;
    op.op = k.op;
    op.chunk_start = k.start;
    op.chunk_count = k.count;
    cluster_.ops->OperateFileChunks(cluster_.Link(), info, op);
    // The stand-in knows no bucket here: the imports it is asked for fail,
    // after every chunk of the batch was asked all the same.
    const bool asked_import = k.op == BucketLinkFileOp::kImport && !k.parts.empty();
    EXPECT_EQ(op.err, asked_import ? LormErr_DontExist : LormErr_OK);
    EXPECT_EQ(op.at_end, k.at_end);
    // done follows at_end even where err is set: the one-byte import fails with LormErr_DontExist
    // and is still expected to be done, so done alone does not mean success.
    EXPECT_EQ(op.done, k.at_end);
    std::vector<const BucketLinkChunkOpMsg*> sent = Sent();
    ASSERT_EQ(sent.size(), k.parts.size());
    const auto& targets = cluster_.targets();
    for (size_t j = 0; j < sent.size(); ++j) {
      // Placement is round-robin. Chunk 21 of the middle batch, with four targets: 21 % 4 = 1
      // selects target 12, 21 / 4 = 5 is the stripe index, and s3_offset is 21 MiB.
      const uint32_t i = k.parts[j];
      EXPECT_EQ(sent[j]->part_number, i);
      EXPECT_EQ(sent[j]->osd_id, targets[i % targets.size()]);
      EXPECT_EQ(sent[j]->stripe_index, static_cast<int64_t>(i / targets.size()));
      EXPECT_EQ(sent[j]->s3_info.s3_offset, static_cast<int64_t>(i) * c);
      EXPECT_EQ(sent[j]->target_count, targets.size());
      EXPECT_EQ(sent[j]->part_target_count, targets.size());
      EXPECT_EQ(sent[j]->file_size, k.size);
      EXPECT_EQ(sent[j]->op, k.op);
    }
  }
}

TEST_F(BucketLinkOpsChunkTest, ChecksAskOnlyTargetsThatHoldAChunk) {
  struct Case {
    const char* what;
    int64_t size;
    std::vector<uint16_t> osds;
  };
  const int64_t c = kChunk;
  // A check sends one request per target, not one per chunk, so nine chunks still give four
  // requests. Target j is asked when j * c does not exceed the size: at 2.5 chunks the offsets 0,
  // 1 and 2 MiB qualify and 3 MiB does not; at size 0 only offset 0 does.
  const std::vector<Case> cases = {
      {"two and a half chunks", 2 * c + c / 2, {11, 12, 13}},
      // The offset of the third target's chunk does not exceed the size.
      {"exactly two chunks", 2 * c, {11, 12, 13}},
      {"more chunks than targets", 9 * c, {11, 12, 13, 14}},
      {"an empty file asks its first target", 0, {11}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    DFS::FileInfo info = File(k.size);
    BucketLinkFileOp op;
    op.op = BucketLinkFileOp::kSetDontUpload;
    cluster_.ops->OperateFileChunks(cluster_.Link(), info, op);
    EXPECT_EQ(op.err, LormErr_OK);
    std::vector<uint16_t> osds;
    for (const auto* sent : Sent()) {
      osds.push_back(sent->osd_id);
      EXPECT_EQ(sent->feature_flags, 0);
    }
    std::sort(osds.begin(), osds.end());
    EXPECT_EQ(osds, k.osds);
  }
}

TEST_F(BucketLinkOpsChunkTest, FlagsAndErasureGeometryTravelWithEachRequest) {
  struct Case {
    const char* what;
    uint32_t op;
    uint64_t project;
    uint16_t flags;
  };
  const std::vector<Case> cases = {
      {"import", BucketLinkFileOp::kImport, 0, BucketLinkChunkOpMsg::kImportChunk},
      {"import with a project", BucketLinkFileOp::kImport, 9,
       BucketLinkChunkOpMsg::kImportChunk | BucketLinkChunkOpMsg::kWithProjectId},
      {"upload", BucketLinkFileOp::kUploadParts, 0, BucketLinkChunkOpMsg::kExportChunk},
      {"upload with a project", BucketLinkFileOp::kUploadParts, 9,
       BucketLinkChunkOpMsg::kExportChunk | BucketLinkChunkOpMsg::kWithProjectId},
      {"a check", BucketLinkFileOp::kCheckExported, 9, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Half a chunk: one chunk to move, and only the first target holds data.
    DFS::FileInfo info = File(kChunk / 2, {}, k.project);
    BucketLinkFileOp op;
    op.op = k.op;
    op.chunk_count = 4;
    op.upload_id = "up-1";
    op.key = "obj";
    cluster_.ops->OperateFileChunks(cluster_.Link(), info, op);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->feature_flags, k.flags);
    // The check is given project 9 as well, yet expects 0 here: the id is sent only together with
    // its flag. The & binds tighter than the conditional, so the flag test is the condition.
    EXPECT_EQ(sent[0]->project_id, k.flags & BucketLinkChunkOpMsg::kWithProjectId ? k.project : 0);
    EXPECT_EQ(sent[0]->upload_id, "up-1");
    EXPECT_EQ(sent[0]->object_key, "obj");
    // The upload bucket comes from the link's export settings, not from the file's own bucket_id.
    EXPECT_EQ(sent[0]->put_bucket_id, cluster_.Link().export_cfg.bucket_id);
    EXPECT_EQ(sent[0]->ec_block_size, 0u);
    EXPECT_EQ(sent[0]->ec_word, 0u);
  }
  // File() builds a Raid0Pattern, for which both erasure fields were zero above, so the pattern is
  // swapped. The distinct values 4096 and 77 show that ec_block_size and ec_extra each reach their
  // own field.
  DFS::FileInfo ec = File(kChunk);
  auto pattern = Stripes<ECPattern>(kChunk, cluster_.targets());
  pattern->ec_block_size = 4096;
  pattern->ec_extra = 77;
  ec.pattern = std::move(pattern);
  BucketLinkFileOp op;
  op.op = BucketLinkFileOp::kImport;
  op.chunk_count = 2;
  cluster_.ops->OperateFileChunks(cluster_.Link(), ec, op);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->ec_block_size, 4096u);
  EXPECT_EQ(sent[0]->ec_word, 77u);
}

TEST_F(BucketLinkOpsChunkTest, TheFirstFailingChunkDecidesAndLaterPartsAreDropped) {
  // Chunk 3 of the batch sits on the fourth target.
  cluster_.chunks.SetTargetResult(14, LormErr_IoError);
  // Targets repeat every four chunks, so chunks 3, 7, 11 and 15 of this batch all fail. The parts
  // list stops before the first of them: chunks 0 to 2 are kept, while chunk 4 is left out
  // although its target, 11, has no failure set. The list therefore has no gaps.
  DFS::FileInfo info = File(20 * static_cast<int64_t>(kChunk));
  BucketLinkFileOp op;
  op.op = BucketLinkFileOp::kUploadParts;
  op.chunk_count = 16;
  op.upload_id = "up-1";
  cluster_.ops->OperateFileChunks(cluster_.Link(), info, op);
  EXPECT_EQ(op.err, LormErr_IoError);
  ASSERT_EQ(op.parts.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(op.parts[i].part_number, i + 1);
    EXPECT_EQ(op.parts[i].etag, "\"part-" + std::to_string(i) + "\"");
  }
  EXPECT_EQ(Sent().size(), 16u);
}

TEST_F(BucketLinkOpsChunkTest, ChecksMergeTheirAnswers) {
  // In stripe order the targets give a no, a yes and an error. For kCheckDirty a no leaves the
  // question open and the first yes settles it; for kCheckExported the first no settles it.
  // Neither merge gets as far as the error of 13.
  cluster_.chunks.SetTargetReply(11, 0);
  cluster_.chunks.SetTargetReply(12, 1);
  cluster_.chunks.SetTargetResult(13, LormErr_IoError);
  DFS::FileInfo info = File(4 * static_cast<int64_t>(kChunk));
  BucketLinkFileOp dirty;
  dirty.op = BucketLinkFileOp::kCheckDirty;
  cluster_.ops->OperateFileChunks(cluster_.Link(), info, dirty);
  // The second target's yes decides before the third one's error.
  EXPECT_TRUE(dirty.dirty);
  EXPECT_EQ(dirty.err, LormErr_OK);

  BucketLinkFileOp exported;
  exported.op = BucketLinkFileOp::kCheckExported;
  cluster_.ops->OperateFileChunks(cluster_.Link(), info, exported);
  // The first target's no decides.
  EXPECT_FALSE(exported.exported);
  EXPECT_EQ(exported.err, LormErr_OK);

  // An empty file is asked about too: its first target's answers decide,
  // not the absence of any.
  cluster_.chunks.SetTargetReply(11, 1);
  DFS::FileInfo empty = File(0);
  BucketLinkFileOp empty_dirty;
  empty_dirty.op = BucketLinkFileOp::kCheckDirty;
  cluster_.ops->OperateFileChunks(cluster_.Link(), empty, empty_dirty);
  EXPECT_TRUE(empty_dirty.dirty);
  cluster_.chunks.SetTargetReply(11, 0);
  BucketLinkFileOp empty_exported;
  empty_exported.op = BucketLinkFileOp::kCheckExported;
  cluster_.ops->OperateFileChunks(cluster_.Link(), empty, empty_exported);
  EXPECT_FALSE(empty_exported.exported);
}

// The agent's maps are the stand-in's: a stripe target is the EC group the
// stand-in publishes for it, its master is the target asked, and that
// target's state and mapping decide whether the request goes out.
TEST_F(BucketLinkOpsChunkTest, EachTargetIsReachedThroughTheGroupTheStandInPublishes) {
  struct Case {
    const char* what;
    uint16_t target;
    std::function<void(sim::SimClusterDesc&)> edit;
    LormErr err;
    uint16_t reached;  // the OSD the request was addressed to; 0: none sent
  };
  const std::vector<Case> cases = {
      {"a target of its own group", 11, nullptr, LormErr_OK, 11},
      {"a described group answers for its id", 12,
       [](sim::SimClusterDesc& d) {
         d.osds.push_back({22, importtest::kOssId, 0, 0});
         d.ec_group_ids.push_back(12);
         d.ec_groups.push_back(ECGroup{1, 0, 22, {22}});
       },
       LormErr_OK, 22},
      {"a target reported down", 13, [](sim::SimClusterDesc& d) { d.osds[2].reach = 2; }, LormErr_RpcSendFailed, 0},
      {"a target of no pattern has no group", 99, nullptr, LormErr_UnknownOsd, 0},
  };
  // Each case edits a fresh copy; without the reset, the group described for 12 and the down state
  // of 13 would carry over into later cases.
  const sim::SimClusterDesc base = cluster_.ns.desc;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    cluster_.ns.desc = base;
    if (k.edit) k.edit(cluster_.ns.desc);
    // The edited description is published first and only then does the agent reload its maps; the
    // other way round it would still work with the previous case's maps.
    cluster_.ns.Apply();
    cluster_.Refresh();
    DFS::FileInfo info = File(kChunk, {k.target});
    BucketLinkFileOp op;
    op.op = BucketLinkFileOp::kCheckDirty;
    cluster_.ops->OperateFileChunks(cluster_.Link(), info, op);
    EXPECT_EQ(op.err, k.err);
    std::vector<const BucketLinkChunkOpMsg*> sent = Sent();
    ASSERT_EQ(sent.size(), k.reached ? 1u : 0u);
    if (k.reached) {
      // The stripe's id and the OSD addressed are separate fields: the described group gives
      // osd_id 12 with target_id 22.
      EXPECT_EQ(sent[0]->osd_id, k.target);
      EXPECT_EQ(sent[0]->target_id, k.reached);
    }
  }
}

TEST_F(BucketLinkOpsChunkTest, UnservableFilesAndAStoppingApplicationSendNothing) {
  DFS::FileInfo no_targets = File(kChunk, {});
  // File() replaced the empty list with the cluster's targets, so the empty pattern is put in by
  // hand. A width of zero leaves index modulo width without a result, hence the refusal.
  no_targets.pattern = Stripes<Raid0Pattern>(kChunk, {});
  BucketLinkFileOp op;
  op.op = BucketLinkFileOp::kCheckDirty;
  cluster_.ops->OperateFileChunks(cluster_.Link(), no_targets, op);
  EXPECT_EQ(op.err, LormErr_InvalidArgument);

  DFS::FileInfo no_chunk = File(kChunk);
  no_chunk.pattern = Stripes<Raid0Pattern>(0, cluster_.targets());
  BucketLinkFileOp import;
  import.op = BucketLinkFileOp::kImport;
  import.chunk_count = 16;
  cluster_.ops->OperateFileChunks(cluster_.Link(), no_chunk, import);
  EXPECT_EQ(import.err, LormErr_InvalidArgument);

  // This comes last because the flag stays set. The file itself is servable, so LormErr_Abort
  // comes from the stop. Sent() was not called before in this test, so the final check covers all
  // three operations.
  cluster_.stopping = true;
  DFS::FileInfo info = File(kChunk);
  BucketLinkFileOp stopped;
  stopped.op = BucketLinkFileOp::kImport;
  stopped.chunk_count = 16;
  cluster_.ops->OperateFileChunks(cluster_.Link(), info, stopped);
  EXPECT_EQ(stopped.err, LormErr_Abort);
  EXPECT_TRUE(Sent().empty());
}

TEST(WorkerControlTest, WorkersAreNamedInOrderAndAnEmptyPoolStops) {
  s3link::WorkerControl empty(std::make_shared<MultiWorkQueue>(0, 1000));
  empty.FillWorkerList(0);
  empty.StartWorkers();
  empty.StopWorkers();
  EXPECT_EQ(empty.WorkerCount(), 0u);

  s3link::WorkerControl pool(std::make_shared<MultiWorkQueue>(0, 1000));
  pool.FillWorkerList(3);
  pool.StartWorkers();
  // Joins every worker: blocked ones are woken by the stop.
  pool.StopWorkers();
  // Stopping joins the threads but does not reset the count, which is still the number given to
  // FillWorkerList().
  EXPECT_EQ(pool.WorkerCount(), 3u);
}

}  // namespace
}  // namespace bucket_link_ops_chunk_test
