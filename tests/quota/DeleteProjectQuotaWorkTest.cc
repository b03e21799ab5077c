/*
 * Checks the deletion of a project quota on a simulated cluster, from refused arguments to lost
 * messages. A deletion reads the record by entry id, marks it as being deleted, asks for the
 * parent directory's id, gives that id back to the tree where the rule allows it, and removes the
 * record last. Because the mark is written before the walk, a deletion that failed midway can be
 * repeated and picks up from the marked record. The cluster keeps its state between deletions, so
 * loops either build a fresh one for each case or call SetUp again.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "quota/DeleteProjectQuotaWork.h"
#include "quota/QuotaCluster.h"

namespace {

using quotatest::Answer;
using quotatest::QuotaCluster;

// Both answers name the path in its cleaned form, so requests for "a/b", "a//b/" and the entry id
// of /a/b are compared with the same text.
constexpr const char* kDeleteDone = "Delete projectquota successfully. path=/a/b";
constexpr const char* kDeleteRefused = "Failed to delete projectquota. path=/a/b";
constexpr uint64_t kOuterQuotaId = 5;
constexpr uint64_t kDeletedQuotaId = 6;
constexpr uint64_t kInnerQuotaId = 7;

// Builds the directories and files only. Ids and records are left to the caller, so tests with
// their own cluster can choose them for each case.
void DeleteQuotaTree(QuotaCluster& c) {
  for (const char* dir : {"/a", "/a/b", "/a/b/d", "/a/b/s", "/c"}) c.ns.Dir(dir, 1);
  for (const char* file : {"/a/f0", "/a/b/f", "/a/b/d/g", "/a/b/s/h"}) c.ns.File(file, 1);
  c.ns.Apply();
}

// /a holds quota 5 over its tree, /a/b quota 6 inside it, /a/b/s quota 7
// inside that; each tree carries its quota's id.
class DeleteProjectQuotaWorkTest : public testing::Test {
 protected:
  // Also called by tests in the middle of a loop, to bring back the ids and records that the
  // previous deletion changed.
  void SetUp() override {
    // The tree is declared on the first call only; a repeated call must not add the same entries
    // again, and just stamps and seeds anew.
    if (c.ns.desc.entries.empty()) DeleteQuotaTree(c);
    for (const char* path : {"/a", "/a/f0", "/c"}) c.Stamp(path, kOuterQuotaId);
    for (const char* path : {"/a/b", "/a/b/f", "/a/b/d", "/a/b/d/g"}) c.Stamp(path, kDeletedQuotaId);
    for (const char* path : {"/a/b/s", "/a/b/s/h"}) c.Stamp(path, kInnerQuotaId);
    Seed("/a", kOuterQuotaId, 0);
    Seed("/a/b", kDeletedQuotaId, kOuterQuotaId);
    Seed("/a/b/s", kInnerQuotaId, kDeletedQuotaId);
  }

  // Stores a finished record. The limits are set to recognisable values so that a test can see the
  // deletion mark carry them over; op lets a test seed a record that is already marked for
  // deletion.
  void Seed(const std::string& path, uint64_t id, uint64_t upper, uint32_t op = ProjectQuotaOpType::kAdd) {
    sim::SimQuotaRecord record;
    record.quota_id = id;
    record.upper_project_id = upper;
    record.recursive = true;
    record.space_limit = 1 << 20;
    record.inode_limit = 30;
    record.op_type = op;
    c.SeedRecord(path, OpStatus::kFinished, record);
  }

  // The ids of the quota's tree, the sub-quota's and the parent's.
  std::vector<uint64_t> Ids() {
    std::vector<uint64_t> ids;
    for (const char* path : {"/a/b", "/a/b/f", "/a/b/d", "/a/b/d/g", "/a/b/s", "/a/b/s/h", "/a"})
      ids.push_back(c.IdOf(path));
    return ids;
  }
  // Listed in the order Ids reads the paths: four entries of the deleted quota now at 5, two of
  // the sub-quota still at 7, and /a at 5.
  const std::vector<uint64_t> kReset{kOuterQuotaId, kOuterQuotaId, kOuterQuotaId, kOuterQuotaId,
                                     kInnerQuotaId, kInnerQuotaId, kOuterQuotaId};
  const std::vector<uint64_t> kKept{kDeletedQuotaId, kDeletedQuotaId, kDeletedQuotaId, kDeletedQuotaId,
                                    kInnerQuotaId,   kInnerQuotaId,   kOuterQuotaId};

  // The record exchanges and the parent's lookup, in the order received.
  std::vector<uint16_t> Sequence() {
    std::vector<uint16_t> types;
    for (const sim::SimRequestPtr& req : c.ns.cluster.Requests()) {
      const uint16_t t = req->msg_type;
      if (t == ListProjectQuotaInfoMsg::kType) {
        const auto* ask = req->As<ListProjectQuotaInfoMsg>();
        // Leaves out the queries that do not go by entry id, such as the one for sub-quotas, so
        // that a list type in the result stands for the lookup of the record.
        if (ask && ask->query_type != ListProjectQuotaInfoMsg::kQueryByEntryId) continue;
      }
      if (t == ListProjectQuotaInfoMsg::kType || t == AddProjectQuotaInfoMsg::kType || t == GetEntryInfoMsg::kType ||
          t == DeleteProjectQuotaInfoMsg::kType)
        if (types.empty() || types.back() != t) types.push_back(t);
    }
    return types;
  }
  // Read the record, write the mark, ask the parent, remove. The removal must be last: once the
  // record is gone, nothing is left from which a failed walk could be resumed.
  const std::vector<uint16_t> kFullSequence{ListProjectQuotaInfoMsg::kType, AddProjectQuotaInfoMsg::kType,
                                            GetEntryInfoMsg::kType, DeleteProjectQuotaInfoMsg::kType};

  QuotaCluster c;
};

TEST_F(DeleteProjectQuotaWorkTest, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string path;
    std::string eid;
    bool force;
    LormErr err;
    std::string text;
  };
  // The root's cleaned path is empty, so its refusal names the root's own entry id and ends in a
  // bare "path=".
  const std::string root_eid = c.EidOf("/");
  const std::vector<Case> cases = {
      {"path and eid", "a/b", "1A2B3C4D5E6F7", true, LormErr_InvalidArgument,
       "Only one can be specified in argument path and eid"},
      {"eid without force", "", c.EidOf("/a/b"), false, LormErr_InvalidArgument, "Failed to use eid without force"},
      {"neither", "", "", false, LormErr_InvalidArgument, "No path specified"},
      {"root", "/", "", false, LormErr_InvalidArgument, "Invalid eid for path. eid=" + root_eid + ", path="},
      {"short eid with force", "", "ABCDEF", true, LormErr_InvalidArgument, "Invalid eid for path. eid=ABCDEF, path="},
      {"missing directory", "nothere/", "", false, LormErr_InvalidArgument,
       "Failed to convert path to eid. path=/nothere"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops the recorded requests, not the quota records, so the counts below belong to this case
    // alone.
    c.ns.cluster.ClearRecords();
    Answer answer = c.Delete(k.path, k.eid, k.force);
    EXPECT_EQ(answer.err, k.err);
    EXPECT_EQ(answer.text, k.text);
    EXPECT_EQ(c.Count(ListProjectQuotaInfoMsg::kType), 0u);
    EXPECT_EQ(c.Count(AddProjectQuotaInfoMsg::kType), 0u);
    EXPECT_EQ(c.Count(DeleteProjectQuotaInfoMsg::kType), 0u);
  }
  // An eid without force reaches no server at all.
  c.ns.cluster.ClearRecords();
  c.Delete("", c.EidOf("/a/b"), false);
  EXPECT_EQ(c.ns.cluster.Requests().size(), 0u);
}

TEST_F(DeleteProjectQuotaWorkTest, NoMasterAnswersRpcSendFailedWithoutSending) {
  // Without a master the deletion ends before the record is read, and it answers RpcSendFailed
  // where the other failures tested here answer InvalidArgument.
  c.ns.masters.master = nullptr;
  Answer answer = c.Delete("a/b");
  EXPECT_EQ(answer.err, LormErr_RpcSendFailed);
  EXPECT_EQ(answer.text, "Failed to reference master mgr");
  EXPECT_EQ(c.Count(ListProjectQuotaInfoMsg::kType), 0u);
  EXPECT_EQ(c.Count(AddProjectQuotaInfoMsg::kType), 0u);
}

TEST_F(DeleteProjectQuotaWorkTest, DirectoryWithoutQuotaIsRefusedAndNothingWritten) {
  // /a/b/d carries id 6 from the quota above but has no record of its own. The record decides
  // whether there is a quota to delete, not the id on the directory.
  Answer answer = c.Delete("a/b/d");
  EXPECT_EQ(answer.err, LormErr_InvalidArgument);
  EXPECT_EQ(answer.text, "Failed to delete projectquota. path=/a/b/d");
  EXPECT_EQ(c.Count(AddProjectQuotaInfoMsg::kType), 0u);
  EXPECT_EQ(c.Count(DeleteProjectQuotaInfoMsg::kType), 0u);
}

// The whole deletion: mark, parent's id, reset walk, removal, with what
// each message carries.
TEST_F(DeleteProjectQuotaWorkTest, DeletionMarksResetsTheTreeAndRemovesTheRecord) {
  // The doubled and trailing slashes are cleaned away first, so the messages checked below carry
  // "/a/b".
  Answer answer = c.Delete("a//b/");
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(answer.text, kDeleteDone);
  EXPECT_EQ(Sequence(), kFullSequence);

  auto lookups = c.ns.cluster.Requests(ListProjectQuotaInfoMsg::kType);
  size_t by_entry = 0;
  for (const sim::SimRequestPtr& req : lookups) {
    const auto* ask = req->As<ListProjectQuotaInfoMsg>();
    ASSERT_NE(ask, nullptr);
    // The same message type also asks for sub-quotas by path; only the lookup of the record itself
    // is counted and checked for its flags.
    if (ask->query_type != ListProjectQuotaInfoMsg::kQueryByEntryId) continue;
    ++by_entry;
    EXPECT_EQ(ask->feature_flags, 15);
  }
  EXPECT_EQ(by_entry, 1u);

  std::vector<sim::SimQuotaWrite> writes = c.quota.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].op_type, ProjectQuotaOpType::kDelete);
  // The seeded record was finished, so the mark changes both the operation and the status.
  EXPECT_EQ(writes[0].op_status, OpStatus::kProcessing);
  EXPECT_EQ(writes[0].feature_flags, 0);
  EXPECT_EQ(writes[0].path, "/a/b");
  // The limits and the recursive flag are those of the stored record. A mark built from the
  // request alone would lose them, as a deletion request carries none.
  EXPECT_EQ(writes[0].space_limit, 1u << 20);
  EXPECT_EQ(writes[0].inode_limit, 30u);
  EXPECT_TRUE(writes[0].recursive);

  // The parent's id is asked of the parent's owner.
  auto parents = c.ns.cluster.Requests(GetEntryInfoMsg::kType);
  // Guards the call to back() on the next line, which is undefined on an empty vector.
  ASSERT_FALSE(parents.empty());
  const auto* parent = parents.back()->As<GetEntryInfoMsg>();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->entry_info.Get().entry_id, c.EidOf("/a"));
  EXPECT_EQ(parent->feature_flags, 42);

  auto removals = c.ns.cluster.Requests(DeleteProjectQuotaInfoMsg::kType);
  // Exactly one removal, sent for the quota itself; the record of the sub-quota stays.
  ASSERT_EQ(removals.size(), 1u);
  const auto* removal = removals[0]->As<DeleteProjectQuotaInfoMsg>();
  ASSERT_NE(removal, nullptr);
  EXPECT_EQ(removal->mode, 0);
  EXPECT_EQ(removal->path, "/a/b");
  EXPECT_EQ(removal->feature_flags, 0);
  EXPECT_FALSE(c.RecordOf("/a/b").has_value());
  EXPECT_TRUE(c.RecordOf("/a/b/s").has_value());

  // Every stamp gives the parent's id back over the quota's own; the
  // sub-quota's tree keeps its id.
  std::vector<sim::SimStamp> stamps = c.quota.Stamps();
  // The four are /a/b, f, d and g. The directory s and its file h belong to quota 7 and get no
  // stamp.
  EXPECT_EQ(stamps.size(), 4u);
  for (const sim::SimStamp& stamp : stamps) {
    EXPECT_EQ(stamp.project_id, kOuterQuotaId) << stamp.name;
    EXPECT_EQ(stamp.old_project_id, kDeletedQuotaId) << stamp.name;
    EXPECT_FALSE(stamp.ignore_existing) << stamp.name;
  }
  // The ids are read back from the entries, which shows the stamps took effect and were not merely
  // sent.
  EXPECT_EQ(Ids(), kReset);
}

// The reset walk runs only when the record's upper id is set, differs from
// the quota's own and is the parent's.
TEST_F(DeleteProjectQuotaWorkTest, ResetWalkRule) {
  struct Case {
    const char* name;
    uint64_t upper;
    uint64_t parent;
    bool walks;
  };
  // The quota's own id is 6. Upper 5 against parent 9 fails the match; upper 6 matches the parent
  // but equals the own id; 0 against 0 matches too, but an upper id of 0 means there is none. Only
  // 5 against 5 passes all three conditions.
  const std::vector<Case> cases = {
      {"upper is the parent's", kOuterQuotaId, kOuterQuotaId, true},
      {"no upper quota", 0, kOuterQuotaId, false},
      {"parent holds another id", kOuterQuotaId, 9, false},
      {"upper is the quota's own", kDeletedQuotaId, kDeletedQuotaId, false},
      {"parent without id, no upper", 0, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A deletion removes the record and may change ids, so each case starts from its own cluster.
    QuotaCluster fresh;
    DeleteQuotaTree(fresh);
    for (const char* path : {"/a/b", "/a/b/f", "/a/b/d", "/a/b/d/g"}) fresh.Stamp(path, kDeletedQuotaId);
    // An entry that was not stamped reads as 0, so the case without a parent id simply skips the
    // stamp.
    if (k.parent != 0) fresh.Stamp("/a", k.parent);
    sim::SimQuotaRecord record;
    record.quota_id = kDeletedQuotaId;
    record.upper_project_id = k.upper;
    fresh.SeedRecord("/a/b", OpStatus::kFinished, record);
    Answer answer = fresh.Delete("/a/b");
    EXPECT_EQ(answer.err, LormErr_OK) << answer.text;
    EXPECT_EQ(answer.text, kDeleteDone);
    EXPECT_EQ(fresh.Count(SetProjectIDMsg::kType) != 0, k.walks);
    // Without the walk the file keeps 6 even though the quota is gone, and the deletion still
    // answers OK.
    EXPECT_EQ(fresh.IdOf("/a/b/d/g"), k.walks ? k.parent : kDeletedQuotaId);
    EXPECT_FALSE(fresh.RecordOf("/a/b").has_value());
  }
}

TEST_F(DeleteProjectQuotaWorkTest, QuotaBelowTheRootAsksNoParentAndWalksNothing) {
  Answer answer = c.Delete("a");
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(answer.text, "Delete projectquota successfully. path=/a");
  // The parent of /a is the root, which is not asked for an id. With no parent id and an upper id
  // of 0 there is nothing to give back, so the tree keeps 5.
  EXPECT_EQ(c.Count(GetEntryInfoMsg::kType), 0u);
  EXPECT_EQ(c.Count(SetProjectIDMsg::kType), 0u);
  EXPECT_FALSE(c.RecordOf("/a").has_value());
  EXPECT_EQ(c.IdOf("/a/f0"), kOuterQuotaId);
}

// By entry id the record's path names the quota: the sub-quotas are asked
// for that path, so the quota's own directory is walked.
TEST_F(DeleteProjectQuotaWorkTest, ByEntryIdWithForceUsesTheRecordsPathAndWalks) {
  // The request names no path, so the "/a/b" in the answer can only have come from the record.
  Answer answer = c.Delete("", c.EidOf("/a/b"), true);
  ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_EQ(answer.text, kDeleteDone);
  EXPECT_EQ(Sequence(), kFullSequence);
  std::vector<std::string> asked;
  for (const sim::SimRequestPtr& req : c.ns.cluster.Requests(ListProjectQuotaInfoMsg::kType)) {
    const auto* ask = req->As<ListProjectQuotaInfoMsg>();
    if (ask && ask->query_type == ListProjectQuotaInfoMsg::kQueryByPath) asked.push_back(ask->mnt_path);
  }
  // Comparing the whole list also pins the number of path queries to one.
  EXPECT_EQ(asked, std::vector<std::string>{"/a/b"});
  EXPECT_EQ(Ids(), kReset);
  auto removals = c.ns.cluster.Requests(DeleteProjectQuotaInfoMsg::kType);
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0]->As<DeleteProjectQuotaInfoMsg>()->path, "/a/b");
}

// A record an earlier deletion marked: the ids are learnt again, the walk
// runs, the record is removed, and it is never written.
TEST_F(DeleteProjectQuotaWorkTest, ResumedDeletionWalksAndRemovesWithoutWriting) {
  for (bool by_eid : {false, true}) {
    SCOPED_TRACE(by_eid ? "by eid" : "by path");
    // The first round removes the record and resets the ids, so the second needs both restored.
    SetUp();
    c.ns.cluster.ClearRecords();
    // Replaces the record SetUp stored with one already marked for deletion, the state a
    // broken-off run leaves behind.
    Seed("/a/b", kDeletedQuotaId, kOuterQuotaId, ProjectQuotaOpType::kDelete);
    // Writes add up over both rounds, so the check compares with this count and not with zero.
    const size_t writes_before = c.quota.Writes().size();
    Answer answer = by_eid ? c.Delete("", c.EidOf("/a/b"), true) : c.Delete("/a/b");
    ASSERT_EQ(answer.err, LormErr_OK) << answer.text;
    EXPECT_EQ(answer.text, kDeleteDone);
    EXPECT_EQ(c.quota.Writes().size(), writes_before);
    EXPECT_EQ(Ids(), kReset);
    EXPECT_FALSE(c.RecordOf("/a/b").has_value());
    // The old id must still be 6, although this run wrote no mark and had to learn it from what
    // was stored.
    for (const sim::SimStamp& stamp : c.quota.Stamps()) EXPECT_EQ(stamp.old_project_id, kDeletedQuotaId);
  }
}

// A walk that ends with DontExist or NotEmpty still removes the record;
// another end keeps it marked.
TEST_F(DeleteProjectQuotaWorkTest, WalkOutcomeDecidesTheRemoval) {
  struct Case {
    const char* name;
    int32_t result;
    bool removed;
  };
  // In the first two cases the walk's error does not hold back the removal. An internal error
  // does, because entries may still carry the deleted id and a later run must be able to find the
  // record.
  const std::vector<Case> cases = {
      {"not empty", LormErr_NotEmpty, true},
      {"gone", LormErr_DontExist, true},
      {"internal error", LormErr_InternalError, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    c.ns.cluster.ClearRecords();
    // The quota directory's own stamp answers the case's code.
    c.quota.ScriptStamp("b", k.result, 0);
    // The scripted code is tied to the entry named b, the top of the walk, so the mark has already
    // been written when it strikes.
    Answer answer = c.Delete("a/b");
    EXPECT_EQ(answer.err, k.removed ? LormErr_OK : LormErr_InvalidArgument);
    EXPECT_EQ(answer.text, k.removed ? kDeleteDone : kDeleteRefused);
    EXPECT_EQ(c.RecordOf("/a/b").has_value(), !k.removed);
    // The failed deletion leaves the record marked and sends no removal, which is the state the
    // resume tests start from.
    if (!k.removed) {
      EXPECT_EQ(c.RecordOf("/a/b")->op_type, ProjectQuotaOpType::kDelete);
      EXPECT_EQ(c.Count(DeleteProjectQuotaInfoMsg::kType), 0u);
    }
  }
}

TEST_F(DeleteProjectQuotaWorkTest, RemovalRefusedKeepsTheMarkAndAResumeFinishes) {
  // The refusal is scripted for one removal only, so the second deletion below gets through.
  c.quota.script().Set(DeleteProjectQuotaInfoMsg::kType, sim::SimResultScript::kAnyOp, LormErr_InternalError, 1);
  Answer answer = c.Delete("a/b");
  EXPECT_EQ(answer.err, LormErr_InvalidArgument);
  EXPECT_EQ(answer.text, kDeleteRefused);
  ASSERT_TRUE(c.RecordOf("/a/b").has_value());
  EXPECT_EQ(c.RecordOf("/a/b")->op_type, ProjectQuotaOpType::kDelete);
  // This run finds the record marked, walks again and sends the removal once more.
  answer = c.Delete("a/b");
  EXPECT_EQ(answer.err, LormErr_OK) << answer.text;
  EXPECT_FALSE(c.RecordOf("/a/b").has_value());
  // One write for two deletions: the first wrote the mark and the resumed one did not repeat it.
  EXPECT_EQ(c.quota.Writes().size(), 1u);
}

TEST_F(DeleteProjectQuotaWorkTest, RecordWriteAnswers) {
  struct Case {
    const char* name;
    int32_t result;
    int times;
    bool deleted;
    size_t writes;
    size_t pauses;
  };
  // The write is tried at most 300 times with a pause between tries. After 299 refusals the 300th
  // try succeeds; after 300 the deletion gives up without a last pause, so both show 300 writes
  // and 299 pauses. Codes other than TryAgain end it at the first write.
  const std::vector<Case> cases = {
      {"TryAgain 299 times", LormErr_TryAgain, 299, true, 300, 299},
      {"TryAgain 300 times", LormErr_TryAgain, 300, false, 300, 299},
      {"quantity exceeded", LormErr_QuantityExceeded, 1, false, 1, 0},
      {"refused", LormErr_InternalError, 1, false, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QuotaCluster fresh;
    DeleteQuotaTree(fresh);
    sim::SimQuotaRecord record;
    record.quota_id = kDeletedQuotaId;
    fresh.SeedRecord("/a/b", OpStatus::kFinished, record);
    fresh.quota.ScriptWrite(k.result, AddProjectQuotaInfoRespMsg::kOpsNoQuota, k.times);
    Answer answer = fresh.Delete("a/b");
    EXPECT_EQ(answer.err, k.deleted ? LormErr_OK : LormErr_InvalidArgument);
    EXPECT_EQ(answer.text, k.deleted ? kDeleteDone : kDeleteRefused);
    EXPECT_EQ(fresh.quota.Writes().size(), k.writes);
    std::vector<int> pauses = fresh.ns.clock.Pauses();
    // Compares the length and the values together: k.pauses entries, each of them 1.
    EXPECT_EQ(pauses, std::vector<int>(k.pauses, 1));
    EXPECT_EQ(fresh.RecordOf("/a/b").has_value(), !k.deleted);
  }
}

TEST_F(DeleteProjectQuotaWorkTest, LostExchangesAreBoundedAndStopAware) {
  struct Case {
    const char* name;
    uint16_t type;
    bool by_eid;
    bool stopping;
    size_t tries;
    int pause;
  };
  // The parent's lookup is repeated after timeout_loop_sleep.
  constexpr int kLoopSleep = -1;
  // Each try puts the message on the wire twice when the connection closes, so 16 tries show as 32
  // requests and a single try as 2.
  constexpr size_t kSendsPerTry = 2;
  const std::vector<Case> cases = {
      {"record read", ListProjectQuotaInfoMsg::kType, true, false, 16, 1},
      {"record write", AddProjectQuotaInfoMsg::kType, false, false, 16, 1},
      {"parent's id", GetEntryInfoMsg::kType, false, false, 16, kLoopSleep},
      {"removal", DeleteProjectQuotaInfoMsg::kType, false, false, 16, 1},
      {"record write, stopping", AddProjectQuotaInfoMsg::kType, false, true, 1, 0},
      {"removal, stopping", DeleteProjectQuotaInfoMsg::kType, false, true, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QuotaCluster fresh;
    DeleteQuotaTree(fresh);
    sim::SimQuotaRecord record;
    record.quota_id = kDeletedQuotaId;
    fresh.SeedRecord("/a/b", OpStatus::kFinished, record);
    // Only the case's message type is cut off. The steps before it succeed, so the count and the
    // pauses belong to that one exchange.
    fresh.ns.cluster.SetFault(k.type, sim::SimFault::Close());
    // While stopping, a lost exchange is not repeated: one try and no pause, in place of 16 tries.
    fresh.ns.stopping = k.stopping;
    Answer answer = k.by_eid ? fresh.Delete("", fresh.EidOf("/a/b"), true) : fresh.Delete("a/b");
    EXPECT_EQ(answer.err, LormErr_InvalidArgument);
    // By entry id the path is learnt from the record only.
    EXPECT_EQ(answer.text, k.by_eid ? "Failed to delete projectquota. path=" : kDeleteRefused);
    EXPECT_EQ(fresh.Count(k.type), k.tries * kSendsPerTry);
    std::vector<int> pauses = fresh.ns.clock.Pauses();
    // The marker -1 is replaced by the configured sleep, so the test follows the setting instead
    // of fixing its value.
    const int expected = k.pause == kLoopSleep ? static_cast<int>(fresh.ns.config.timeout_loop_sleep.Val()) : k.pause;
    // Pauses fall between tries, so 16 tries give 15. A single try gives an empty list, and the
    // pause value of the stopping cases is never compared.
    EXPECT_EQ(pauses, std::vector<int>(k.tries - 1, expected));
  }
}

// The delete form adds a leading slash, merges repeated ones and drops the trailing one, so
// "x//y/" becomes "/x/y". The root and the empty path both become empty. The task form differs: it
// keeps double slashes and ends in one.
TEST(DeleteProjectQuotaWorkFormTest, DeleteFormOfThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"x//y/", "/x/y"}, {"/a/b", "/a/b"}, {"/", ""},
                                                                  {"", ""},          {"a", "/a"},      {"//a//", "/a"}};
  for (const auto& [given, form] : cases) EXPECT_EQ(DeleteProjectQuotaWork::DeleteForm(given), form) << given;
}

}  // namespace
