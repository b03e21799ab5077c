#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quota/ListProjectQuotaWork.h"
#include "quota/QuotaCluster.h"

namespace {

using quotatest::ListAnswer;
using quotatest::QuotaCluster;

// Answers a listing of everything or by prefix, even when the prefix matches no record; a single
// directory gets a text of its own.
constexpr const char* kListAllDone = "List all project quota info successfully.";

// Sorted: the entries come in the stand-in's record order.
std::vector<std::string> ListedQuotaPaths(const ListAnswer& answer) {
  std::vector<std::string> paths;
  for (const auto& info : answer.response.project_quota_info_list()) paths.push_back(info.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

class ListProjectQuotaWorkTest : public testing::Test {
 protected:
  void SetUp() override {
    // /ab shares its leading characters with /a without lying below it, and /q stays without a
    // record. The tree must exist before the loop below, since SeedRecord dereferences the
    // directory's entry unchecked.
    for (const char* dir : {"/a", "/a/x", "/ab", "/q"}) c.ns.Dir(dir, 1);
    c.ns.Apply();
    quota_id_ = 10;
    for (const char* path : {"/a", "/a/x", "/ab"}) {
      sim::SimQuotaRecord record;
      // Gives 11, 12 and 13; an id of 0 would be replaced by SeedRecord's default.
      record.quota_id = ++quota_id_;
      c.SeedRecord(path, OpStatus::kFinished, record);
    }
  }

  QuotaCluster c;
  uint64_t quota_id_ = 0;
};

TEST_F(ListProjectQuotaWorkTest, AnswersByPathAndPrefix) {
  struct Case {
    const char* name;
    std::string path;
    bool prefix;
    LormErr err;
    std::string text;
    std::vector<std::string> paths;
    // The query type sent; -1 for none sent.
    int query;
  };
  // Read at run time because the expected text for the root quotes the entry id.
  const std::string root_eid = c.EidOf("/");
  const std::vector<Case> cases = {
      {"everything", "", false, LormErr_OK, kListAllDone, {"/a", "/a/x", "/ab"}, 1},
      {"prefix keeps the directory and below, not the sibling",
       "/a",
       true,
       LormErr_OK,
       kListAllDone,
       {"/a", "/a/x"},
       1},
      {"prefix with runs of slashes", "a//", true, LormErr_OK, kListAllDone, {"/a", "/a/x"}, 1},
      {"prefix of the root", "/", true, LormErr_OK, kListAllDone, {"/a", "/a/x", "/ab"}, 1},
      {"prefix of a missing path", "nothere", true, LormErr_OK, kListAllDone, {}, 1},
      {"one directory", "a", false, LormErr_OK, "List project quota info successfully, path=/a/.", {"/a"}, 0},
      {"directory without quota",
       "q",
       false,
       LormErr_DontExist,
       "Failed to list project quota info, path=/q/ not set quota.",
       {},
       0},
      {"root without prefix",
       "/",
       false,
       LormErr_InvalidArgument,
       "Invalid eid for path. eid=" + root_eid + ", path=/",
       {},
       -1},
      {"missing path without prefix",
       "nothere",
       false,
       LormErr_InvalidArgument,
       "Failed to convert path to eid. path=/nothere/",
       {},
       -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops the previous case's requests; otherwise the count of exactly one would fail from the
    // second case on.
    c.ns.cluster.ClearRecords();
    ListAnswer answer = c.List(k.path, k.prefix);
    EXPECT_EQ(answer.err, k.err);
    EXPECT_EQ(answer.text, k.text);
    EXPECT_EQ(ListedQuotaPaths(answer), k.paths);
    auto sent = c.ns.cluster.Requests(ListProjectQuotaInfoMsg::kType);
    // These paths are refused before anything goes to the master.
    if (k.query < 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    const auto* ask = sent[0]->As<ListProjectQuotaInfoMsg>();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->query_type, static_cast<uint32_t>(k.query));
    EXPECT_EQ(ask->feature_flags, 15);
  }
}

TEST_F(ListProjectQuotaWorkTest, EntriesCarryTheRecordsValues) {
  // A cluster of its own, so that the fixture's three records do not add to the three counted
  // here.
  QuotaCluster fresh;
  fresh.ns.Apply();
  struct Row {
    uint32_t cnt, nid, time, status;
    const char* eid;
    const char* op_status;
  };
  // The expected eid is upper-case hex of cnt, nid and time in that order, with only nid padded,
  // to at least four digits: 0x1A, 0x2, 0x3F give 1A, 0002, 3F. A longer nid is kept whole, as
  // 12345 in the last row.
  const std::vector<Row> rows = {
      {0x1A, 0x2, 0x3F, 0, "1A00023F", "processing"},
      {0xABCDEF, 0x1234, 0x89ABCDEF, 1, "ABCDEF123489ABCDEF", "finished"},
      {0x1, 0x12345, 0x0, 7, "1123450", "unknown"},
  };
  uint64_t id = 40;
  for (const Row& row : rows) {
    sim::SimQuotaRecord record;
    record.cnt = row.cnt;
    record.nid = row.nid;
    record.time = row.time;
    // The path takes the id before the increment and all other fields the one after: the first row
    // gets /r40, quota id 41 and space_used 141.
    record.path = std::string("/r") + std::to_string(id);
    record.quota_id = ++id;
    record.space_used = 100 + static_cast<int64_t>(id);
    record.space_limit = 200 + static_cast<int64_t>(id);
    record.inode_used = 300 + static_cast<int64_t>(id);
    record.inode_limit = 400 + static_cast<int64_t>(id);
    record.dir_used = 500 + id;
    record.file_used = 600 + id;
    record.op_status = row.status;
    record.recursive = row.status == 1;
    fresh.quota.SetRecord(record);
  }
  ListAnswer answer = fresh.List("");
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  ASSERT_EQ(answer.response.project_quota_info_list_size(), 3);
  // Keyed by eid so that the checks do not depend on the order of the answer.
  std::map<std::string, PaskAgent::ProjectQuotaInfo> by_eid;
  for (const auto& info : answer.response.project_quota_info_list()) by_eid[info.eid()] = info;
  id = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.eid);
    ++id;
    // Must come before the lookup below, where operator[] would insert an empty entry for a
    // missing eid.
    ASSERT_EQ(by_eid.count(row.eid), 1u);
    const PaskAgent::ProjectQuotaInfo& info = by_eid[row.eid];
    EXPECT_EQ(info.quota_id(), id);
    EXPECT_EQ(info.path(), std::string("/r") + std::to_string(id - 1));
    EXPECT_EQ(info.space_used(), 100 + id);
    EXPECT_EQ(info.space_limit(), 200 + id);
    EXPECT_EQ(info.inode_used(), 300 + id);
    EXPECT_EQ(info.inode_limit(), 400 + id);
    EXPECT_EQ(info.dir_used(), 500 + id);
    EXPECT_EQ(info.file_used(), 600 + id);
    EXPECT_EQ(info.op_status(), row.op_status);
    EXPECT_EQ(info.recursive(), row.status == 1);
  }
}

TEST_F(ListProjectQuotaWorkTest, SilentOrMissingMasterAnswersRpcSendFailed) {
  c.ns.cluster.SetFault(ListProjectQuotaInfoMsg::kType, sim::SimFault::Close());
  ListAnswer answer = c.List("");
  EXPECT_EQ(answer.err, LormErr_RpcSendFailed);
  EXPECT_EQ(answer.text, "");
  EXPECT_EQ(answer.response.project_quota_info_list_size(), 0);
  // One exchange (which sends once more over a fresh connection), no pause.
  EXPECT_EQ(c.Count(ListProjectQuotaInfoMsg::kType), 2u);
  EXPECT_TRUE(c.ns.clock.Pauses().empty());

  // The error code is the same as for the closed connection, so only the text tells the two
  // failures apart.
  c.ns.masters.master = nullptr;
  answer = c.List("a");
  EXPECT_EQ(answer.err, LormErr_RpcSendFailed);
  EXPECT_EQ(answer.text, "Failed to reference master mgr");
}

TEST(ListProjectQuotaWorkFormTest, ListFormOfThePath) {
  // A slash is added at either end only where it is missing, and inner runs are kept. Empty input
  // stays empty because it asks for everything, which "/" without prefix does not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b", "/a/b/"}, {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"/", "/"}, {"", ""}, {"a//b", "/a//b/"}};
  for (const auto& [given, form] : cases) EXPECT_EQ(ListProjectQuotaWork::ListForm(given), form) << given;
}

}  // namespace
