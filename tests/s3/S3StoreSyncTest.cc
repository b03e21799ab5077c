// The synchroniser's S3 step against the stand-in, into an S3Store: a full
// answer replaces buckets, tierings and links; a short answer carries
// tierings only and must leave buckets and links as they were.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimClusterState.h"
#include "net/rpc/RpcTestSupport.h"
#include "net/udp/UDPServer.h"
#include "nodes/sync/CoreSync.h"
#include "nodes/sync/SyncTestSupport.h"
#include "s3/S3Store.h"
#include "support/UdpTestEnv.h"

namespace {

S3BucketCfg Bucket(uint32_t id) {
  S3BucketCfg bucket;
  bucket.bucket_id = id;
  bucket.bucket_name = "b" + std::to_string(id);
  return bucket;
}

S3TieringCfg Tiering(uint32_t tid, const std::string& path) {
  S3TieringCfg cfg;
  cfg.tid = tid;
  cfg.path = path;
  cfg.buckets.bucket_id = 1;
  return cfg;
}

class S3StoreSyncTest : public testing::Test {
 protected:
  S3StoreSyncTest() {
    state_.Install(cluster_);
    master_.node = synctest::MgrNode(env_, cluster_.Listen(sim::SimRole::kMgr));
  }
  ~S3StoreSyncTest() override { cluster_.Stop(); }

  // One round of the synchroniser's S3 step, wired to the store as the
  // application wires it.
  bool Sync() {
    CoreSync::Deps deps{
        // The S3 step alone: no management address to ask, no quota list.
        .mgr_udp = {.server = &udp_, .cluster_addr = [] { return std::string(); }, .port = 0},
        .set_exceeded_inode_projects = [](const std::list<uint64_t>&) {},
        .sync_s3_info = [this](auto& bucket_ids, auto& buckets, auto& tiering_ids, auto& tierings, auto& links,
                               S3InfoForm form) {
          store_.SyncS3InfoFromList(bucket_ids, buckets, tiering_ids, tierings, links, form);
        }};
    deps.masters = &master_;
    CoreSync sync(std::move(deps));
    return sync.DownloadAndSyncS3Info();
  }

  std::list<uint32_t> BucketIds() const {
    std::list<uint32_t> ids;
    std::list<S3BucketCfg> cfgs;
    store_.GetS3BucketCfgAsList(ids, cfgs);
    return ids;
  }

  LoopbackNodeEnv env_;
  NetFilter udp_filter_;
  AckCache udp_acks_;
  UDPServer udp_{&udp_filter_, NicAddressList{}, &udp_acks_, 0, UdpTestEnv(nullptr, 65536)};
  sim::ClusterSim cluster_;
  sim::SimClusterState state_;
  rpctest::FixedMasterMgr master_;
  S3Store store_;
};

TEST_F(S3StoreSyncTest, ShortAnswerLeavesBucketsAndLinksAsTheyWere) {
  sim::SimClusterDesc desc;
  desc.buckets = {Bucket(1), Bucket(2)};
  desc.tierings = {Tiering(4, "/hot")};
  s3link::BucketLink link;
  link.link_id = 6;
  link.root_dir = "/l";
  link.import_cfg.bucket_id = 2;
  desc.links = {link};
  state_.Set(desc);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(BucketIds(), (std::list<uint32_t>{1, 2}));
  S3TieringCfg tiering;
  EXPECT_TRUE(store_.GetS3TieringCfg(4, tiering));
  S3LinkCfg link_cfg;
  EXPECT_TRUE(store_.GetS3LinkCfg(6, link_cfg));

  desc.tierings = {Tiering(5, "/warm")};
  state_.Set(desc);
  state_.tiering().SetShortS3Info(true);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(BucketIds(), (std::list<uint32_t>{1, 2}));
  EXPECT_TRUE(store_.GetS3LinkCfg(6, link_cfg));
  EXPECT_EQ(link_cfg.bucket.bucket_id, 2u);
  EXPECT_FALSE(store_.GetS3TieringCfg(4, tiering)) << "the tierings follow the short answer";
  ASSERT_TRUE(store_.GetS3TieringCfg(5, tiering));
  EXPECT_EQ(tiering.path, "/warm");

  // A full answer without buckets says there are none.
  desc.buckets.clear();
  desc.links.clear();
  state_.Set(desc);
  state_.tiering().SetShortS3Info(false);
  ASSERT_TRUE(Sync());
  EXPECT_TRUE(BucketIds().empty());
  EXPECT_FALSE(store_.GetS3LinkCfg(6, link_cfg));
  EXPECT_TRUE(store_.GetS3TieringCfg(5, tiering));
}

}  // namespace
