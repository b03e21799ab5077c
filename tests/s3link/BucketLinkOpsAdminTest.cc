// The administrative requests on one link that the agent carries out
// itself, against the stand-in: the bounded listing of the files below the
// link's root, the single-file export, and the refusals.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImportCluster.h"
#include "common/toolkit/LogCapture.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "s3link/BucketLinkAdminOp.h"

namespace bucket_link_ops_admin_test {
namespace {

using importtest::ImportCluster;
using importtest::kRoot;
using s3link::BucketLinkAdminOp;
using s3link::BucketLinkOp;

std::string TestPath(const std::string& rel) {
  return std::string(kRoot) + "/" + rel;
}

BucketLinkAdminOp AdminListRequest(uint32_t count, int64_t offset = 0) {
  BucketLinkAdminOp op;
  op.op = {BucketLinkOp::kAdmin, BucketLinkOp::kAdminListFiles};
  op.count = count;
  op.offset = offset;
  return op;
}

class BucketLinkOpsAdminTest : public testing::Test {
 protected:
  // The listing requests sent for the directory at `path`.
  std::vector<const ListDirFromOffsetMsg*> ListingsOf(const std::string& path) {
    const std::string id = cluster_.ns.names.Entry(path).value().entry_id;
    listings_ = cluster_.Requests(ListDirFromOffsetMsg::kType);
    std::vector<const ListDirFromOffsetMsg*> out;
    for (const sim::SimRequestPtr& req : listings_) {
      const auto* msg = req->As<ListDirFromOffsetMsg>();
      if (msg->entry_info.Get().entry_id == id) out.push_back(msg);
    }
    return out;
  }

  ImportCluster cluster_;
  std::vector<sim::SimRequestPtr> listings_;
};

// The root holds f0 .. f4 (the stand-in lists them at positions 1 to 5)
// and then the directory d with g0 and g1; the scan hands on the root's
// files before it descends.
TEST_F(BucketLinkOpsAdminTest, ListFilesHandsOnAtMostCountPathsFromThePosition) {
  for (int i = 0; i < 5; ++i) cluster_.ns.File(TestPath("f" + std::to_string(i)), 1);
  cluster_.ns.Dir(TestPath("d"), 1);
  cluster_.ns.File(TestPath("d/g0"), 1);
  cluster_.ns.File(TestPath("d/g1"), 1);
  s3link::BucketLink link = cluster_.Link();
  cluster_.Apply(link);
  const std::vector<std::string> all = {TestPath("f0"), TestPath("f1"),   TestPath("f2"),  TestPath("f3"),
                                        TestPath("f4"), TestPath("d/g0"), TestPath("d/g1")};
  struct Case {
    const char* what;
    uint32_t count;
    int64_t offset;
    LormErr result;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"room for more", 10, 0, LormErr_OK, all},
      {"exactly the tree", 7, 0, LormErr_OK, all},
      {"cut in the root", 3, 0, LormErr_Interrupted, {all.begin(), all.begin() + 3}},
      {"cut in the sub-directory", 6, 0, LormErr_Interrupted, {all.begin(), all.begin() + 6}},
      {"nothing asked", 0, 0, LormErr_Interrupted, {}},
      {"from position 4", 10, 4, LormErr_OK, {TestPath("f3"), TestPath("f4"), TestPath("d/g0"), TestPath("d/g1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ns.cluster.ClearRecords();
    BucketLinkAdminOp op = AdminListRequest(c.count, c.offset);
    op.paths = {"left by the caller"};
    EXPECT_EQ(cluster_.ops->AdminLink(link, op), c.result);
    EXPECT_EQ(op.paths, c.paths);
    const std::vector<const ListDirFromOffsetMsg*> root = ListingsOf(kRoot);
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.front()->server_offset, c.offset);
  }
}

// A root of more than one listing page: a listing of three paths lists no
// more than the first page (and the one asked ahead of it) and never
// descends, however large the tree.
TEST_F(BucketLinkOpsAdminTest, ListFilesEndsAtThePageThatPassedTheCount) {
  constexpr int kFiles = 1200;
  for (int i = 0; i < kFiles; ++i) cluster_.ns.File(TestPath("f" + std::to_string(i)), 1);
  cluster_.ns.Dir(TestPath("d"), 1);
  cluster_.ns.File(TestPath("d/g"), 1);
  s3link::BucketLink link = cluster_.Link();
  cluster_.Apply(link);
  cluster_.ns.cluster.ClearRecords();

  BucketLinkAdminOp op = AdminListRequest(3);
  EXPECT_EQ(cluster_.ops->AdminLink(link, op), LormErr_Interrupted);

  EXPECT_EQ(op.paths, (std::vector<std::string>{TestPath("f0"), TestPath("f1"), TestPath("f2")}));
  EXPECT_LE(ListingsOf(kRoot).size(), 2u);
  EXPECT_TRUE(ListingsOf(TestPath("d")).empty());
}

TEST_F(BucketLinkOpsAdminTest, ListFilesOfAMissingRootAnswersTheLookupsCode) {
  s3link::BucketLink link = cluster_.Link();
  cluster_.Apply(link);
  link.root_dir = "/gone";
  BucketLinkAdminOp op = AdminListRequest(5);
  op.paths = {"left by the caller"};
  EXPECT_EQ(cluster_.ops->AdminLink(link, op), LormErr_DontExist);
  EXPECT_TRUE(op.paths.empty());
  EXPECT_TRUE(cluster_.Requests(ListDirFromOffsetMsg::kType).empty());
}

// The export of one named file: nothing is uploaded, the file's local copy
// goes and its S3 layer is recorded, and the link stays as it was at the
// server.
TEST_F(BucketLinkOpsAdminTest, ExportFileRunsTheSingleFileExportOfExactlyOnePath) {
  cluster_.Bucket("127.0.0.1:1", "adm", "access", "secret");
  s3link::BucketLink link = cluster_.Link();
  link.export_cfg.bucket_id = importtest::kBucketId;
  link.export_cfg.threads = 1;
  cluster_.Apply(link);
  const std::string id = cluster_.LinkFile(kRoot, "one", importtest::LinkTestBytes(100, 1), 5 * importtest::kMiB);
  ASSERT_FALSE(id.empty());

  struct Case {
    const char* what;
    std::vector<std::string> paths;
    LormErr result;
  };
  const Case cases[] = {
      {"no path", {}, LormErr_InvalidArgument},
      {"two paths", {TestPath("one"), TestPath("one")}, LormErr_InvalidArgument},
      {"one path", {TestPath("one")}, LormErr_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ns.cluster.ClearRecords();
    LogCapture capture;
    BucketLinkAdminOp op;
    op.op = {BucketLinkOp::kAdmin, BucketLinkOp::kAdminExportFile};
    op.paths = c.paths;

    EXPECT_EQ(cluster_.ops->AdminLink(link, op), c.result);

    const bool ran = c.result == LormErr_OK;
    EXPECT_EQ(capture.Find("INFO", "Unexpected condition " + link.ToStr()).size(), ran ? 0u : 1u);
    EXPECT_EQ(cluster_.Requests(SetFileS3InfoMsg::kType).size(), ran ? 1u : 0u);
    EXPECT_EQ(cluster_.ns.file_ops.Dropped(), ran ? c.paths : std::vector<std::string>{});
  }
  std::optional<sim::SimEntrySets> sets = cluster_.ns.state.links().EntrySets(id);
  ASSERT_TRUE(sets && sets->s3_info);
  EXPECT_EQ(sets->s3_info->layer, 2);
  EXPECT_EQ(sets->s3_info->etag, "");
  EXPECT_EQ(cluster_.ns.state.links().Link(importtest::kLinkId)->state, s3link::BucketLinkState::kNew);
  EXPECT_TRUE(cluster_.ns.state.links().Runs(importtest::kLinkId, false).empty());
}

TEST_F(BucketLinkOpsAdminTest, OtherRequestsAreNotSupported) {
  struct Case {
    const char* what;
    BucketLinkOp op;
    bool reported;
  };
  const Case cases[] = {
      {"admin without a sub-operation", {BucketLinkOp::kAdmin, 0}, true},
      {"unknown admin sub-operation", {BucketLinkOp::kAdmin, 3}, true},
      // The listing's sub-operation under another operation.
      {"not an admin request", {BucketLinkOp::kUpdateLink, BucketLinkOp::kAdminListFiles}, false},
  };
  s3link::BucketLink link = cluster_.Link();
  cluster_.ns.File(TestPath("f"), 1);
  cluster_.Apply(link);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster_.ns.cluster.ClearRecords();
    LogCapture capture;
    BucketLinkAdminOp op = AdminListRequest(5);
    op.op = c.op;
    op.paths = {TestPath("f")};

    EXPECT_EQ(cluster_.ops->AdminLink(link, op), LormErr_NotSupported);

    EXPECT_EQ(capture.Find("INFO", "Unexpected condition Unsuported admin op").size(), c.reported ? 1u : 0u);
    EXPECT_EQ(op.paths, std::vector<std::string>{TestPath("f")});
    EXPECT_TRUE(cluster_.Requests(ListDirFromOffsetMsg::kType).empty());
    EXPECT_TRUE(cluster_.ns.file_ops.Dropped().empty());
  }
}

}  // namespace
}  // namespace bucket_link_ops_admin_test
