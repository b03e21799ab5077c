// The stand-in's link table through the agent's retrying sender (RPC), whose
// errno conversion the answers meet as the agent's callers do, and its
// metadata-role answers through the request exchange.
#include "cluster-sim/SimLinkTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SimTablesFixture.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3link/BucketLinkFileOpMsgs.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/s3link/LinkKvMsgs.h"

namespace {

using s3link::BucketLink;
using s3link::BucketLinkOp;
using s3link::BucketLinkOpMsg;
using s3link::BucketLinkOpRespMsg;

// The id stays 0 for a creation, since the table hands out ids itself; calls that go by id pass an
// empty root instead.
BucketLink LinkAt(const std::string& root, uint32_t id = 0) {
  BucketLink link;
  link.link_id = id;
  link.root_dir = root;
  link.import_cfg.bucket_id = 1;
  return link;
}

EntryInfo Entry(const std::string& id, const std::string& parent = "root") {
  EntryInfo entry;
  entry.entry_id = id;
  entry.parent_entry_id = parent;
  entry.entry_type = EntryInfo::kTypeRegular;
  return entry;
}

// Op() and Page() build a request and hand it to Send(), which keeps the exchange in rpc_ for
// Resp() to read. Meanwhile table() reaches the same table directly, to seed it and to look at
// what the messages changed.
class SimLinkTableTest : public simtest::SimTablesFixture {
 protected:
  // One link-table operation through RPC: the converted result.
  LormErr Op(uint8_t op, const BucketLink& link, uint8_t sub_op = 0) {
    BucketLinkOpMsg req;
    req.op = BucketLinkOp{op, sub_op};
    req.link = link;
    return Send(req);
  }
  LormErr Send(BucketLinkOpMsg& req) {
    // A new exchange replaces the held one and its answer with it, so a test that needs a value
    // across two calls copies it first.
    rpc_ = Rpc<BucketLinkOpRespMsg>(BucketLinkOpRespMsg::kType);
    return rpc_->SendWithRetry(req, NODETYPE_Mgmt, 0, false, false);
  }
  const BucketLinkOpRespMsg& Resp() const { return *rpc_->resp; }

  // The ids of one ListPartLinks page, and its total.
  std::vector<uint32_t> Page(uint16_t number, uint16_t size, const char* key, uint32_t* total) {
    BucketLinkOpMsg req;
    req.op = BucketLinkOp{BucketLinkOp::kListPartLinks, 0};
    req.feature_flags = BucketLinkOpMsg::kAskTotal;
    if (key) {
      req.feature_flags |= BucketLinkOpMsg::kWithSearchKey;
      req.search_key = key;
    }
    req.page_number = number;
    req.page_size = size;
    std::vector<uint32_t> ids;
    // A failed send leaves *total as the caller had it; a page past the end is empty too, but
    // still brings its total.
    if (Send(req) != LormErr_OK) return ids;
    for (const auto& [id, link] : Resp().links) ids.push_back(id);
    *total = Resp().total;
    return ids;
  }

  sim::SimLinkTable& table() { return state_.links(); }
  std::unique_ptr<RPC<BucketLinkOpRespMsg>> rpc_;
};

// The agents' keep-alive names no link: it is recorded all the same, and
// a link that starts a job without a working agent goes to the described
// job agent.
TEST_F(SimLinkTableTest, HeartbeatsAndJobAssignment) {
  BucketLink beat;
  beat.working_agent = 31;
  ASSERT_EQ(Op(BucketLinkOp::kUpdateLink, beat, BucketLinkOp::kHeartbeat), LormErr_OK);
  beat.working_agent = 32;
  ASSERT_EQ(Op(BucketLinkOp::kUpdateLink, beat, BucketLinkOp::kHeartbeat), LormErr_OK);
  EXPECT_EQ(table().Heartbeats(), (std::vector<uint32_t>{31, 32}));

  struct Case {
    const char* name;
    uint32_t job_agent;
    uint32_t held_agent;
    uint8_t new_state;
    uint32_t expected;
  };
  const Case cases[] = {
      {"import to the described agent", 40, 0, s3link::BucketLinkState::kImporting, 40},
      {"export to the described agent", 40, 0, s3link::BucketLinkState::kExporting, 40},
      {"no described agent", 0, 0, s3link::BucketLinkState::kImporting, 0},
      {"an assigned link keeps its agent", 40, 9, s3link::BucketLinkState::kImporting, 9},
      {"no job, no agent", 40, 0, s3link::BucketLinkState::kImported, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BucketLink held = LinkAt("/j", 5);
    held.working_agent = k.held_agent;
    table().Seed({held});
    table().SetJobAgent(k.job_agent);
    BucketLink change = held;
    // The request names no agent, so the outcome comes from the table. In the first row the held 0
    // becomes 40 as an import starts; in the fourth the held 9 wins over the described 40; in the
    // last kImported starts no job and 0 stays.
    change.working_agent = 0;
    change.state = k.new_state;
    ASSERT_EQ(Op(BucketLinkOp::kUpdateLink, change, BucketLinkOp::kState), LormErr_OK);
    EXPECT_EQ(table().Link(5)->working_agent, k.expected);
  }
}

TEST_F(SimLinkTableTest, CreateStatDeleteAndTheirErrors) {
  ASSERT_EQ(Op(BucketLinkOp::kCreateLink, LinkAt("/a")), LormErr_OK);
  const uint32_t id = Resp().link_id;
  EXPECT_NE(id, 0u);
  ASSERT_EQ(Op(BucketLinkOp::kCreateLink, LinkAt("/b")), LormErr_OK);
  EXPECT_NE(Resp().link_id, id);

  ASSERT_EQ(Op(BucketLinkOp::kStatLink, LinkAt("", id)), LormErr_OK);
  ASSERT_EQ(Resp().links.size(), 1u);
  EXPECT_EQ(Resp().links.at(id).root_dir, "/a");
  EXPECT_EQ(Resp().links.at(id).link_id, id);
  EXPECT_EQ(Resp().links.at(id).state, s3link::BucketLinkState::kNew);
  EXPECT_EQ(Op(BucketLinkOp::kStatLink, LinkAt("", 99)), LormErr_DontExist) << "errno 2";

  BucketLink changed = LinkAt("/a", id);
  changed.state = 3;
  EXPECT_EQ(Op(BucketLinkOp::kUpdateLink, changed, BucketLinkOp::kState), LormErr_OK);
  EXPECT_EQ(table().Link(id)->state, 3);
  // Id 99 was never handed out. Updating an unknown link is refused and does not create it, as the
  // count of two links below confirms.
  EXPECT_EQ(Op(BucketLinkOp::kUpdateLink, LinkAt("/x", 99), BucketLinkOp::kConfig), LormErr_DontExist);

  ASSERT_EQ(Op(BucketLinkOp::kListLinks, LinkAt("", 0)), LormErr_OK);
  EXPECT_EQ(Resp().links.size(), 2u);
  ASSERT_EQ(Op(BucketLinkOp::kListLinks, LinkAt("", id)), LormErr_OK);
  EXPECT_EQ(Resp().links.size(), 1u);

  EXPECT_EQ(Op(BucketLinkOp::kDeleteLink, LinkAt("", id)), LormErr_OK);
  EXPECT_EQ(Op(BucketLinkOp::kDeleteLink, LinkAt("", id)), LormErr_DontExist);
  // Made right after the deletion, when a table that filled gaps would hand the freed id out
  // again.
  ASSERT_EQ(Op(BucketLinkOp::kCreateLink, LinkAt("/c")), LormErr_OK);
  EXPECT_NE(Resp().link_id, id) << "ids are not reused";
  EXPECT_EQ(Op(BucketLinkOp::kImportLink, LinkAt("", 0)), LormErr_NotSupported);
}

TEST_F(SimLinkTableTest, PartListingPagesAndFilters) {
  std::vector<BucketLink> seeds;
  for (uint32_t id = 1; id <= 20; ++id) seeds.push_back(LinkAt((id % 5 == 0 ? "/five/" : "/d/") + std::to_string(id), id));
  table().Seed(seeds);
  uint32_t total = 0;
  // Page numbers start at 1. With 20 links and a size of 8, page 1 holds ids 1 to 8, page 2 holds
  // 9 to 16, page 3 the last four, and page 4 nothing.
  EXPECT_EQ(Page(1, 8, nullptr, &total).size(), 8u);
  EXPECT_EQ(total, 20u);
  std::vector<uint32_t> second = Page(2, 8, nullptr, &total);
  ASSERT_EQ(second.size(), 8u);
  EXPECT_EQ(second.front(), 9u);
  std::vector<uint32_t> third = Page(3, 8, nullptr, &total);
  EXPECT_EQ(third, (std::vector<uint32_t>{17, 18, 19, 20}));
  EXPECT_TRUE(Page(4, 8, nullptr, &total).empty());

  // The filter runs before the paging: the total counts the 4 links under /five/, not all 20, and
  // page 2 at size 3 skips 5, 10 and 15 and holds just 20.
  EXPECT_EQ(Page(1, 8, "five", &total), (std::vector<uint32_t>{5, 10, 15, 20}));
  EXPECT_EQ(total, 4u);
  EXPECT_EQ(Page(2, 3, "five", &total), std::vector<uint32_t>{20});
}

// The ways of other management servers: a total without the Deleted
// records, and the last page again for a page past it.
TEST_F(SimLinkTableTest, PagingWaysOfOtherServers) {
  std::vector<BucketLink> seeds;
  for (uint32_t id = 1; id <= 20; ++id)
    seeds.push_back(LinkAt((id % 5 == 0 ? "/five/" : "/d/") + std::to_string(id), id));
  // Index 4 is id 5, under /five/, and index 6 is id 7, under /d/. Leaving out the deleted makes
  // the full total 20 - 2 = 18 and the filtered one 4 - 1 = 3.
  seeds[4].state = BucketLink::kStateDeleted;
  seeds[6].state = BucketLink::kStateDeleted;
  struct Case {
    const char* name;
    sim::SimLinkPaging paging;
    uint16_t page;
    uint16_t size;
    const char* key;
    std::vector<uint32_t> ids;
    uint32_t total;
  };
  // Leaving out the deleted changes the total alone: ids 5 and 7 are still listed. For a repeated
  // last page, 20 links at size 10 make two pages, so page 9 answers with ids 11 to 20; 4 matches
  // at size 3 make two as well, so page 3 answers with the lone 20.
  const Case cases[] = {
      {"the stand-in's own way counts every record", {}, 3, 8, nullptr, {17, 18, 19, 20}, 20},
      {"past the last page", {}, 4, 8, nullptr, {}, 20},
      {"a total without deleted", {.total_without_deleted = true}, 1, 8, nullptr, {1, 2, 3, 4, 5, 6, 7, 8}, 18},
      {"a filtered total without deleted", {.total_without_deleted = true}, 1, 8, "five", {5, 10, 15, 20}, 3},
      {"the last page again", {.repeat_last_page = true}, 4, 8, nullptr, {17, 18, 19, 20}, 20},
      {"far past the last page",
       {.repeat_last_page = true},
       9,
       10,
       nullptr,
       {11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
       20},
      {"the last filtered page again", {.repeat_last_page = true}, 3, 3, "five", {20}, 4},
      {"a page within is as ever", {.repeat_last_page = true}, 2, 8, nullptr, {9, 10, 11, 12, 13, 14, 15, 16}, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    table().Seed(seeds);
    table().SetPaging(k.paging);
    uint32_t total = 0;
    EXPECT_EQ(Page(k.page, k.size, k.key, &total), k.ids);
    EXPECT_EQ(total, k.total);
  }
}

TEST_F(SimLinkTableTest, ScriptedErrnoAndRecordedCalls) {
  table().ScriptLinkOp(BucketLinkOp{BucketLinkOp::kStatLink, 0}, 95);
  EXPECT_EQ(Op(BucketLinkOp::kStatLink, LinkAt("", 1)), LormErr_NotSupported) << "errno 95";
  EXPECT_EQ(Op(BucketLinkOp::kCreateLink, LinkAt("/a")), LormErr_OK) << "other operations answer as before";
  table().script().Clear();

  // The last answer is still the creation's, as clearing the script sends no request.
  const uint32_t id = Resp().link_id;
  // kHistory has to stay last: the checks after the loop read its answer through Resp() and expect
  // it at calls[4].
  for (uint8_t op : {BucketLinkOp::kSubscribeLink, BucketLinkOp::kUnSubscribeLink, BucketLinkOp::kCleanLink,
                     BucketLinkOp::kHistory})
    EXPECT_EQ(Op(op, LinkAt("", id)), LormErr_OK) << unsigned{op};
  EXPECT_EQ(Resp().links.count(id), 1u) << "History carries the record";
  // The scripted stat is not among the calls; counting it would give 6.
  std::vector<sim::SimLinkCall> calls = table().Calls();
  ASSERT_EQ(calls.size(), 5u) << "the creation, then the four";
  EXPECT_EQ(calls[0].op.op, BucketLinkOp::kCreateLink);
  EXPECT_EQ(calls[1].op.op, BucketLinkOp::kSubscribeLink);
  EXPECT_EQ(calls[4].op.op, BucketLinkOp::kHistory);
  EXPECT_EQ(calls[4].link.link_id, id);
}

// Updates change only their part of the held record; an ended run the
// History update carries joins the past runs of its kind, which History
// answers.
TEST_F(SimLinkTableTest, UpdatesMergeAndHistoryAnswersThePastRuns) {
  BucketLink held = LinkAt("/a", 1);
  held.state = s3link::BucketLinkState::kImporting;
  table().Seed({held});
  // The root differs from the held one, so a table that copied the whole record would show
  // "/elsewhere".
  BucketLink progress = LinkAt("/elsewhere", 1);
  progress.import_progress_2 = 4;
  // With the state still kImporting, the carried history updates the link's own but adds no past
  // run.
  progress.history.state = s3link::BucketLinkState::kImporting;
  progress.history.total = 9;
  ASSERT_EQ(Op(BucketLinkOp::kUpdateLink, progress, BucketLinkOp::kImportProgress), LormErr_OK);
  EXPECT_EQ(table().Link(1)->root_dir, "/a") << "a progress update leaves the rest";
  EXPECT_EQ(table().Link(1)->import_progress_2, 4u);
  EXPECT_EQ(table().Link(1)->history.total, 9u);
  EXPECT_TRUE(table().Runs(1, true).empty()) << "the run goes on";

  BucketLink heartbeat = LinkAt("/x", 1);
  heartbeat.working_agent = 44;
  ASSERT_EQ(Op(BucketLinkOp::kUpdateLink, heartbeat, BucketLinkOp::kHeartbeat), LormErr_OK);
  EXPECT_EQ(table().Link(1)->working_agent, 44u);

  // Copies the progress update, total included, then takes the state kImported and an end time. As
  // an import it lands under Runs(1, true) and not Runs(1, false).
  BucketLink ended = progress;
  ended.history.state = s3link::BucketLinkState::kImported;
  ended.history.end_time = "2026-01-01 00:00:00";
  ASSERT_EQ(Op(BucketLinkOp::kUpdateLink, ended, BucketLinkOp::kUpdateHistory), LormErr_OK);
  ASSERT_EQ(table().Runs(1, true).size(), 1u);
  EXPECT_TRUE(table().Runs(1, false).empty());

  // One request for each kind: the export list is empty, yet its answer still carries the link and
  // the history flag.
  for (bool import : {true, false}) {
    BucketLinkOpMsg req;
    req.op = BucketLinkOp{BucketLinkOp::kHistory, 0};
    req.link = LinkAt("", 1);
    req.import_history = import;
    ASSERT_EQ(Send(req), LormErr_OK);
    EXPECT_EQ(Resp().links.count(1), 1u);
    EXPECT_TRUE(Resp().feature_flags & BucketLinkOpRespMsg::kWithHistory);
    EXPECT_EQ(Resp().history.size(), import ? 1u : 0u);
  }
  // For an id the table does not hold, History succeeds with no link, whereas a stat fails with
  // LormErr_DontExist.
  BucketLinkOpMsg unknown;
  unknown.op = BucketLinkOp{BucketLinkOp::kHistory, 0};
  unknown.link = LinkAt("", 5);
  ASSERT_EQ(Send(unknown), LormErr_OK);
  EXPECT_TRUE(Resp().links.empty());
}

TEST_F(SimLinkTableTest, KeyValueEntriesListInPages) {
  std::map<std::string, std::string> kv;
  char key[32];
  for (int i = 0; i < 2500; ++i) {
    // The zero padding makes the map's text order equal to the numeric order; without it "10"
    // would sort before "9" and the page ends checked below would shift.
    std::snprintf(key, sizeof key, "7:run:%05d", i);
    kv[key] = "/file" + std::to_string(i);
  }
  kv["8:other:1"] = "/not-this-link";
  table().SetKvEntries(kv);

  std::vector<size_t> pages;
  std::string last;
  // Each round continues after the last key of the page before, starting from an empty key: 00000
  // to 00999, 01000 to 01999, then 02000 to 02499. The bound of five ends the test even if no
  // short page comes.
  for (int page = 0; page < 5; ++page) {
    LinkKvMsg req;
    req.op = LinkKvMsg::kList;
    req.size = 1000;
    req.key = last;
    req.prefix = "7:run:";
    MsgLib::RpcCtx ctx = Ask(req);
    const auto* resp = As<LinkKvRespMsg>(ctx);
    ASSERT_NE(resp, nullptr);
    ASSERT_EQ(resp->result, 0);
    pages.push_back(resp->values.size());
    // A short page ends the listing. Leaving before the update keeps last at the second page's
    // final key, 01999.
    if (resp->values.size() < 1000) break;
    last = resp->last_key;
  }
  EXPECT_EQ(pages, (std::vector<size_t>{1000, 1000, 500}));
  EXPECT_EQ(last, "7:run:01999");

  // The prefix is wider than the one listed. All 2500 entries under "7:" go, and the one under
  // "8:" remains.
  LinkKvMsg clear;
  clear.op = LinkKvMsg::kDeleteRange;
  clear.prefix = "7:";
  MsgLib::RpcCtx cleared = Ask(clear);
  ASSERT_NE(As<LinkKvRespMsg>(cleared), nullptr);
  EXPECT_EQ(As<LinkKvRespMsg>(cleared)->result, 0);
  EXPECT_EQ(table().KvEntries().size(), 1u);
}

TEST_F(SimLinkTableTest, FileOperationsSendStubsOnToTheirOwner) {
  EntryInfo parent = Entry("dir-1");
  EntryInfo stub = Entry("file-9", "dir-1");
  stub.owner_id = 12;
  table().MarkLinkStub("dir-1", "stub.dat", stub);
  s3link::BucketLinkFileOpMsg req;
  req.op = s3link::BucketLinkFileOpMsg::kCheckFileUnused;
  // The message points at the entry instead of holding it, so parent must outlive the request.
  req.parent_info.ref = &parent;
  req.name = "plain.dat";
  MsgLib::RpcCtx plain = Ask(req);
  ASSERT_NE(As<s3link::BucketLinkFileOpRespMsg>(plain), nullptr);
  EXPECT_EQ(As<s3link::BucketLinkFileOpRespMsg>(plain)->result, 0);

  // A marked name is answered with LormErr_RofFile and the stub's entry, owner 12 included, which
  // the caller needs for its next request.
  req.name = "stub.dat";
  MsgLib::RpcCtx first = Ask(req);
  const auto* redirect = As<s3link::BucketLinkFileOpRespMsg>(first);
  ASSERT_NE(redirect, nullptr);
  EXPECT_EQ(redirect->result, LormErr_RofFile);
  ASSERT_NE(redirect->entry_info.ref, nullptr);
  EXPECT_EQ(*redirect->entry_info.ref, stub);

  // The same name again, now flagged as redirected and carrying the stub. Answering 0 here, not
  // another redirect, is what keeps a caller that follows redirects from going round without end.
  req.feature_flags = s3link::BucketLinkFileOpMsg::kWithFileInfo;
  req.redirected = true;
  req.file_info.ref = &stub;
  MsgLib::RpcCtx second = Ask(req);
  ASSERT_NE(As<s3link::BucketLinkFileOpRespMsg>(second), nullptr);
  EXPECT_EQ(As<s3link::BucketLinkFileOpRespMsg>(second)->result, 0) << "the owner's answer is final";
}

TEST_F(SimLinkTableTest, EntryRequestsAreRecordedPerEntry) {
  EntryInfo file = Entry("file-1");
  RefreshEtagMsg etag;
  etag.entry_info.ref = &file;
  etag.etag = "abc";
  etag.full_path = "/l/k";
  etag.feature_flags = RefreshEtagMsg::kWithFullPath;
  SetFileS3InfoMsg info;
  info.entry_info.ref = &file;
  info.layer = SetFileS3InfoMsg::kLayerBucketLink;
  info.s3_key = "k";
  info.path = "/l/k";
  info.kv_key = "7:run:file-1";
  info.feature_flags = SetFileS3InfoMsg::kWithPath | SetFileS3InfoMsg::kWithKvKey;
  SetFileHotSizeMsg hot;
  hot.entry_info.ref = &file;
  hot.hot_size = 0;
  EntryInfo dir = Entry("dir-1");
  SetDentryMsg dentry;
  dentry.entry_info.ref = &dir;
  dentry.name = "l";
  dentry.link_id = 7;
  // The list's type is spelled out because the four pointers differ in type. The loop checks the
  // exchanges; what the requests left behind is read from the table below.
  for (NetMessage* req : std::initializer_list<NetMessage*>{&etag, &info, &hot, &dentry}) {
    MsgLib::RpcCtx ctx = Ask(*req);
    EXPECT_EQ(ctx.err, LormErr_OK) << req->msg_type;
  }
  // The three requests about file-1 end up in one record under its entry id; the directory has its
  // own.
  std::optional<sim::SimEntrySets> sets = table().EntrySets("file-1");
  ASSERT_TRUE(sets.has_value());
  ASSERT_TRUE(sets->etag.has_value());
  EXPECT_EQ(sets->etag->etag, "abc");
  EXPECT_EQ(sets->etag->full_path, "/l/k");
  ASSERT_TRUE(sets->s3_info.has_value());
  EXPECT_EQ(sets->s3_info->layer, 2);
  EXPECT_EQ(sets->s3_info->kv_key, "7:run:file-1");
  EXPECT_EQ(sets->hot_size, 0);
  ASSERT_TRUE(table().EntrySets("dir-1").has_value());
  EXPECT_EQ(table().EntrySets("dir-1")->dentries.at("l"), 7u);

  table().script().Set(SetDentryMsg::kType, sim::SimResultScript::kAnyOp, LormErr_DontExist);
  // A link id of 0 differs from the held 7, so the final check would notice if the refused request
  // had been stored.
  dentry.link_id = 0;
  MsgLib::RpcCtx refused = Ask(dentry);
  ASSERT_NE(As<SetDentryRespMsg>(refused), nullptr);
  EXPECT_EQ(As<SetDentryRespMsg>(refused)->result, LormErr_DontExist);
  EXPECT_EQ(table().EntrySets("dir-1")->dentries.at("l"), 7u) << "a refused request sets nothing";
}

}  // namespace
