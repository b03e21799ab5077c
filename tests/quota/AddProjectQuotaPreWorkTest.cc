/*
 * Runs the pre-check of a project quota add or update on a simulated cluster and looks at what it
 * hands back and what it wrote. SetUp builds a small tree of plain, tiered and linked directories.
 * Add builds a request, Run wraps it in a task and processes it once, and the result slots come
 * back as a PreCheck. The cluster lives for a whole test, so its writes and requests pile up over
 * the cases of a loop, and tests compare against an earlier count or check once at the end.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"
#include "common/toolkit/UnitTools.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "quota/AddProjectQuotaPreWork.h"
#include "quota/QuotaCluster.h"

namespace {

using quotatest::QuotaCluster;

// What one run leaves in the slots the work was given. The text is compared along with err,
// because err already starts as OK and alone would not show that the work answered.
struct PreCheck {
  LormErr err = LormErr_OK;
  std::string text;
  uint64_t project_id = 0;
  int counted = 0;
};

// /empty, /full holding a file, /tiered (tiering 6) empty and /tierfull
// (tiering 6) holding a file, /linked in bucket link 5 below its root.
class AddProjectQuotaPreWorkTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"/empty", "/full", "/tiered", "/tierfull", "/root", "/root/linked"}) c.ns.Dir(dir, 1);
    // back() is /root/linked only because that path is last in the list above and the files are
    // added later. A directory appended to the list would take the bucket link instead.
    c.ns.desc.entries.back().bucket_link_id = 5;
    for (auto& entry : c.ns.desc.entries)
      if (entry.path == "/tiered" || entry.path == "/tierfull") entry.tiering_id = 6;
    for (const char* file : {"/full/f", "/tierfull/f"}) c.ns.File(file, 1);
    c.ns.Apply();
  }

  PreCheck Run(task::AddProjectQuotaData data) {
    task::Task t;
    t.type = task::TaskType::kProjectQuota;
    t.op = task::TaskOp::kAddQuota;
    t.add_quota = std::move(data);
    PreCheck out;
    // A marker no case expects as a real id, so a refusal that wrote 0 into the slot would be
    // noticed as well as one that wrote an id.
    out.project_id = 0xdead;
    SynchronizedCounter counter;
    const WorkEnv env = c.ns.Env();
    // The slots are pointers into out, counter and t, so these are declared before the work and
    // outlive it. The request reaches the work through the task slot, which is why Process gets
    // null buffers.
    std::unique_ptr<Work> work =
        AddProjectQuotaPreWork::Maker(env)(task::QuotaPreWorkSlots{&out.text, &out.err, &counter, &t, &out.project_id});
    work->Process(nullptr, 0, nullptr, 0);
    // Read without waiting: the work must have counted itself done by the time Process returns.
    out.counted = counter.Count();
    return out;
  }
  // Builds an add (op 0); tests that need an update set op to 1 afterwards. Paths are passed
  // without the leading slash, and the answers and records show them with it.
  static task::AddProjectQuotaData Add(const char* path, bool recursive = false, const char* space = "") {
    task::AddProjectQuotaData data;
    data.op = 0;
    data.path = path;
    data.space_limit = space;
    data.recursive = recursive;
    return data;
  }
  // Counts the directory listings that asked for a single entry, which is enough to tell an empty
  // directory from a filled one. The count runs over all requests so far, so callers subtract an
  // earlier value.
  size_t OneEntryListings() {
    size_t n = 0;
    for (const sim::SimRequestPtr& req : c.ns.cluster.Requests(ListDirFromOffsetMsg::kType)) {
      const auto* ask = req->As<ListDirFromOffsetMsg>();
      if (ask && ask->max_count == 1) ++n;
    }
    return n;
  }

  QuotaCluster c;
};

// The outcomes of the directory test and the checks; a refusal writes no
// record and leaves the project id alone.
TEST_F(AddProjectQuotaPreWorkTest, Refusals) {
  struct Case {
    const char* name;
    task::AddProjectQuotaData data;
    LormErr err;
    std::string text;
  };
  // The same bad size with op 1 shows that the limit check covers updates too.
  task::AddProjectQuotaData update = Add("empty", false, "12Q");
  update.op = 1;
  const std::vector<Case> cases = {
      {"files, not recursive", Add("full"), LormErr_InvalidArgument,
       "Failed to add project quota, files or dirs in path, plz use recursive"},
      {"tiered with files, recursive", Add("tierfull", true), LormErr_InvalidArgument,
       "Failed to add project quota, files or dirs are tiering or bucketlink"},
      {"bad size", Add("empty", false, "12Q"), LormErr_InvalidArgument,
       "Failed to check quota config, space limit should be given like 1G"},
      {"bad size on update", update, LormErr_InvalidArgument,
       "Failed to check quota config, space limit should be given like 1G"},
      {"file", Add("full/f"), LormErr_InvalidArgument, "Failed to operate quota, path=/full/f is not a dir"},
      {"missing", Add("gone"), LormErr_InvalidArgument, "Failed to check quota config, convert path to entry error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // gtest allows one stderr capture at a time, so each case must fetch its capture before the
    // next one begins.
    testing::internal::CaptureStderr();
    PreCheck out = Run(k.data);
    const std::string err_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.err, k.err);
    EXPECT_EQ(out.text, k.text);
    EXPECT_EQ(out.counted, 1);
    EXPECT_EQ(out.project_id, 0xdeadu);
    // Matches the two refusals of the directory test, for full and tierfull. These also print a
    // fixed prefix to stderr, and nothing else may appear there; the other cases leave stderr
    // unchecked.
    if (k.text.find("files or dirs") != std::string::npos) {
      EXPECT_EQ(err_text, "Failed to add project quota limits, ");
    }
  }
  EXPECT_TRUE(c.quota.Writes().empty());
}

// An add passes on an empty directory (tiered or in a bucket link below
// its root too) and on a recursive one without tiering or link, unlisted;
// it stores the record processing and hands back its project id.
TEST_F(AddProjectQuotaPreWorkTest, AddsStoreTheProcessingRecord) {
  struct Case {
    const char* path;
    bool recursive;
    size_t listings;
  };
  // tiered is listed although it is recursive, since tiering makes emptiness matter.
  const std::vector<Case> cases = {
      {"empty", false, 1}, {"tiered", true, 1}, {"root/linked", false, 1}, {"full", true, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    const size_t writes = c.quota.Writes().size();
    const size_t listings = OneEntryListings();
    PreCheck out = Run(Add(k.path, k.recursive));
    ASSERT_EQ(out.err, LormErr_OK) << out.text;
    EXPECT_EQ(out.text, "Add project quota processing.");
    EXPECT_EQ(OneEntryListings() - listings, k.listings);
    std::vector<sim::SimQuotaWrite> all = c.quota.Writes();
    // Stops here if no write was added, as back() below would otherwise read an older case's
    // write.
    ASSERT_EQ(all.size(), writes + 1);
    EXPECT_EQ(all.back().op_type, ProjectQuotaOpType::kAdd);
    EXPECT_EQ(all.back().op_status, OpStatus::kProcessing);
    auto record = c.RecordOf(std::string("/") + k.path);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(out.project_id, record->quota_id);
  }
}

TEST_F(AddProjectQuotaPreWorkTest, UpdateOfAFinishedRecordWritesNothing) {
  sim::SimQuotaRecord record;
  // The value is 3 * 2^32 + 9 = 12884901897. A slot cut to 32 bits would give 9 and fail the
  // comparison below.
  record.quota_id = (uint64_t{3} << 32) | 9;
  c.SeedRecord("/empty", OpStatus::kFinished, record);
  task::AddProjectQuotaData update = Add("empty", false, "1G");
  update.op = 1;
  PreCheck out = Run(update);
  ASSERT_EQ(out.err, LormErr_OK) << out.text;
  EXPECT_EQ(out.text, "Update project quota processing.");
  EXPECT_EQ(out.project_id, record.quota_id) << "all 64 bits; the task creation keeps the low 32";
  EXPECT_TRUE(c.quota.Writes().empty());
}

// An update below the usage is refused as the synchronous work refuses it,
// and the pre-check logs the text it answers, not the request's own words.
TEST_F(AddProjectQuotaPreWorkTest, UpdateBelowUsageLogsWhatItAnswers) {
  sim::SimQuotaRecord record;
  record.space_used = 2048;
  record.inode_used = 40;
  c.SeedRecord("/empty", OpStatus::kFinished, record);
  struct Case {
    const char* space;
    uint64_t inodes;
    std::string text;
  };
  // 1K is 1024, below the 2048 bytes used. The second case gives no space limit, so only the inode
  // check, 39 against 40, can refuse it.
  const std::vector<Case> cases = {
      {"1K", 0,
       "Ensure that new space limit=" + UnitTools::Int64ToHumanStrDecimal(1024, true) +
           " greater than or equal space used=" + UnitTools::Int64ToHumanStrDecimal(2048, true)},
      {"", 39, "Ensure that new inode limit=39 greater than or equal inode used=40"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // A new capture for each case, so the count of exactly one warning below is that case's own.
    LogCapture log(Log_WARN);
    task::AddProjectQuotaData update = Add("empty", false, k.space);
    update.op = 1;
    update.inode_limit = k.inodes;
    PreCheck out = Run(update);
    EXPECT_EQ(out.err, LormErr_InvalidArgument);
    EXPECT_EQ(out.text, k.text);
    EXPECT_EQ(log.Find("WARN", k.text).size(), 1u);
    EXPECT_TRUE(log.Find("WARN", ">=").empty());
  }
  EXPECT_TRUE(c.quota.Writes().empty());
}

// A record step the master refuses answers InvalidArgument whatever it set.
TEST_F(AddProjectQuotaPreWorkTest, RefusedRecordAnswersInvalidArgument) {
  c.quota.ScriptWrite(LormErr_QuantityExceeded, 0);
  // An empty directory passes the directory test without recursive, so the refusal can only come
  // from the scripted write.
  PreCheck out = Run(Add("empty"));
  EXPECT_EQ(out.err, LormErr_InvalidArgument);
  EXPECT_EQ(out.text, "Failed to operate quota, exceed the max num=5120");
  EXPECT_EQ(out.project_id, 0xdeadu);
}

}  // namespace
