#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimLinkTable.h"
#include "namespace/NamespaceCluster.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "nodes/sync/SyncTestSupport.h"
#include "s3link/BucketLinkOps.h"

namespace {

using s3link::BucketLink;
using s3link::BucketLinkOp;
using s3link::BucketLinkOpMsg;
using s3link::BucketLinkOps;

class BucketLinkOpsTest : public testing::Test {
 protected:
  BucketLinkOpsTest() {
    table_.Install(cluster_);
    masters_.master = synctest::MgrNode(cluster_.Listen(sim::SimRole::kMgr));
    map_.app = &masters_;
  }
  ~BucketLinkOpsTest() override { cluster_.Stop(); }

  // Links 1..count; those in `deleted` are in state Deleted.
  void Seed(uint32_t count, const std::vector<uint32_t>& deleted = {}) {
    std::vector<BucketLink> links;
    for (uint32_t id = 1; id <= count; ++id) {
      BucketLink link;
      link.link_id = id;
      link.root_dir = "/l" + std::to_string(id);
      links.push_back(link);
    }
    for (uint32_t id : deleted) links[id - 1].state = BucketLink::kStateDeleted;
    table_.Seed(links);
  }

  // The operations and pages asked, in order: "list", "page 2", ...
  std::vector<std::string> Asked() const {
    std::vector<std::string> asked;
    for (const sim::SimRequestPtr& req : cluster_.Requests(BucketLinkOpMsg::kType)) {
      const auto* ask = req->As<BucketLinkOpMsg>();
      if (ask->op.op == BucketLinkOp::kListLinks) {
        asked.push_back("list");
      } else {
        EXPECT_EQ(ask->page_size, BucketLinkOps::kListPageSize);
        EXPECT_EQ(ask->feature_flags, BucketLinkOpMsg::kAskTotal | BucketLinkOpMsg::kWithSearchKey);
        asked.push_back("page " + std::to_string(ask->page_number));
      }
    }
    return asked;
  }

  synctest::LoopbackNodeEnv node_env_;
  sim::ClusterSim cluster_;
  sim::SimLinkTable table_;
  nstest::FixedMasters masters_;
  nstest::RecordingClock clock_;
  ClusterMap map_;
};

TEST_F(BucketLinkOpsTest, ListLinksPagesOnWhileTheAnswersAreFull) {
  struct Case {
    const char* name;
    uint32_t links;
    std::vector<uint32_t> deleted;
    std::vector<std::string> asked;
    size_t listed;
  };
  std::vector<uint32_t> deleted_in_first;
  std::vector<uint32_t> deleted_in_second;
  for (uint32_t i = 0; i < 10; ++i) {
    deleted_in_first.push_back(100 + i);
    deleted_in_second.push_back(8100 + i);
  }
  const std::vector<Case> cases = {
      {"below one page", 7999, {}, {"list"}, 7999},
      {"one full page", 8000, {}, {"list", "page 2"}, 8000},
      {"one full page with deleted links", 8000, deleted_in_first, {"list", "page 2"}, 8000},
      {"two full pages", 16000, {}, {"list", "page 2"}, 16000},
      {"past two pages", 16001, {}, {"list", "page 2", "page 3"}, 16001},
      // The second page is full on the wire although ten of its links are
      // not kept: the listing must still go on.
      {"deleted links in a later page", 16010, deleted_in_second, {"list", "page 2", "page 3"}, 16000},
  };
  BucketLinkOps ops(map_, clock_);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Seed(k.links, k.deleted);
    cluster_.ClearRecords();
    std::map<unsigned int, BucketLink> links = {{999999, BucketLink{}}};
    ASSERT_EQ(ops.ListLinks(links, 0), LormErr_OK);
    EXPECT_EQ(Asked(), k.asked);
    EXPECT_EQ(links.size(), k.listed);
    EXPECT_EQ(links.count(999999), 0u);
  }
}

TEST_F(BucketLinkOpsTest, FailingPageEndsThePagingAndKeepsWhatWasListed) {
  struct Case {
    const char* name;
    int32_t errno_result;
  };
  BucketLinkOps ops(map_, clock_);
  for (const Case& k : {Case{"not supported", sim::SimLinkTable::kEOPNOTSUPP}, Case{"invalid", 22}}) {
    SCOPED_TRACE(k.name);
    Seed(24000);
    cluster_.ClearRecords();
    table_.script().Set(BucketLinkOpMsg::kType, BucketLinkOp{BucketLinkOp::kListPartLinks, 0}.Code(), k.errno_result,
                        1);
    std::map<unsigned int, BucketLink> links;
    EXPECT_EQ(ops.ListLinks(links, 0), LormErr_OK);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"list", "page 2"}));
    EXPECT_EQ(links.size(), 8000u);
  }
}

TEST_F(BucketLinkOpsTest, FailedFirstRequestLeavesTheMap) {
  Seed(3);
  table_.ScriptLinkOp(BucketLinkOp{BucketLinkOp::kListLinks, 0}, 22);
  BucketLinkOps ops(map_, clock_);
  std::map<unsigned int, BucketLink> links = {{7, BucketLink{}}};
  EXPECT_EQ(ops.ListLinks(links, 0), LormErr_InvalidArgument);
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"list"}));
}

TEST_F(BucketLinkOpsTest, ListPartLinksSkipsDeletedAndKeepsHeldLinks) {
  Seed(5, {4});
  BucketLinkOps ops(map_, clock_);
  BucketLink mine;
  mine.link_id = 3;
  mine.root_dir = "mine";
  std::map<unsigned int, BucketLink> links = {{3, mine}};
  unsigned int total = 0;
  ASSERT_EQ(ops.ListPartLinks(links, total, 1, 10, ""), LormErr_OK);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(links.size(), 4u);
  EXPECT_EQ(links.count(4), 0u);
  EXPECT_EQ(links.at(3).root_dir, "mine");
  // A key selects by root directory.
  std::map<unsigned int, BucketLink> keyed;
  ASSERT_EQ(ops.ListPartLinks(keyed, total, 1, 10, "l2"), LormErr_OK);
  EXPECT_EQ(keyed.size(), 1u);
  EXPECT_EQ(total, 1u);
}

}  // namespace
