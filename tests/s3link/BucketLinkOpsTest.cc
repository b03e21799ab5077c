/*
 * Drives BucketLinkOps against a simulated cluster in which a link table plays the management
 * server, and checks both what a call returns and which requests it sent. A fixture test usually
 * seeds links into the table, calls an operation and then reads back the caller's link or map, the
 * recorded requests, the log or the table itself. Results scripted into the table make a chosen
 * operation fail, and the recording clock turns retry waits into a list that can be compared.
 * Requests add up in the cluster over a test, so tests that go through several cases clear the
 * records after seeding.
 */
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster-sim/ClusterSim.h"
#include "common/toolkit/LogCapture.h"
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
using s3link::BucketLinkState;
using s3link::LinkHistory;

class BucketLinkOpsTest : public testing::Test {
 protected:
  // Connects what an operation needs to reach the simulated master: the table answers inside the
  // cluster, the master node is built from the cluster's management listener, and the map finds it
  // through `app`. The map holds only a pointer to masters_, so both must live for the whole test.
  BucketLinkOpsTest() {
    table_.Install(cluster_);
    masters_.master = synctest::MgrNode(node_env_, cluster_.Listen(sim::SimRole::kMgr));
    map_.app = &masters_;
  }
  // Members are destroyed in reverse order, so table_ goes before cluster_. Stopping in the body
  // ends the cluster while its table still exists.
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
    // Ids start at 1 and the vector at 0, so every id in `deleted` must lie in 1..count. Seed(5,
    // {4}) marks links[3].
    for (uint32_t id : deleted) links[id - 1].state = BucketLink::kStateDeleted;
    table_.Seed(links);
  }

  // The operations and pages asked, in order: "list", "page 2", ...
  std::vector<std::string> Asked() const {
    std::vector<std::string> asked;
    for (const sim::SimRequestPtr& req : cluster_.Requests(BucketLinkOpMsg::kType)) {
      const auto* ask = req->As<BucketLinkOpMsg>();
      // Any operation other than kListLinks is taken for a page request, so this helper suits only
      // tests that send nothing but listings.
      if (ask->op.op == BucketLinkOp::kListLinks) {
        asked.push_back("list");
      } else {
        // These are EXPECTs because an ASSERT needs a function returning void.
        EXPECT_EQ(ask->page_size, BucketLinkOps::kListPageSize);
        EXPECT_EQ(ask->feature_flags, BucketLinkOpMsg::kAskTotal | BucketLinkOpMsg::kWithSearchKey);
        asked.push_back("page " + std::to_string(ask->page_number));
      }
    }
    return asked;
  }

  LoopbackNodeEnv node_env_;
  sim::ClusterSim cluster_;
  sim::SimLinkTable table_;
  nstest::FixedMasters masters_;
  // Given as the clock to the BucketLinkOps of the fixture's tests; Pauses() then lists the waits
  // asked for, in order.
  nstest::RecordingClock clock_;
  ClusterMap map_;
};

// Paging goes on as long as a page is full on the wire and brings something new. A short page, an
// empty page or a repeated one ends it. With 8000 links to a page, 7999 links need one request,
// while exactly 8000 need a second that comes back empty.
TEST_F(BucketLinkOpsTest, ListLinksPagesOnWhileTheAnswersAreFull) {
  struct Case {
    const char* name;
    uint32_t links;
    // Deleted links on the first page are still listed, those on later pages are dropped. So 8000
    // links with ten of them deleted list 8000, but 16010 with ten deleted on page 2 list 16000.
    std::vector<uint32_t> deleted;
    std::vector<std::string> asked;
    size_t listed;
    // Links of the last page asked, which must be listed.
    std::vector<uint32_t> last_page = {};
    // How the server pages.
    sim::SimLinkPaging paging = {};
  };
  std::vector<uint32_t> deleted_in_first;
  std::vector<uint32_t> deleted_in_second;
  std::vector<uint32_t> third_page;
  // Page 1 holds ids 1..8000, page 2 holds 8001..16000 and page 3 the rest, so the three lists
  // fall on one page each: 100..109, 8100..8109 and 16001..16010.
  for (uint32_t i = 0; i < 10; ++i) {
    deleted_in_first.push_back(100 + i);
    deleted_in_second.push_back(8100 + i);
    third_page.push_back(16001 + i);
  }
  const std::vector<Case> cases = {
      {"below one page", 7999, {}, {"list"}, 7999},
      {"one full page", 8000, {}, {"list", "page 2"}, 8000},
      {"one full page with deleted links", 8000, deleted_in_first, {"list", "page 2"}, 8000},
      // A full page says more may follow: only the third, empty, ends it.
      {"two full pages", 16000, {}, {"list", "page 2", "page 3"}, 16000},
      {"past two pages", 16001, {}, {"list", "page 2", "page 3"}, 16001, {16001}},
      // The second page is full on the wire although ten of its links are
      // not kept: the listing must still go on. Judged by the map, which
      // then holds 15990 links, short of 2 * 8000, it would end here and
      // lose the ten links of page 3.
      {"deleted links in a later page", 16010, deleted_in_second, {"list", "page 2", "page 3"}, 16000, third_page},
      // A total without the Deleted links (16000) is reached after page 2
      // although page 3 holds ten more: the total says nothing of the pages.
      {"a total without deleted links, these in the first page",
       16010,
       deleted_in_first,
       {"list", "page 2", "page 3"},
       16010,
       third_page,
       {.total_without_deleted = true}},
      {"a total without deleted links, these in a later page",
       16010,
       deleted_in_second,
       {"list", "page 2", "page 3"},
       16000,
       third_page,
       {.total_without_deleted = true}},
      // Page 3 comes back full with the links of page 2: nothing new, the
      // server is not moving on.
      {"a server that repeats its last page",
       16000,
       {},
       {"list", "page 2", "page 3"},
       16000,
       {},
       {.repeat_last_page = true}},
      // The repeated page's Deleted links were not kept, and are not new
      // for that.
      {"a server that repeats a last page with deleted links",
       16000,
       deleted_in_second,
       {"list", "page 2", "page 3"},
       15990,
       {},
       {.repeat_last_page = true}},
  };
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Seed(k.links, k.deleted);
    table_.SetPaging(k.paging);
    // Without this, Asked() would also return the requests of the cases before.
    cluster_.ClearRecords();
    // The map starts with an entry the server does not have. A successful listing replaces the
    // content instead of adding to it, so 999999 must be gone afterwards.
    std::map<unsigned int, BucketLink> links = {{999999, BucketLink{}}};
    ASSERT_EQ(ops.ListLinks(links, 0), LormErr_OK);
    EXPECT_EQ(Asked(), k.asked);
    EXPECT_EQ(links.size(), k.listed);
    EXPECT_EQ(links.count(999999), 0u);
    for (uint32_t id : k.last_page) EXPECT_EQ(links.count(id), 1u) << id;
    // For a deleted id the expected presence depends on its page alone: 105 is in the map, 8105 is
    // not.
    for (uint32_t id : k.deleted) EXPECT_EQ(links.count(id) != 0, id <= BucketLinkOps::kListPageSize) << id;
  }
}

// Once the first request has succeeded, a failing page does not fail the call: it returns OK with
// the 8000 links it has. The error number makes no difference, which is why two are tried.
TEST_F(BucketLinkOpsTest, FailingPageEndsThePagingAndKeepsWhatWasListed) {
  struct Case {
    const char* name;
    int32_t errno_result;
  };
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  for (const Case& k : {Case{"not supported", sim::SimLinkTable::kEOPNOTSUPP}, Case{"invalid", 22}}) {
    SCOPED_TRACE(k.name);
    // Three full pages, so the paging can end after page 2 only because of the failure.
    Seed(24000);
    cluster_.ClearRecords();
    // The last argument limits the failure to one request. Had the paging gone on, the next page
    // would have been answered and would show up in Asked().
    table_.script().Set(BucketLinkOpMsg::kType, BucketLinkOp{BucketLinkOp::kListPartLinks, 0}.Code(), k.errno_result,
                        1);
    std::map<unsigned int, BucketLink> links;
    EXPECT_EQ(ops.ListLinks(links, 0), LormErr_OK);
    EXPECT_EQ(Asked(), (std::vector<std::string>{"list", "page 2"}));
    EXPECT_EQ(links.size(), 8000u);
  }
}

// Unlike a later page, a refused first request is returned to the caller, here 22 as
// LormErr_InvalidArgument. The map keeps its old entry, so it may be replaced only after an answer
// has come, and no page is asked for.
TEST_F(BucketLinkOpsTest, FailedFirstRequestLeavesTheMap) {
  Seed(3);
  table_.ScriptLinkOp(BucketLinkOp{BucketLinkOp::kListLinks, 0}, 22);
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  std::map<unsigned int, BucketLink> links = {{7, BucketLink{}}};
  EXPECT_EQ(ops.ListLinks(links, 0), LormErr_InvalidArgument);
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(Asked(), (std::vector<std::string>{"list"}));
}

// ListPartLinks adds to the caller's map and never overwrites: link 3 keeps the root "mine".
// Deleted link 4 is left out of the map but counted in the total, so the map ends with links 1, 2,
// 3 and 5 while the total is 5.
TEST_F(BucketLinkOpsTest, ListPartLinksSkipsDeletedAndKeepsHeldLinks) {
  Seed(5, {4});
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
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
  // The same `total` is passed again and is overwritten, from 5 to the 1 link that matches the
  // key.
  ASSERT_EQ(ops.ListPartLinks(keyed, total, 1, 10, "l2"), LormErr_OK);
  EXPECT_EQ(keyed.size(), 1u);
  EXPECT_EQ(total, 1u);
}

// A link of the stand-in's table in `state`, root "/l<id>".
BucketLink HeldLink(uint32_t id, uint8_t state) {
  BucketLink link;
  link.link_id = id;
  link.root_dir = "/l" + std::to_string(id);
  link.state = state;
  link.import_cfg.bucket_id = 5;
  return link;
}

TEST_F(BucketLinkOpsTest, TransientAnswersAreSentSixteenTimes) {
  LogCapture capture(Log_WARN);
  table_.Seed({HeldLink(1, BucketLinkState::kImported)});
  // Set without a count, the result holds for every send, so all sixteen attempts fail and the
  // last error reaches the caller.
  table_.ScriptLinkOp(BucketLinkOp{BucketLinkOp::kStatLink, 0}, 70);
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  BucketLink link;
  link.link_id = 1;
  EXPECT_EQ(ops.StatLink(link), LormErr_RpcSendFailed);
  // Sixteen sends leave room for fifteen pauses: 0 after the first failure, one more after each
  // further one, and 10 from the eleventh on.
  EXPECT_EQ(cluster_.Requests(BucketLinkOpMsg::kType).size(), 16u);
  // min(n, 10) seconds after the n-th failure, none after the last.
  EXPECT_EQ(clock_.Pauses(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10, 10}));
  // The warning counts failures from 1 and is also written for the last one, after which nothing
  // is sent. The "/16" behind the number keeps 1 from matching 10 to 16.
  for (int n = 1; n <= 16; ++n)
    EXPECT_EQ(capture.Find("WARN", "Send failed msg=2184 retries=" + std::to_string(n) + "/16").size(), 1u) << n;
  EXPECT_EQ(link.root_dir, "") << "a failed stat leaves the link";
}

TEST_F(BucketLinkOpsTest, StatLinkAnswers) {
  struct Case {
    const char* name;
    uint32_t id;
    // Without a value the table answers from its links. A scripted 0 reports success but carries
    // no link, which must still come out as LormErr_DontExist.
    std::optional<int32_t> scripted;
    LormErr result;
    // The root expected in the caller's link afterwards: "mine" means it was left alone, "/l<id>"
    // that the answer was copied into it.
    std::string root_dir;
  };
  const Case cases[] = {
      {"held", 1, std::nullopt, LormErr_OK, "/l1"},
      {"deleted: copied all the same", 2, std::nullopt, LormErr_DontExist, "/l2"},
      {"unknown", 9, std::nullopt, LormErr_DontExist, "mine"},
      {"success without a link", 1, 0, LormErr_DontExist, "mine"},
      {"refused", 1, 22, LormErr_InvalidArgument, "mine"},
  };
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_.Seed({HeldLink(1, BucketLinkState::kExporting), HeldLink(2, BucketLinkState::kDeleted)});
    // A scripted result lasts beyond its case, so it is removed before the next one is set up.
    table_.script().Clear();
    if (c.scripted) table_.ScriptLinkOp(BucketLinkOp{BucketLinkOp::kStatLink, 0}, *c.scripted);
    BucketLink link;
    link.link_id = c.id;
    link.root_dir = "mine";
    EXPECT_EQ(ops.StatLink(link), c.result);
    EXPECT_EQ(link.root_dir, c.root_dir);
  }
}

// Failing a running job changes the caller's link, its history and the server's copy. The target
// state follows the running one: importing becomes import failed, exporting becomes export failed.
TEST_F(BucketLinkOpsTest, UpdateStateToFailedEndsTheRunningJob) {
  struct Case {
    uint8_t state;
    uint8_t failed;
    bool import;
  };
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  for (const Case& c : {Case{BucketLinkState::kImporting, BucketLinkState::kImportFailed, true},
                        Case{BucketLinkState::kExporting, BucketLinkState::kExportFailed, false}}) {
    SCOPED_TRACE(int{c.state});
    BucketLink link = HeldLink(1, c.state);
    link.history.state = c.state;
    link.history.start_time = "2026-01-01 00:00:00";
    table_.Seed({link});
    // Cleared after seeding and just before the call, so that `sent` holds this case's two updates
    // only.
    cluster_.ClearRecords();
    ASSERT_EQ(ops.UpdateStateToFailed(link), LormErr_OK);
    EXPECT_EQ(link.state, c.failed);
    EXPECT_EQ(link.history.state, c.failed);
    // A time written as year-month-day and hours:minutes:seconds takes 10 + 1 + 8 = 19 characters,
    // so the size tells that an end time was filled in.
    EXPECT_EQ(link.history.end_time.size(), 19u) << link.history.end_time;
    std::vector<std::string> sent;
    for (const sim::SimRequestPtr& req : cluster_.Requests(BucketLinkOpMsg::kType))
      sent.push_back(req->As<BucketLinkOpMsg>()->op.ToStr());
    // The state goes first and the history second; a refused state update must leave no ended run
    // behind.
    EXPECT_EQ(sent, (std::vector<std::string>{"UpdateLink.State", "UpdateLink.History"}));
    // The stand-in holds the failed state and the ended run.
    EXPECT_EQ(table_.Link(1)->state, c.failed);
    // Runs are kept apart by kind, so the flag has to fit the job's direction to find the run.
    ASSERT_EQ(table_.Runs(1, c.import).size(), 1u);
    EXPECT_EQ(table_.Runs(1, c.import)[0].end_time, link.history.end_time);
  }
}

// Only a link with a job in progress can be failed. An exported one is turned down before anything
// is sent, and its state stays.
TEST_F(BucketLinkOpsTest, UpdateStateToFailedRefusesALinkWithoutAJob) {
  LogCapture capture(Log_WARN);
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  BucketLink link = HeldLink(1, BucketLinkState::kExported);
  table_.Seed({link});
  cluster_.ClearRecords();
  EXPECT_EQ(ops.UpdateStateToFailed(link), LormErr_FatalError);
  EXPECT_EQ(capture.Find("ERR", "Invalid link state=Exported").size(), 1u);
  EXPECT_TRUE(cluster_.Requests(BucketLinkOpMsg::kType).empty());
  EXPECT_EQ(link.state, BucketLinkState::kExported);

  // A refused state update ends it before the history is sent.
  link = HeldLink(1, BucketLinkState::kImporting);
  table_.ScriptLinkOp(BucketLinkOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, 22);
  EXPECT_EQ(ops.UpdateStateToFailed(link), LormErr_InvalidArgument);
  EXPECT_EQ(capture.Find("ERR", "Failed to update bucketlink err=").size(), 1u);
  // The first, refused call sent nothing, so this single request is the state update, and no
  // history followed it.
  EXPECT_EQ(cluster_.Requests(BucketLinkOpMsg::kType).size(), 1u);
}

TEST_F(BucketLinkOpsTest, RequestsCarryTheirFlagsAndFields) {
  table_.Seed({HeldLink(1, BucketLinkState::kImported)});
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  BucketLink link = HeldLink(1, BucketLinkState::kImported);
  // Starts with a state other than the one SubscribeLink sends, so the 1 found in the request
  // below was put there by the call.
  link.subscribe_cfg.subscribe_state = 2;
  link.subscribe_cfg.prefix = "p/";
  link.subscribe_cfg.server_type = 3;
  link.subscribe_cfg.confirm_bucket = "b";
  link.subscribe_cfg.confirm_object = "o";
  ASSERT_EQ(ops.UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kConfig}, true), LormErr_OK);
  ASSERT_EQ(ops.SubscribeLink(link, true), LormErr_OK);
  ASSERT_EQ(ops.SubscribeLink(link, false), LormErr_OK);
  ASSERT_EQ(ops.UnSubscribeLink(link), LormErr_OK);
  ASSERT_EQ(ops.CleanLink(link), LormErr_OK);
  const std::vector<sim::SimRequestPtr> sent = cluster_.Requests(BucketLinkOpMsg::kType);
  // An ASSERT, since the checks below index sent[0] to sent[4] in the order of the calls above.
  ASSERT_EQ(sent.size(), 5u);
  const auto* update = sent[0]->As<BucketLinkOpMsg>();
  EXPECT_EQ(update->op, (BucketLinkOp{BucketLinkOp::kUpdateLink, BucketLinkOp::kConfig}));
  EXPECT_EQ(update->feature_flags, BucketLinkOpMsg::kForceUpdate);
  const auto* subscribe = sent[1]->As<BucketLinkOpMsg>();
  EXPECT_EQ(subscribe->feature_flags, BucketLinkOpMsg::kSubscribeFlag);
  EXPECT_EQ(subscribe->link.subscribe_cfg.subscribe_state, 1) << "sent awaiting confirmation";
  EXPECT_EQ(subscribe->link.subscribe_cfg.confirm_bucket, "b");
  EXPECT_EQ(subscribe->link.subscribe_cfg.confirm_object, "o");
  EXPECT_EQ(sent[2]->As<BucketLinkOpMsg>()->feature_flags, 0);
  // Unsubscribing sends an emptied subscription: the prefix "p/" and server type 3 set above do
  // not travel with it.
  const auto* unsubscribe = sent[3]->As<BucketLinkOpMsg>();
  EXPECT_EQ(unsubscribe->link.subscribe_cfg.subscribe_state, 0);
  EXPECT_EQ(unsubscribe->link.subscribe_cfg.prefix, "");
  EXPECT_EQ(unsubscribe->link.subscribe_cfg.server_type, 0);
  EXPECT_EQ(sent[4]->As<BucketLinkOpMsg>()->op.op, BucketLinkOp::kCleanLink);
  EXPECT_EQ(table_.Link(1)->subscribe_cfg.subscribe_state, 0) << "the stand-in took the unsubscription";
}

TEST_F(BucketLinkOpsTest, HistoryLinkAnswersTheLinkAndItsRunsOfOneKind) {
  LinkHistory old_import;
  old_import.state = BucketLinkState::kImported;
  old_import.end_time = "2026-01-01 01:00:00";
  LinkHistory old_export;
  old_export.state = BucketLinkState::kExported;
  table_.Seed({HeldLink(1, BucketLinkState::kImporting)}, {{1, true, old_import}, {1, false, old_export}});
  BucketLinkOps ops(map_, DFS::NoQuotaCheck(), clock_);
  for (bool import : {true, false}) {
    BucketLink link;
    link.link_id = 1;
    // Starts with three blank entries. The answer replaces them, so one entry remains rather than
    // four.
    std::deque<LinkHistory> history(3);
    ASSERT_EQ(ops.HistoryLink(link, history, import), LormErr_OK);
    EXPECT_EQ(link.root_dir, "/l1");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].state, import ? BucketLinkState::kImported : BucketLinkState::kExported);
    EXPECT_EQ(cluster_.Requests(BucketLinkOpMsg::kType).back()->As<BucketLinkOpMsg>()->import_history, import);
  }
  BucketLink unknown;
  unknown.link_id = 7;
  // A failed lookup must not clear what the caller holds: the two entries stay.
  std::deque<LinkHistory> kept(2);
  EXPECT_EQ(ops.HistoryLink(unknown, kept, true), LormErr_DontExist);
  EXPECT_EQ(kept.size(), 2u);
}

// The stop flag and the runtime error live in the object and need no server, so an empty map is
// enough. Reset() clears both, which lets one object serve several runs.
TEST(BucketLinkOpsFlagsTest, StopAndErrorUntilReset) {
  ClusterMap map;
  BucketLinkOps ops(map, DFS::NoQuotaCheck(), RpcClock::NeverAborted());
  EXPECT_TRUE(ops.KeepRunning());
  EXPECT_EQ(ops.RuntimeErr(), LormErr_OK);
  ops.SetStopRunning();
  ops.SetRuntimeErr(LormErr_QuotaExceeded);
  EXPECT_FALSE(ops.KeepRunning());
  EXPECT_EQ(ops.RuntimeErr(), LormErr_QuotaExceeded);
  ops.Reset();
  EXPECT_TRUE(ops.KeepRunning());
  EXPECT_EQ(ops.RuntimeErr(), LormErr_OK);
}

}  // namespace
