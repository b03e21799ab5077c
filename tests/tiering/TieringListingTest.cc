// The tiering works' listing step against the stand-in master: the list it
// asks for, what replaces the caller's list, and the two failures it
// reports.
#include "tiering/TieringListing.h"

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimTieringTable.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "nodes/sync/SyncTestSupport.h"

namespace {

class FixedMasters : public MasterMgrSource {
 public:
  NodeRef RefMasterMgrWithin(int) override { return master; }
  NodeRef master;
};

S3TieringCfg Tiering(uint32_t tid, const std::string& path) {
  S3TieringCfg cfg;
  cfg.tid = tid;
  cfg.path = path;
  cfg.buckets.bucket_id = 1;
  return cfg;
}

class TieringListingTest : public testing::Test {
 protected:
  TieringListingTest() {
    table_.Install(cluster_, nullptr);
    table_.Seed({}, {Tiering(3, "/a"), Tiering(5, "/b")});
    masters_.master = synctest::MgrNode(node_env_, cluster_.Listen(sim::SimRole::kMgr));
    env_.masters = &masters_;
  }
  ~TieringListingTest() override { cluster_.Stop(); }

  LoopbackNodeEnv node_env_;
  sim::ClusterSim cluster_;
  sim::SimTieringTable table_;
  FixedMasters masters_;
  // No map to refresh, no stop, no project over its inode quota, and
  // pauses no stop ends.
  WorkEnv env_{.init_common = [] {},
               .stopping = [] { return false; },
               .inode_quota = [](uint64_t) { return false; },
               .clock = &RpcClock::NeverAborted()};
};

TEST_F(TieringListingTest, ListsReplaceTheCallersList) {
  struct Case {
    uint32_t tid;
    std::vector<std::string> paths;
  };
  // An id the master lacks answers DontExist with no list: still a list.
  const Case cases[] = {{0, {"/a", "/b"}}, {5, {"/b"}}, {9, {}}};
  for (const Case& c : cases) {
    TieringListing listing(env_);
    std::list<S3TieringCfg> out = {Tiering(77, "/stale")};
    PaskAgent::ResMes result;
    ASSERT_TRUE(listing.RequestTiering(Tiering(c.tid, ""), out, &result)) << c.tid;
    std::vector<std::string> paths;
    for (const S3TieringCfg& cfg : out) paths.push_back(cfg.path);
    EXPECT_EQ(paths, c.paths) << c.tid;
    EXPECT_EQ(result.error_code(), 0u);
    EXPECT_EQ(result.result(), "");
  }
  std::vector<uint32_t> asked;
  for (const auto& req : cluster_.Requests(S3TieringInfoMsg::kType)) {
    const auto* msg = req->As<S3TieringInfoMsg>();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->op, S3TieringInfoMsg::kOpList);
    asked.push_back(msg->tiering_id);
  }
  EXPECT_EQ(asked, (std::vector<uint32_t>{0, 5, 9}));
}

TEST_F(TieringListingTest, ReportsNoMasterAndFailedExchange) {
  struct Case {
    bool master;
    const char* text;
  };
  const Case cases[] = {{false, "Faield to ref master mgr for tiering request."}, {true, "Faield to request tiering."}};
  const NodeRef master = masters_.master;
  for (const Case& c : cases) {
    masters_.master = c.master ? master : nullptr;
    // Closing the connection fails the exchange.
    if (c.master) cluster_.SetFault(S3TieringInfoMsg::kType, sim::SimFault::Close());
    TieringListing listing(env_);
    std::list<S3TieringCfg> out = {Tiering(77, "/kept")};
    PaskAgent::ResMes result;
    EXPECT_FALSE(listing.RequestTiering(Tiering(0, ""), out, &result)) << c.text;
    EXPECT_EQ(result.error_code(), 1u);
    EXPECT_EQ(result.result(), c.text);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().path, "/kept");
  }
}

}  // namespace
