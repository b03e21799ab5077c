/*
 * Checks quota records and project id stamps by sending requests through the fixture's exchange to
 * a quota table installed on the simulated cluster. Write() covers adding, updating and marking
 * for deletion; listings, removals and stamps build their own messages. Each test then compares
 * the answer with what the table itself holds, so a right answer over a wrong record is noticed as
 * well. The table is built on the fixture's state, which is how quotas described there join the
 * written ones in a listing. Rows and writes often build on those before them, so their order
 * matters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimTablesFixture.h"
#include "cluster-sim/SimQuotaTable.h"
#include "net/messages/base/ResultRespMsgs.h"

namespace {

class SimQuotaTableTest : public simtest::SimTablesFixture {
 protected:
  SimQuotaTableTest() { quota_.Install(cluster_); }

  // Of the record's id the request sets cnt and leaves the rest at its defaults, which is why the
  // tests look records up as Record(cnt, 0, 0). The flags choose the limits to store: 0x1 the
  // space, 0x2 the inodes, 0x3 both.
  AddProjectQuotaInfoRespMsg Write(uint32_t cnt, uint32_t op_type, uint16_t flags, uint64_t space, uint64_t inodes,
                                   const std::string& path = "/q") {
    AddProjectQuotaInfoMsg request;
    request.feature_flags = flags;
    request.cnt = cnt;
    request.op_type = op_type;
    request.op_status = OpStatus::kFinished;
    request.space_limit = space;
    request.inode_limit = inodes;
    request.path = path;
    MsgLib::RpcCtx ctx = Ask(request);
    const auto* resp = As<AddProjectQuotaInfoRespMsg>(ctx);
    EXPECT_NE(resp, nullptr);
    // A missing answer has already failed the expectation; the default one keeps the caller from
    // reading through null.
    return resp ? *resp : AddProjectQuotaInfoRespMsg();
  }

  sim::SimQuotaTable quota_{state_};
};

TEST_F(SimQuotaTableTest, WritesStoreTheFlaggedLimitsAndAnswerTheProjectId) {
  AddProjectQuotaInfoRespMsg added = Write(1, ProjectQuotaOpType::kAdd, 0x3, 100, 7);
  ASSERT_EQ(added.result, 0);
  ASSERT_NE(added.quota_id, 0u);
  // An update without the space flag keeps the stored space limit.
  AddProjectQuotaInfoRespMsg updated = Write(1, ProjectQuotaOpType::kUpdate, 0x2, 999, 0);
  EXPECT_EQ(updated.result, 0);
  EXPECT_EQ(updated.quota_id, added.quota_id);
  auto record = quota_.Record(1, 0, 0);
  ASSERT_TRUE(record);
  // The update sent 999 for space and 0 for inodes with flag 0x2 alone. So space stays at 100, and
  // the inode limit goes from 7 to 0: a flagged zero is a value to store, not a sign of no change.
  EXPECT_EQ(record->space_limit, 100);
  EXPECT_EQ(record->inode_limit, 0);
  // An update of no record is refused with its detail.
  AddProjectQuotaInfoRespMsg missing = Write(2, ProjectQuotaOpType::kUpdate, 0x3, 1, 1);
  EXPECT_EQ(missing.result, LormErr_InternalError);
  EXPECT_EQ(missing.ops_err, AddProjectQuotaInfoRespMsg::kOpsNoQuota);

  ListProjectQuotaInfoMsg lookup;
  lookup.feature_flags = 0xF;
  lookup.query_type = ListProjectQuotaInfoMsg::kQueryByEntryId;
  lookup.cnt = 1;
  MsgLib::RpcCtx ctx = Ask(lookup);
  const auto* found = As<ListProjectQuotaInfoRespMsg>(ctx);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->quota.path, "/q");
  EXPECT_EQ(found->quota.op_status, OpStatus::kFinished);
  EXPECT_EQ(found->quota.quota_id, added.quota_id);
}

TEST_F(SimQuotaTableTest, AddsStopAtTheMaximumNumberOfRecords) {
  // Fills the table directly with ids 1 to kMaxRecords. The write with cnt 0 below is then one
  // record too many, while cnt 1 is already held and passes.
  for (uint32_t cnt = 1; cnt <= sim::SimQuotaTable::kMaxRecords; ++cnt) {
    sim::SimQuotaRecord record;
    record.cnt = cnt;
    record.path = "/q" + std::to_string(cnt);
    quota_.SetRecord(record);
  }
  EXPECT_EQ(Write(0, ProjectQuotaOpType::kAdd, 0x3, 1, 1).result, LormErr_QuantityExceeded);
  // A held record is still rewritten.
  EXPECT_EQ(Write(1, ProjectQuotaOpType::kAdd, 0x3, 1, 1, "/q1").result, 0);
}

TEST_F(SimQuotaTableTest, ListingByPathJoinsDescribedAndWrittenQuotas) {
  sim::SimClusterDesc desc;
  // /q/a is both described here and written below, and must be listed once. /r lies outside the
  // asked path and must not appear.
  desc.quota_dirs = {{"/q/a", 5}, {"/r", 6}};
  state_.Set(desc);
  ASSERT_EQ(Write(1, ProjectQuotaOpType::kAdd, 0x3, 1, 1, "/q/b").result, 0);
  ASSERT_EQ(Write(2, ProjectQuotaOpType::kAdd, 0x3, 1, 1, "/q/a").result, 0);
  ListProjectQuotaInfoMsg request;
  request.query_type = ListProjectQuotaInfoMsg::kQueryByPath;
  request.mnt_path = "/q";
  MsgLib::RpcCtx ctx = Ask(request);
  const auto* resp = As<ListProjectQuotaInfoRespMsg>(ctx);
  ASSERT_NE(resp, nullptr);
  std::vector<std::string> paths;
  for (const ProjectQuotaData& quota : resp->quota_list) paths.push_back(quota.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/q/a", "/q/b"}));
}

TEST_F(SimQuotaTableTest, StampsRefuseAnotherIdUnlessIgnored) {
  struct Case {
    uint64_t project_id;
    bool ignore;
    int32_t result;
    uint64_t held;
  };
  EntryInfo dir;
  dir.entry_id = "D1";
  // Set once, before the loop, so the rows build on each other: stamping 4 over 4 passes, 5 over 4
  // is refused and leaves 4, and 5 with ignore set replaces it.
  quota_.SetProjectId("E1", 4);
  for (const Case& k : {Case{4, false, 0, 4}, Case{5, false, LormErr_NotEmpty, 4}, Case{5, true, 0, 5}}) {
    SetProjectIDMsg request;
    request.entry.ref = &dir;
    request.project_id = k.project_id;
    request.name = "f";
    request.entry_type = EntryInfo::kTypeRegular;
    request.entry_id = "E1";
    request.ignore_existing = k.ignore;
    MsgLib::RpcCtx ctx =
        MsgLib::SendReq(*node_, &request, SetProjectIDRespMsg::kType, RpcTimeoutCfg{5000, false, true});
    const auto* resp = As<SetProjectIDRespMsg>(ctx);
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->result, k.result);
    EXPECT_EQ(quota_.ProjectIdOf("E1"), k.held);
  }
  // The refused stamp is recorded too, hence 3 and not 2.
  EXPECT_EQ(quota_.Stamps().size(), 3u);
  EXPECT_EQ(quota_.Stamps()[0].carried_entry_id, "D1");
}

// A deletion's reset stamp replaces the old id it names, and only that.
TEST_F(SimQuotaTableTest, StampReplacesTheNamedOldId) {
  struct Case {
    uint64_t held;
    uint64_t old_id;
    int32_t result;
    uint64_t after;
  };
  EntryInfo dir;
  dir.entry_id = "D1";
  // Held 6 matches the named old id and becomes 5. Held 7 does not match, so the stamp is refused
  // and 7 stays. Held 0 counts as no id yet and takes the 5, although the old id named is 6.
  for (const Case& k : {Case{6, 6, 0, 5}, Case{7, 6, LormErr_NotEmpty, 7}, Case{0, 6, 0, 5}}) {
    // Sets the held id anew for each row, so no row depends on the one before.
    quota_.SetProjectId("E2", k.held);
    SetProjectIDMsg request;
    request.entry.ref = &dir;
    request.project_id = 5;
    request.old_project_id = k.old_id;
    request.entry_type = EntryInfo::kTypeDirectory;
    request.entry_id = "E2";
    MsgLib::RpcCtx ctx =
        MsgLib::SendReq(*node_, &request, SetProjectIDRespMsg::kType, RpcTimeoutCfg{5000, false, true});
    const auto* resp = As<SetProjectIDRespMsg>(ctx);
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->result, k.result) << k.held;
    EXPECT_EQ(quota_.ProjectIdOf("E2"), k.after) << k.held;
  }
}

// A nested record keeps its enclosing quota's id; a delete-mode write
// marks it, the removal drops it, and the listing of all shows the rest.
TEST_F(SimQuotaTableTest, NestedRecordIsMarkedRemovedAndListed) {
  // The outer quota is written before the inner one, which takes its id as upper_project_id. /ab
  // merely shares leading characters with /a and is not inside it, so its upper id is 0.
  const uint64_t outer = Write(1, ProjectQuotaOpType::kAdd, 0x3, 1, 1, "/a").quota_id;
  const uint64_t inner = Write(2, ProjectQuotaOpType::kAdd, 0x3, 1, 1, "/a/b").quota_id;
  ASSERT_EQ(Write(3, ProjectQuotaOpType::kAdd, 0x3, 1, 1, "/ab").result, 0);
  EXPECT_EQ(quota_.Record(2, 0, 0)->upper_project_id, outer);
  EXPECT_EQ(quota_.Record(3, 0, 0)->upper_project_id, 0u);

  ListProjectQuotaInfoMsg lookup;
  lookup.feature_flags = 0xF;
  lookup.query_type = ListProjectQuotaInfoMsg::kQueryByEntryId;
  lookup.cnt = 2;
  MsgLib::RpcCtx found_ctx = Ask(lookup);
  const auto* found = As<ListProjectQuotaInfoRespMsg>(found_ctx);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->upper_project_id, outer);
  EXPECT_EQ(found->quota.quota_id, inner);

  // The delete-mode write keeps the record and changes its op_type; it still answers with the
  // inner quota's id. A path and id without a record, as for cnt 9, are refused.
  AddProjectQuotaInfoRespMsg marked = Write(2, ProjectQuotaOpType::kDelete, 0, 0, 0, "/a/b");
  EXPECT_EQ(marked.result, 0);
  EXPECT_EQ(marked.quota_id, inner);
  EXPECT_EQ(quota_.Record(2, 0, 0)->op_type, ProjectQuotaOpType::kDelete);
  EXPECT_EQ(Write(9, ProjectQuotaOpType::kDelete, 0, 0, 0, "/none").result, LormErr_InternalError);

  // The same removal runs twice: the first drops the record and answers 0, the second finds
  // nothing. The cast gives both list elements one type, which the braced list needs.
  for (int32_t expected : {0, static_cast<int32_t>(LormErr_DontExist)}) {
    DeleteProjectQuotaInfoMsg removal;
    removal.cnt = 2;
    removal.path = "/a/b";
    MsgLib::RpcCtx ctx = Ask(removal);
    const auto* removed = As<DeleteProjectQuotaInfoRespMsg>(ctx);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->int_value, expected);
  }
  EXPECT_FALSE(quota_.Record(2, 0, 0).has_value());

  // The listing comes after the removal, so /a/b is gone while the enclosing /a and the unrelated
  // /ab remain.
  ListProjectQuotaInfoMsg all;
  all.feature_flags = 0xF;
  all.query_type = ListProjectQuotaInfoMsg::kQueryAll;
  MsgLib::RpcCtx all_ctx = Ask(all);
  const auto* listed = As<ListProjectQuotaInfoRespMsg>(all_ctx);
  ASSERT_NE(listed, nullptr);
  std::vector<std::string> paths;
  for (const ProjectQuotaData& quota : listed->quota_list) paths.push_back(quota.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/ab"}));
}

}  // namespace
