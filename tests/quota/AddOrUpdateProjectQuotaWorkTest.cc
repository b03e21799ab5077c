/*
 * Runs add, update and continue requests for project quotas against a simulated cluster, and
 * checks the error code, the answer text and the traffic each one causes. A test describes a
 * directory tree and calls Apply, may then seed a stored record or set up a failure, and calls Run
 * before reading the recorded writes, requests and pauses. An accepted add writes the quota record
 * twice, first as processing and at the end as finished, with the walk over the directory in
 * between. An update writes it once. The number of writes therefore shows how far a request got.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/toolkit/Path.h"
#include "common/toolkit/UnitTools.h"
#include "quota/AddOrUpdateProjectQuotaWork.h"
#include "quota/QuotaCluster.h"

namespace {

using quotatest::Answer;
using quotatest::QuotaCluster;
using quotatest::Request;

constexpr uint32_t kAdd = AddOrUpdateProjectQuotaWork::kOpAdd;
constexpr uint32_t kUpdate = AddOrUpdateProjectQuotaWork::kOpUpdate;
// A successful continue answers this text too, because it is sent as an add with project_continue
// set.
constexpr const char* kAdded = "Add project quota successfully.";
constexpr const char* kUpdated = "Update project quota successfully.";
constexpr const char* kNoEntry = "Failed to check quota config, convert path to entry error";
constexpr const char* kTooLong = "Failed to check quota config, limit dir_len < 1024, dir_layer <=16.";

// Builds a path of n one-letter components, so Components(2) is "/d/d". Even 17 of them make only
// 34 characters, so such a path can break the limit on layers but never the one on length.
std::string Components(int n) {
  std::string path;
  for (int i = 0; i < n; ++i) path += "/d";
  return path;
}

// The request checks, up to the point where each case shows its outcome:
// a path that passes the length checks but is not in the tree answers the
// entry lookup's refusal.
TEST(AddOrUpdateProjectQuotaWorkTest, RequestChecks) {
  struct Case {
    const char* name;
    Request request;
    LormErr err;
    std::string text;
  };
  // One slash and 1022 letters make 1023 characters in a single component, the longest path that
  // still passes. One more letter gives 1024 and is refused for its length, not its depth.
  const std::string chars_1023 = "/" + std::string(1022, 'x');
  const std::vector<Case> cases = {
      {"empty path", {kAdd, ""}, LormErr_InvalidArgument, "Failed to check quota config, path must be specified"},
      {"root",
       {kAdd, "/"},
       LormErr_InvalidArgument,
       "Failed to check quota config, forbid to add project quota for path=/"},
      {"slashes only",
       {kAdd, "//"},
       LormErr_InvalidArgument,
       "Failed to check quota config, forbid to add project quota for path=//"},
      {"16 components", {kAdd, Components(16)}, LormErr_InvalidArgument, kNoEntry},
      {"17 components", {kAdd, Components(17)}, LormErr_InvalidArgument, kTooLong},
      {"1023 characters", {kAdd, chars_1023}, LormErr_InvalidArgument, kNoEntry},
      {"1024 characters", {kAdd, chars_1023 + "x"}, LormErr_InvalidArgument, kTooLong},
      {"bad size text",
       {kAdd, "q", "12Q"},
       LormErr_InvalidArgument,
       "Failed to check quota config, space limit shoul be given like 1G"},
      {"bad size text on update",
       {kUpdate, "q", "12Q"},
       LormErr_InvalidArgument,
       "Failed to check quota config, space limit shoul be given like 1G"},
      {"missing directory", {kAdd, "nothere"}, LormErr_InvalidArgument, kNoEntry},
  };
  // One cluster serves all cases, which works because each of them is refused before anything is
  // stored. Directory /q exists so that the bad size texts are refused for the size and not for a
  // missing path.
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Apply();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops the requests recorded for the previous case, so the counts below belong to this one.
    c.ns.cluster.ClearRecords();
    Answer answer = c.Run(k.request);
    EXPECT_EQ(answer.err, k.err);
    EXPECT_EQ(answer.text, k.text);
    // Nothing reaches the management server's records.
    EXPECT_EQ(c.Count(ListProjectQuotaInfoMsg::kType), 0u);
    EXPECT_EQ(c.Count(AddProjectQuotaInfoMsg::kType), 0u);
  }
}

TEST(AddOrUpdateProjectQuotaWorkTest, UnknownOpIsRefusedWithoutSending) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Apply();
  // Directory /q exists, so the refusal can only be about the op. It has to come before the first
  // exchange, as the request count of zero below shows: not even the entry lookup is sent.
  Answer answer = c.Run({7, "q"});
  EXPECT_EQ(answer.err, LormErr_InvalidArgument);
  EXPECT_FALSE(answer.text.empty());
  EXPECT_EQ(c.ns.cluster.Requests().size(), 0u);
}

// The given path lacks a leading slash, doubles one and ends in one. Both writes must still carry
// "/a/b", or the processing and the finished state would be kept under different paths.
TEST(AddOrUpdateProjectQuotaWorkTest, PathIsNormalisedBeforeItIsStored) {
  QuotaCluster c;
  c.ns.Dir("/a", 1);
  c.ns.Dir("/a/b", 1);
  c.ns.Apply();
  Answer answer = c.Run({kAdd, "a//b/", "1G", 10});
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(answer.text, kAdded);
  std::vector<sim::SimQuotaWrite> writes = c.quota.Writes();
  // Fatal because the checks after the loop index into the vector.
  ASSERT_EQ(writes.size(), 2u);
  for (const sim::SimQuotaWrite& write : writes) {
    EXPECT_EQ(write.path, "/a/b");
    // Size suffixes are binary: "1G" is 2^30, or 1073741824 bytes.
    EXPECT_EQ(write.space_limit, 1ull << 30);
    EXPECT_EQ(write.inode_limit, 10u);
    EXPECT_EQ(write.feature_flags, AddProjectQuotaInfoMsg::kSpaceLimit | AddProjectQuotaInfoMsg::kApplyLimits);
  }
  // The record is addressed by the directory's entry id parts.
  const std::string eid = c.ns.names.Entry("/a/b")->entry_id;
  // The parts are cut from the end of the id, so the first may have any length: the last 8
  // characters are the time, the 4 before them the nid, and the rest the cnt. In an id of 15
  // characters, cnt takes the first 3. All three are read as hexadecimal.
  EXPECT_EQ(writes[0].cnt, StringTk::StrHexToUInt(eid.substr(0, eid.size() - 12)));
  EXPECT_EQ(writes[0].nid, StringTk::StrHexToUInt(eid.substr(eid.size() - 12, 4)));
  EXPECT_EQ(writes[0].time, StringTk::StrHexToUInt(eid.substr(eid.size() - 8)));
}

// Continue finishes an add whose record was left in processing. Its own limits are not even
// parsed: "12Q" is refused in RequestChecks but goes through here, and the writes carry the stored
// 4096 and 9 instead of the request's values.
TEST(AddOrUpdateProjectQuotaWorkTest, ContinueKeepsTheStoredLimitsAndIgnoresItsOwn) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Apply();
  sim::SimQuotaRecord stored;
  stored.space_limit = 4096;
  stored.inode_limit = 9;
  c.SeedRecord("/q", OpStatus::kProcessing, stored);
  Request request{kAdd, "q", "12Q", 5};
  request.project_continue = true;
  Answer answer = c.Run(request);
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(answer.text, kAdded);
  std::vector<sim::SimQuotaWrite> writes = c.quota.Writes();
  ASSERT_EQ(writes.size(), 2u);
  for (const sim::SimQuotaWrite& write : writes) {
    // With no flags set, the write moves the status on without asking for any limit to be changed.
    EXPECT_EQ(write.feature_flags, 0u);
    EXPECT_EQ(write.space_limit, 4096u);
    EXPECT_EQ(write.inode_limit, 9u);
  }
  EXPECT_EQ(c.RecordOf("/q")->op_status, OpStatus::kFinished);
}

// Directory /q holds a file, yet the update succeeds without the recursive flag. Neither the
// emptiness rule for an add nor the stamping of project ids applies to an update.
TEST(AddOrUpdateProjectQuotaWorkTest, UpdateWritesTheRecordOnceAndStampsNothing) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.File("/q/f", 1);
  c.ns.Apply();
  sim::SimQuotaRecord stored;
  stored.space_limit = 4096;
  stored.recursive = true;
  c.SeedRecord("/q", OpStatus::kFinished, stored);
  Answer answer = c.Run({kUpdate, "q", "", 0});
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(answer.text, kUpdated);
  std::vector<sim::SimQuotaWrite> writes = c.quota.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].op_type, ProjectQuotaOpType::kUpdate);
  EXPECT_EQ(writes[0].op_status, OpStatus::kFinished);
  // No space limit given: only the inode limit (0 included) is stored.
  EXPECT_EQ(writes[0].feature_flags, AddProjectQuotaInfoMsg::kApplyLimits);
  // The recursive flag comes from the stored record.
  EXPECT_TRUE(writes[0].recursive);
  // Leaving out kSpaceLimit keeps the stored value; an empty size text does not reset the limit to
  // zero.
  EXPECT_EQ(c.RecordOf("/q")->space_limit, 4096);
  EXPECT_EQ(c.Count(SetProjectIDMsg::kType), 0u);
}

// The decision between add, update and continue, by the stored record.
TEST(AddOrUpdateProjectQuotaWorkTest, DecisionTable) {
  // Crosses the three states a stored record can be in with the three ways to ask, giving nine
  // cases. Only three are accepted: add without a record, update of a finished one and continue of
  // an unfinished one.
  enum class Stored { kNone, kFinished, kProcessing };
  enum class Ask { kUpdate, kContinue, kAdd };
  struct Case {
    Stored stored;
    Ask ask;
    LormErr err;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Stored::kNone, Ask::kUpdate, LormErr_DontExist, "Failed to update, quota not set."},
      {Stored::kNone, Ask::kContinue, LormErr_InvalidArgument, "Continue not support, quota not set."},
      {Stored::kNone, Ask::kAdd, LormErr_OK, kAdded},
      {Stored::kFinished, Ask::kContinue, LormErr_InvalidArgument,
       "Continue not support, limit path has been finished."},
      {Stored::kFinished, Ask::kUpdate, LormErr_OK, kUpdated},
      {Stored::kFinished, Ask::kAdd, LormErr_InvalidArgument,
       "Project quota limit path has been finished, plz use op update"},
      {Stored::kProcessing, Ask::kUpdate, LormErr_InvalidArgument,
       "Project quota limit path not finished, op update not support."},
      {Stored::kProcessing, Ask::kContinue, LormErr_OK, kAdded},
      {Stored::kProcessing, Ask::kAdd, LormErr_InvalidArgument,
       "Project quota limit path is not finished, plz set continue."},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(i);
    // Each case needs its own cluster, because an accepted request leaves a record behind that
    // would change the next decision.
    QuotaCluster c;
    c.ns.Dir("/q", 1);
    c.ns.Apply();
    if (k.stored != Stored::kNone)
      c.SeedRecord("/q", k.stored == Stored::kFinished ? OpStatus::kFinished : OpStatus::kProcessing);
    // The plain kUpdate and kAdd are the op constants at the top, not the enumerators, which need
    // the Ask:: prefix. Continue has no op of its own: it goes out as kAdd with the flag set on
    // the next line.
    Request request{k.ask == Ask::kUpdate ? kUpdate : kAdd, "q", "1M", 3};
    request.project_continue = k.ask == Ask::kContinue;
    Answer answer = c.Run(request);
    EXPECT_EQ(answer.err, k.err);
    EXPECT_EQ(answer.text, k.text);
    const size_t writes = c.quota.Writes().size();
    // A refused request writes nothing, an update writes once, and an add or continue writes
    // twice, for processing and for finished.
    const size_t expected_writes = k.err != LormErr_OK ? 0u : (k.ask == Ask::kUpdate ? 1u : 2u);
    EXPECT_EQ(writes, expected_writes);
    // Every record lookup asks for the status, recursive flag and upper id.
    for (const sim::SimRequestPtr& req : c.ns.cluster.Requests(ListProjectQuotaInfoMsg::kType)) {
      const auto* ask = req->As<ListProjectQuotaInfoMsg>();
      // Listing by path uses the same message type with another query type, so the flags are
      // checked only on lookups by entry id.
      if (ask->query_type == ListProjectQuotaInfoMsg::kQueryByEntryId) {
        EXPECT_EQ(ask->feature_flags, 0xF);
      }
    }
  }
}

// A new limit may equal the current use but not fall below it. With 2048 bytes in use, "1K" (1024)
// is refused and "2K" passes; with 40 inodes in use, 39 is refused and 40 passes. An empty size or
// an inode count of 0 means no limit and skips the comparison.
TEST(AddOrUpdateProjectQuotaWorkTest, UpdateBelowUsageIsRefused) {
  struct Case {
    std::string space;
    uint64_t inodes;
    LormErr err;
  };
  const int64_t used_space = 2048;
  const int64_t used_inodes = 40;
  // The 1024 is the "1K" of the only case refused for space, and the inode text below likewise has
  // 39 written in. Another refused case would need texts of its own.
  const std::string space_text =
      "Ensure that new space limit=" + UnitTools::Int64ToHumanStrDecimal(1024, true) +
      " greater than or equal space used=" + UnitTools::Int64ToHumanStrDecimal(used_space, true);
  const std::vector<Case> cases = {
      {"1K", 0, LormErr_InvalidArgument},  // space below use
      {"2K", 0, LormErr_OK},               // equal passes
      {"", 39, LormErr_InvalidArgument},   // inodes below use
      {"", 40, LormErr_OK},
      {"", 0, LormErr_OK},  // no limits are never compared
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.space + "/" + std::to_string(k.inodes));
    QuotaCluster c;
    c.ns.Dir("/q", 1);
    c.ns.Apply();
    sim::SimQuotaRecord stored;
    stored.space_used = used_space;
    stored.inode_used = used_inodes;
    c.SeedRecord("/q", OpStatus::kFinished, stored);
    Answer answer = c.Run({kUpdate, "q", k.space, k.inodes});
    EXPECT_EQ(answer.err, k.err) << answer.text;
    if (k.err != LormErr_OK) {
      // The comparison has to come before the record write, so a refused update leaves the stored
      // limits as they were.
      EXPECT_EQ(c.quota.Writes().size(), 0u);
      const std::string expected =
          k.space.empty() ? "Ensure that new inode limit=39 greater than or equal inode used=40" : space_text;
      EXPECT_EQ(answer.text, expected);
    }
  }
}

// The first record write fails in each case. The answer depends on both scripted values: the same
// InternalError names the parent's limits when ops_err is 3 and says "processing" when it is 0.
TEST(AddOrUpdateProjectQuotaWorkTest, RecordWriteRefusals) {
  struct Case {
    int32_t result;
    int32_t ops_err;
    LormErr err;
    std::string text;
  };
  const std::vector<Case> cases = {
      {LormErr_QuantityExceeded, 0, LormErr_QuantityExceeded, "Failed to operate quota, exceed the max num=5120"},
      {LormErr_InternalError, 3, LormErr_InternalError,
       "Failed to save projectquota to etcd, error=inode limit or space limit bigger than parent."},
      {LormErr_InternalError, 0, LormErr_InternalError, "Failed to save projectquota to etcd, error=processing"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    QuotaCluster c;
    c.ns.Dir("/q", 1);
    c.ns.Apply();
    c.quota.ScriptWrite(k.result, k.ops_err);
    Answer answer = c.Run({kAdd, "q"});
    EXPECT_EQ(answer.err, k.err);
    EXPECT_EQ(answer.text, k.text);
    // No directory may be stamped with a project id unless the processing record was stored first.
    EXPECT_EQ(c.Count(SetProjectIDMsg::kType), 0u);
  }
}

// TryAgain is the one refusal here that is sent again. Once the tries are used up, the caller gets
// InternalError as the code and finds TryAgain only in the text.
TEST(AddOrUpdateProjectQuotaWorkTest, TryAgainIsResentUntilTheThreeHundredthAnswer) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Apply();
  // Scripts exactly as many refusals as there are tries. A 301st send would no longer meet a
  // scripted TryAgain, so the result would change if the limit were raised.
  c.quota.ScriptWrite(LormErr_TryAgain, 0, 300);
  Answer answer = c.Run({kAdd, "q"});
  EXPECT_EQ(answer.err, LormErr_InternalError);
  EXPECT_EQ(answer.text, "Failed to save projectquota to etcd, error=TryAgain");
  EXPECT_EQ(c.quota.Writes().size(), 300u);
  // One second before each of the 299 resends.
  EXPECT_EQ(c.ns.clock.Pauses(), std::vector<int>(299, 1));
  EXPECT_EQ(c.Count(SetProjectIDMsg::kType), 0u);
}

// Covers what kind of directory may get a quota. A plain add needs an empty directory, a recursive
// one accepts content. Of a linked tree only the root qualifies, and a tiering below the directory
// blocks it, while one on the directory itself does not.
TEST(AddOrUpdateProjectQuotaWorkTest, DirectoryChecks) {
  struct Case {
    const char* name;
    std::string path;
    bool recursive;
    LormErr err;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a file", "f", false, LormErr_InvalidArgument, "Failed to operate quota, path=/f is not a dir"},
      {"not empty", "full", false, LormErr_InvalidArgument,
       "Failed to add project quota, files or dirs in path, plz use recursive"},
      {"not empty, recursive", "full", true, LormErr_OK, kAdded},
      {"inside a link", "link/sub", false, LormErr_NotSupported, "The path=/link/sub is not root link dir"},
      {"a link's root", "link", true, LormErr_OK, kAdded},
      {"unknown link id", "stray", false, LormErr_OK, kAdded},
      {"not empty, tiering inside", "tiered", true, LormErr_InvalidArgument, "Failed to add project quota limits"},
      {"empty, tiering on it", "tiered/t", false, LormErr_OK, kAdded},
  };
  // All cases share this tree, and an accepted add leaves a finished record on its path. A later
  // add of the same path would be refused for that, so a path can succeed only once in the table.
  QuotaCluster c;
  c.ns.File("/f", 1);
  c.ns.Dir("/full", 1);
  c.ns.File("/full/x", 1);
  // The last value of each entry is its link id. Both 5s match the link defined below, whose root
  // is /link, so /link/sub counts as inside it. No link has id 99, and /stray is then treated like
  // an ordinary directory.
  c.ns.desc.entries.push_back({"/link", EntryInfo::kTypeDirectory, 1, false, 0, 5});
  c.ns.desc.entries.push_back({"/link/sub", EntryInfo::kTypeDirectory, 1, false, 0, 5});
  c.ns.desc.entries.push_back({"/stray", EntryInfo::kTypeDirectory, 1, false, 0, 99});
  c.ns.Dir("/tiered", 1);
  c.ns.Dir("/tiered/t", 1);
  s3link::BucketLink link;
  link.link_id = 5;
  link.root_dir = "/link";
  c.ns.desc.links = {link};
  S3TieringCfg tiering;
  tiering.tid = 1;
  // Lies below /tiered, so the same tiering serves two cases: it blocks the add on /tiered and
  // allows the one on /tiered/t.
  tiering.path = "/tiered/t";
  c.ns.desc.tierings = {tiering};
  c.ns.Apply();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Request request{kAdd, k.path};
    request.recursive = k.recursive;
    Answer answer = c.Run(request);
    EXPECT_EQ(answer.err, k.err);
    EXPECT_EQ(answer.text, k.text);
  }
}

TEST(AddOrUpdateProjectQuotaWorkTest, UnreadableTieringListIsACommunicationFailure) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Apply();
  // A tiering list that cannot be read must stop the add, not pass for an empty list. The server's
  // InternalError reaches the caller as RpcSendFailed, and no record is written.
  c.ns.state.tiering().script().Set(1153, 4, LormErr_InternalError);
  Answer answer = c.Run({kAdd, "q"});
  EXPECT_EQ(answer.err, LormErr_RpcSendFailed);
  EXPECT_EQ(answer.text, "Failed to check tiering err=communicate with server failed");
  EXPECT_EQ(c.quota.Writes().size(), 0u);
}

TEST(AddOrUpdateProjectQuotaWorkTest, SubQuotaListingFailureAnswersInvalidArgumentWithoutText) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Apply();
  // The record lookup is answered; the listing by path is not.
  c.ns.cluster.SetHandlerFor(
      ListProjectQuotaInfoMsg::kType,
      [](const sim::SimRequest& req) {
        // Narrows the handler to listings by path. Both queries share one message type, so without
        // this condition the record lookup would fail too and the listing would never be reached.
        return req.As<ListProjectQuotaInfoMsg>()->query_type == ListProjectQuotaInfoMsg::kQueryByPath;
      },
      [](const sim::SimRequest&) -> std::unique_ptr<NetMessage> { throw std::runtime_error("no answer"); });
  Answer answer = c.Run({kAdd, "q"});
  // This failure has its own outcome: InvalidArgument with an empty text, unlike the communication
  // error that a lost record lookup gives.
  EXPECT_EQ(answer.err, LormErr_InvalidArgument);
  EXPECT_EQ(answer.text, "");
  EXPECT_EQ(c.quota.Writes().size(), 0u);
}

}  // namespace

namespace {

// Exchanges the cluster keeps losing end the request after the exchange's
// own budget of tries, each after its pause, and at once when the
// application stops.
TEST(AddOrUpdateProjectQuotaWorkTest, LostRecordAndCheckExchangesAreBounded) {
  // Each row breaks one kind of exchange for good and states how often it is tried and how long
  // each pause between tries is. In the stopping rows the first failure ends the request, so there
  // are no pauses and the 0 is never compared.
  struct Case {
    const char* name;
    uint16_t type;
    bool stopping;
    size_t tries;
    int pause;
  };
  // The lookup before a listing is sent again pauses timeout_loop_sleep.
  constexpr int kLoopSleep = -1;
  // Each try is one exchange, which sends once more over a fresh
  // connection when the first one breaks.
  constexpr size_t kSendsPerTry = 2;
  const std::vector<Case> cases = {
      {"record lookup", ListProjectQuotaInfoMsg::kType, false, 16, 1},
      {"record write", AddProjectQuotaInfoMsg::kType, false, 16, 1},
      {"directory listing", ListDirFromOffsetMsg::kType, false, 16, kLoopSleep},
      {"record lookup, stopping", ListProjectQuotaInfoMsg::kType, true, 1, 0},
      {"directory listing, stopping", ListDirFromOffsetMsg::kType, true, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QuotaCluster c;
    c.ns.Dir("/q", 1);
    c.ns.Apply();
    // Close() without a count breaks every send of this type; Close(2), used further down, breaks
    // only the first two.
    c.ns.cluster.SetFault(k.type, sim::SimFault::Close());
    c.ns.stopping = k.stopping;
    Answer answer = c.Run({AddOrUpdateProjectQuotaWork::kOpAdd, "q"});
    EXPECT_EQ(answer.err, LormErr_RpcSendFailed);
    EXPECT_EQ(answer.text, "Failed to operate quota, communicate with server failed");
    // Sixteen tries of two sends each make 32 recorded requests. When the application is stopping,
    // one try still makes 2, so the resend over a fresh connection is kept even then.
    EXPECT_EQ(c.Count(k.type), k.tries * kSendsPerTry);
    std::vector<int> pauses = c.ns.clock.Pauses();
    // Pauses fall between tries and not after the last one: 16 tries give 15 pauses, and a single
    // try gives none.
    EXPECT_EQ(pauses.size(), k.tries - 1);
    const int expected = k.pause == kLoopSleep ? static_cast<int>(c.ns.config.timeout_loop_sleep.Val()) : k.pause;
    for (int pause : pauses) EXPECT_EQ(pause, expected);
    EXPECT_EQ(c.Count(SetProjectIDMsg::kType), 0u);
  }
}

// A failure the work got over (a listing lost once and sent again, a
// sub-directory skipped for its own project id) leaves its code in the
// answer until a later step answers; a lookup that then fails inside the
// walk answers its own code with its own text, never the earlier code beside
// the processing write's success text.
TEST(AddOrUpdateProjectQuotaWorkTest, AFailureInsideTheWalkAnswersItsCodeWithItsText) {
  // Each row pairs an early failure that is survived with a later one that is not, so a code left
  // over from the first would show up in the answer.
  struct Case {
    const char* name;
    const char* path;
    bool recursive;
    const char* failing;  // the directory whose lookup fails in the walk
  };
  const std::vector<Case> cases = {
      {"after a listing lost once", "e", false, "/e"},
      {"after a sub-directory skipped", "q", true, "/q/b"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QuotaCluster c;
    c.ns.Dir("/e", 1);
    c.ns.Dir("/q", 1);
    c.ns.Dir("/q/a", 1);
    c.ns.Dir("/q/b", 1);
    c.ns.Apply();
    if (k.recursive) {
      // The stamp on /q/a is answered with NotEmpty, which makes the walk skip that directory and
      // go on to /q/b, where the lookup fails.
      c.quota.ScriptStamp("a", LormErr_NotEmpty, 0);
    } else {
      // The non-recursive check lists the empty /e; its first exchange is
      // lost (both sends of the one try).
      c.ns.cluster.SetFault(ListDirFromOffsetMsg::kType, sim::SimFault::Close(2));
    }
    // Both sides of the comparison below go through Path, so a difference in slashes cannot hide a
    // match.
    const std::string failing = Path(k.failing).pathStr();
    // The cluster is captured by reference because the write count has to be read when each lookup
    // arrives, not when the hook is installed.
    c.ns.AlterLocate([&c, failing](const sim::SimRequest& req, LocateOwnerMDSRespMsg& resp) {
      const auto* ask = req.As<LocateOwnerMDSMsg>();
      // Exactly one write means that the processing record is stored and the finished one is not,
      // so the request is inside the walk. The same directory may be looked up earlier by the
      // checks, and those lookups must still succeed for the walk to begin.
      if (ask && Path("/" + ask->PathText()).pathStr() == failing && c.quota.Writes().size() == 1)
        resp.result = LormErr_InternalError;
    });
    Request request{AddOrUpdateProjectQuotaWork::kOpAdd, k.path};
    request.recursive = k.recursive;
    Answer answer = c.Run(request);
    EXPECT_EQ(answer.err, LormErr_InternalError);
    EXPECT_EQ(answer.text, std::string("Failed to set quota in dir=") + k.failing + " error=InternalError");
    // The finishing write must not follow a failed walk. A record left in processing is what
    // allows a later continue, as DecisionTable shows; a finished one would refuse it.
    EXPECT_EQ(c.RecordOf(std::string("/") + k.path)->op_status, OpStatus::kProcessing);
  }
}

// The plain form of the case above, with no survived failure before it: the success of the
// processing write must not become the answer when a sub-directory's lookup fails afterwards.
TEST(AddOrUpdateProjectQuotaWorkTest, FailedLookupInsideTheWalkIsNotAnsweredAsSuccess) {
  QuotaCluster c;
  c.ns.Dir("/q", 1);
  c.ns.Dir("/q/d", 1);
  c.ns.Apply();
  // The second walk of /q/d is refused by its server.
  c.ns.AlterLocate([&c](const sim::SimRequest& req, LocateOwnerMDSRespMsg& resp) {
    const auto* ask = req.As<LocateOwnerMDSMsg>();
    // Searching for "q/d" matches the path with or without a leading slash. The write count again
    // spares any lookup made before the processing record is stored.
    if (ask && ask->PathText().find("q/d") != std::string::npos && c.quota.Writes().size() == 1)
      resp.result = LormErr_InternalError;
  });
  Request request{AddOrUpdateProjectQuotaWork::kOpAdd, "q"};
  request.recursive = true;
  Answer answer = c.Run(request);
  EXPECT_EQ(answer.err, LormErr_InternalError);
  EXPECT_EQ(answer.text, "Failed to set quota in dir=/q/d error=InternalError");
  EXPECT_EQ(c.RecordOf("/q")->op_status, OpStatus::kProcessing);
}

}  // namespace
