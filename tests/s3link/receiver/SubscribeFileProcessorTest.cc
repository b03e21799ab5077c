// The file-system side of a subscribed link's events against the
// stand-in's metadata server: stub creation with its directories, the key
// rule, the one retry without the directory cache, the inode quota, and
// deletion.
#include "s3link/receiver/SubscribeFileProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/sock/SocketTestSupport.h"
#include "s3link/ImportCluster.h"

namespace {

using importtest::ImportCluster;
using s3link::subscribe::FileProcessor;

// The inode-quota check has no default.
static_assert(!std::is_constructible_v<FileProcessor, DFS*, const s3link::BucketLink*>);
// P must be a template parameter: an ill-formed call then makes the concept false, where outside a
// template it would stop the build. The braces stand for a caller passing an empty check, which
// the assertion below requires to be rejected.
template <typename P>
concept EmptyQuotaCheck = requires(DFS* dfs, const s3link::BucketLink* link) { P(dfs, link, {}); };
static_assert(!EmptyQuotaCheck<FileProcessor>);

class SubscribeFileProcessorTest : public testing::Test {
 protected:
  // The processor keeps the address of link_, so link_ is filled before the processor is made.
  // Each call starts a new cluster, and with it the count of FilesSent() begins at 0.
  void Use(uint64_t project_id = 0) {
    cluster_ = std::make_unique<ImportCluster>(std::vector<uint16_t>{1, 2, 3}, 5 * importtest::kMiB, project_id);
    link_ = cluster_->Link();
    cluster_->Apply(link_);
    processor_ = std::make_unique<FileProcessor>(cluster_->ops->dfs().get(), &link_, [this](uint64_t id) {
      return id != 0 && id == cluster_->over_inode_quota.load();
    });
  }
  // The metadata is handed over ready-made, so these tests need no bucket and no S3 server.
  static tiering::ObjectMeta Object(const std::string& key) {
    tiering::ObjectMeta object;
    object.key = key;
    object.size = 3;
    object.etag = "e3";
    return object;
  }
  LormErr Create(const std::string& key) {
    tiering::ObjectMeta object = Object(key);
    return processor_->CreateOne(object, true);
  }
  LormErr Delete(const std::string& key) {
    tiering::ObjectMeta object = Object(key);
    return processor_->DeleteOne(object);
  }
  size_t FilesSent() const { return cluster_->Requests(MkFileWithPatternMsg::kType).size(); }

  // Declared before the processor, which is therefore destroyed first, while the link and the DFS
  // it points to still exist.
  std::unique_ptr<ImportCluster> cluster_;
  s3link::BucketLink link_;
  std::unique_ptr<FileProcessor> processor_;
};

TEST_F(SubscribeFileProcessorTest, CreatesTheStubBelowItsDirectoriesOnce) {
  Use();
  EXPECT_EQ(Create("d/e/f"), LormErr_OK);
  std::optional<EntryInfo> stub = cluster_->Stub("d/e/f");
  ASSERT_TRUE(stub);
  EXPECT_TRUE(cluster_->Stub("d/e"));
  EXPECT_EQ(Create("d/e/f"), LormErr_AlreadyExist);
  EXPECT_EQ(cluster_->Stub("d/e/f")->entry_id, stub->entry_id);
  EXPECT_EQ(Create("top"), LormErr_OK);
  EXPECT_TRUE(cluster_->Stub("top"));
}

TEST_F(SubscribeFileProcessorTest, KeysOutsideTheKeyRuleAreRefusedBeforeAnythingIsSent) {
  Use();
  // The explicit length 3 keeps the NUL inside the key; without it the string would end at "x",
  // which is a valid key. The names of 256 bytes are one over the limit, once as the file and once
  // as a directory in the middle.
  const std::string keys[] = {"", "a/b/", "a//b", "/a", "./x", "a/../../etc", "..", std::string("x\0y", 3),
                              std::string(256, 'n'), "a/" + std::string(256, 'n') + "/b"};
  socktest::LogCapture log;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Create(key), LormErr_NotSupported);
    EXPECT_EQ(Delete(key), LormErr_NotSupported);
  }
  EXPECT_EQ(FilesSent(), 0u);
  // No directory was left behind either, although several of the keys begin with a/.
  EXPECT_FALSE(cluster_->Stub("a"));
  EXPECT_NE(log.Log().find("Invalid obj path=a/b/ link="), std::string::npos);
  // The longest name a component may have is still a file.
  EXPECT_EQ(Create(std::string(255, 'n')), LormErr_OK);
}

TEST_F(SubscribeFileProcessorTest, AParentGoneFromUnderTheCacheIsLookedUpAgainOnce) {
  Use();
  // Makes d, so that the next creation can take it from the directory cache.
  ASSERT_EQ(Create("d/first"), LormErr_OK);
  // Only one reply is scripted and d itself still exists, so the second attempt succeeds. That
  // gives 3 requests in all: one for d/first and two for d/second.
  cluster_->ns.names.results().Set(MkFileWithPatternMsg::kType, sim::SimResultScript::kAnyOp, LormErr_DontExist, 1);
  socktest::LogCapture log;
  EXPECT_EQ(Create("d/second"), LormErr_OK);
  EXPECT_TRUE(cluster_->Stub("d/second"));
  EXPECT_EQ(FilesSent(), 3u);
  EXPECT_NE(log.Log().find("Failed to create file=d/second err=DontExist use_cache=1"), std::string::npos)
      << log.Log();
  // Without the cache there is no second retry.
  cluster_->ns.names.results().Set(MkFileWithPatternMsg::kType, sim::SimResultScript::kAnyOp, LormErr_DontExist, 2);
  EXPECT_EQ(Create("d/third"), LormErr_DontExist);
  EXPECT_EQ(FilesSent(), 5u);
}

TEST_F(SubscribeFileProcessorTest, AProjectOverItsInodeQuotaGetsNoFile) {
  Use(9);
  cluster_->over_inode_quota = 9;
  EXPECT_EQ(Create("q"), LormErr_QuotaExceeded);
  // The quota is checked before the creation request, so the refusal costs the metadata server no
  // file.
  EXPECT_EQ(FilesSent(), 0u);
  cluster_->over_inode_quota = 0;
  EXPECT_EQ(Create("q"), LormErr_OK);
}

TEST_F(SubscribeFileProcessorTest, DeletesRemoveFilesOnly) {
  Use();
  ASSERT_EQ(Create("d/f"), LormErr_OK);
  // A key that names a directory is refused with the same code as a malformed key, and the
  // directory stays.
  EXPECT_EQ(Delete("d"), LormErr_NotSupported);
  EXPECT_TRUE(cluster_->Stub("d"));
  EXPECT_EQ(Delete("d/f"), LormErr_OK);
  EXPECT_FALSE(cluster_->Stub("d/f"));
  EXPECT_EQ(Delete("d/f"), LormErr_DontExist);
  // A missing parent directory gives the same result as a missing file, so a caller needn't tell
  // the two apart.
  EXPECT_EQ(Delete("nowhere/f"), LormErr_DontExist);
}

}  // namespace
