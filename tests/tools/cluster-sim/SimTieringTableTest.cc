// The stand-in's tiering table through the agent's request exchange: the
// configuration requests and their result codes, scripted results, the S3
// configuration download in both forms, the directory marks and the
// progress answers.
#include "cluster-sim/SimTieringTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTablesFixture.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/messages/s3/TieringStatMsgs.h"

namespace {

// Drives the tiering table with single requests and checks the answers against the table's own
// contents. The fixture describes two buckets first, because additions are checked against the
// known buckets. Configuration requests go through Send, which boils an answer down to a few plain
// values; the other requests use Ask and cast the answer themselves. Descriptions, seeds and
// scripted results are set directly on the state or the table, and the following requests must
// reflect them.
S3BucketCfg Bucket(uint32_t id) {
  S3BucketCfg bucket;
  bucket.bucket_id = id;
  bucket.bucket_name = "b" + std::to_string(id);
  bucket.host = "127.0.0.1:9000";
  return bucket;
}

// Builds a configuration that is valid as long as its buckets are known. A tid of 0 leaves the
// choice of id to the table, and a backup of 0 means none. The entry id follows from the path, so
// /a gives eid/a and different paths never share one.
S3TieringCfg Tiering(uint32_t tid, const std::string& path, uint32_t bucket, uint32_t backup = 0) {
  S3TieringCfg cfg;
  cfg.tid = tid;
  cfg.path = path;
  cfg.eid = "eid" + path;
  cfg.buckets.bucket_id = bucket;
  cfg.buckets.backup_bucket_id = backup;
  cfg.cold = 3600;
  cfg.timer = "01:00";
  return cfg;
}

class SimTieringTableTest : public simtest::SimTablesFixture {
 protected:
  SimTieringTableTest() {
    sim::SimClusterDesc desc;
    desc.buckets = {Bucket(1), Bucket(2)};
    state_.Set(desc);
  }

  // The result starts at -1, a value no test expects, so a missing answer or one of another class
  // fails the comparison instead of passing for success.
  struct Answer {
    int32_t result = -1;
    uint16_t flags = 0;
    uint32_t id = 0;
    std::vector<uint32_t> listed;
  };

  // One S3TieringInfoMsg; the answer's result, flags, id and listed ids.
  Answer Send(int32_t op, const S3TieringCfg& cfg, uint32_t tiering_id = 0) {
    S3TieringInfoMsg req;
    req.op = op;
    // The request only points at the caller's configuration. That is enough even for a temporary,
    // since the exchange ends before Send returns.
    req.tcfg.ref = &cfg;
    req.tiering_id = tiering_id;
    MsgLib::RpcCtx ctx = Ask(req);
    Answer answer;
    const auto* resp = As<S3TieringInfoRespMsg>(ctx);
    if (!resp) return answer;
    answer.result = resp->result;
    answer.flags = resp->feature_flags;
    answer.id = resp->tiering_id;
    for (const S3TieringCfg& listed : resp->tiering_cfgs) answer.listed.push_back(listed.tid);
    return answer;
  }

  sim::SimTieringTable& table() { return state_.tiering(); }
};

TEST_F(SimTieringTableTest, ConfigurationRequestsAnswerFromTheTable) {
  using Msg = S3TieringInfoMsg;
  // The steps run in order on one table, so each depends on the ones before it. An id of 0 means
  // that the answer's id is not checked.
  struct Step {
    const char* what;
    int32_t op;
    S3TieringCfg cfg;
    uint32_t tiering_id;
    int32_t result;
    uint32_t id;  // the added id
  };
  // The first addition gets id 1 and the second asks for 5, so the third gets 2, the lowest one
  // free, and not 6. A taken path and a taken id both give 7. An unknown id gives 7 on update but
  // 8 on delete.
  const Step steps[] = {
      {"tid 0 takes the lowest free id", Msg::kOpAdd, Tiering(0, "/a", 1), 0, 0, 1},
      {"a chosen id", Msg::kOpAdd, Tiering(5, "/b", 1, 2), 0, 0, 5},
      {"tid 0 again", Msg::kOpAdd, Tiering(0, "/c", 2), 0, 0, 2},
      {"the same path again", Msg::kOpAdd, Tiering(0, "/a", 1), 0, 7, 0},
      {"a taken id", Msg::kOpAdd, Tiering(5, "/d", 1), 0, 7, 0},
      {"an id of 8000", Msg::kOpAdd, Tiering(8000, "/e", 1), 0, 14, 0},
      {"an unknown bucket", Msg::kOpAdd, Tiering(0, "/f", 9), 0, 28, 0},
      {"an unknown backup bucket", Msg::kOpAdd, Tiering(0, "/f", 1, 9), 0, 28, 0},
      {"update of an unknown id", Msg::kOpUpdate, Tiering(77, "/g", 1), 0, 7, 0},
      {"update", Msg::kOpUpdate, Tiering(2, "/c2", 2), 0, 0, 0},
      {"delete of an unknown id", Msg::kOpDelete, {}, 77, 8, 0},
      {"delete", Msg::kOpDelete, {}, 5, 0, 0},
      {"an op without a meaning", 9, {}, 0, 20, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Answer answer = Send(step.op, step.cfg, step.tiering_id);
    EXPECT_EQ(answer.result, step.result);
    if (step.id != 0) {
      EXPECT_EQ(answer.flags, S3TieringInfoRespMsg::kWithTieringId);
      EXPECT_EQ(answer.id, step.id);
    }
  }
  // Ids 1, 5 and 2 were added, 5 was deleted and 2 moved to /c2. The refused additions must have
  // left nothing behind.
  auto tierings = table().Tierings();
  ASSERT_EQ(tierings.size(), 2u);
  EXPECT_EQ(tierings[1].path, "/a");
  EXPECT_EQ(tierings[1].tid, 1u) << "the added record carries its new id";
  EXPECT_EQ(tierings[2].path, "/c2");

  // For a listing, id 0 asks for all configurations and any other id for that one alone; an
  // unknown id is an error, not an empty list.
  Answer all = Send(Msg::kOpList, {}, 0);
  EXPECT_EQ(all.result, 0);
  EXPECT_EQ(all.flags, S3TieringInfoRespMsg::kWithCfgs);
  EXPECT_EQ(all.listed, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Send(Msg::kOpList, {}, 2).listed, std::vector<uint32_t>{2});
  EXPECT_EQ(Send(Msg::kOpList, {}, 99).result, 8);
}

TEST_F(SimTieringTableTest, ScriptedResultsReplaceTheAnswers) {
  // The first script covers one operation of a message type; the flush request is scripted under
  // kAnyOp instead.
  table().script().Set(S3TieringInfoMsg::kType, S3TieringInfoMsg::kOpAdd, 22);
  table().script().Set(S3FlushTieringCfgMsg::kType, sim::SimResultScript::kAnyOp, 3);
  Answer add = Send(S3TieringInfoMsg::kOpAdd, Tiering(0, "/a", 1));
  EXPECT_EQ(add.result, 22);
  EXPECT_EQ(add.flags, 0) << "a scripted answer carries no data";
  // A scripted answer takes the place of the work as well, so the addition was not carried out.
  EXPECT_TRUE(table().Tierings().empty());
  EXPECT_EQ(Send(S3TieringInfoMsg::kOpDelete, {}, 4).result, 8) << "other ops answer as before";

  S3FlushTieringCfgMsg flush;
  flush.feature_flags = S3FlushTieringCfgMsg::kFlushArg;
  MsgLib::RpcCtx flushed = Ask(flush);
  ASSERT_NE(As<S3FlushTieringCfgRespMsg>(flushed), nullptr);
  EXPECT_EQ(As<S3FlushTieringCfgRespMsg>(flushed)->int_value, 3);

  table().script().Clear();
  // The very addition refused above now succeeds; had it been stored the first time, the answer
  // would be 7 for a taken path.
  EXPECT_EQ(Send(S3TieringInfoMsg::kOpAdd, Tiering(0, "/a", 1)).result, 0);
  MsgLib::RpcCtx again = Ask(flush);
  ASSERT_NE(As<S3FlushTieringCfgRespMsg>(again), nullptr);
  EXPECT_EQ(As<S3FlushTieringCfgRespMsg>(again)->int_value, 0);
}

TEST_F(SimTieringTableTest, S3InfoInTheFullAndTheShortForm) {
  // Starting from the current description keeps the two buckets of the fixture; a fresh one would
  // lack them.
  sim::SimClusterDesc desc = state_.Get();
  desc.tierings = {Tiering(4, "/t", 1, 2)};
  s3link::BucketLink link;
  link.link_id = 6;
  link.root_dir = "/l";
  link.export_cfg.bucket_id = 2;
  desc.links = {link};
  state_.Set(desc);

  GetS3InfoMsg req;
  req.feature_flags = GetS3InfoMsg::kRequestFlags;
  // The answer belongs to its context. The full one is compared with the short one at the end, so
  // each request keeps a context of its own.
  MsgLib::RpcCtx full = Ask(req);
  const auto* resp = As<GetS3InfoRespMsg>(full);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp->Form(), S3InfoForm::kFull);
  EXPECT_EQ(resp->bucket_ids, (std::list<uint32_t>{1, 2}));
  ASSERT_EQ(resp->bucket_cfgs.size(), 2u);
  EXPECT_EQ(resp->bucket_cfgs.back().bucket_name, "b2");
  EXPECT_EQ(resp->tiering_ids, std::list<uint32_t>{4});
  ASSERT_EQ(resp->link_cfgs.size(), 1u);
  EXPECT_EQ(resp->link_cfgs.front().link_id, 6u);
  EXPECT_EQ(resp->link_cfgs.front().bucket.bucket_id, 2u) << "a link without an import bucket names its export one";

  // From here on the same request gets the short form, which leaves out buckets and links but
  // still carries the tiering.
  table().SetShortS3Info(true);
  MsgLib::RpcCtx short_form = Ask(req);
  const auto* brief = As<GetS3InfoRespMsg>(short_form);
  ASSERT_NE(brief, nullptr);
  EXPECT_EQ(brief->Form(), S3InfoForm::kShort);
  EXPECT_TRUE(brief->bucket_ids.empty());
  EXPECT_TRUE(brief->link_cfgs.empty());
  EXPECT_EQ(brief->tiering_ids, std::list<uint32_t>{4});
  ASSERT_EQ(brief->tiering_cfgs.size(), 1u);
  const S3TieringCfg& got = brief->tiering_cfgs.front();
  const S3TieringCfg& sent = resp->tiering_cfgs.front();
  EXPECT_EQ(got.str(), sent.str()) << "the short record carries the same configuration";
}

TEST_F(SimTieringTableTest, DirectoryMarksAreSetAndCleared) {
  EntryInfo dir;
  dir.entry_id = "1-2-3";
  dir.entry_type = EntryInfo::kTypeDirectory;
  SetDirTieringMsg set;
  set.tiering_id = 4;
  set.entry_info.ref = &dir;
  MsgLib::RpcCtx set_answer = Ask(set);
  ASSERT_NE(As<SetDirTieringRespMsg>(set_answer), nullptr);
  EXPECT_EQ(As<SetDirTieringRespMsg>(set_answer)->int_value, 0);
  // Marks are kept under the directory's entry id and record the tiering id from the request.
  EXPECT_EQ(table().DirMark("1-2-3"), (sim::SimDirMark{4, 0, SetDirTieringMsg::kModeDefault}));

  // Clearing needs only the flag and the directory; no tiering id is given.
  SetDirTieringMsg clear;
  clear.feature_flags = SetDirTieringMsg::kClear;
  clear.entry_info.ref = &dir;
  MsgLib::RpcCtx clear_answer = Ask(clear);
  ASSERT_NE(As<SetDirTieringRespMsg>(clear_answer), nullptr);
  EXPECT_FALSE(table().DirMark("1-2-3").has_value());
}

TEST_F(SimTieringTableTest, ProgressAnswersComeFromSeeds) {
  // The same three requests are sent before and after seeding, so any difference in the answers
  // comes from the seeds.
  S3TieringStatMsg stat;
  stat.tiering_id = 4;
  ListS3TieringRecoverStatMsg recover;
  recover.tiering_id = 4;
  ListTieringFileStatisticMsg files;
  files.tiering_id = 4;
  {
    // Without seeds the two answers differ: a tiering without runs gives success and an empty
    // list, while missing recovery progress is the error 8.
    MsgLib::RpcCtx runs = Ask(stat);
    ASSERT_NE(As<S3TieringStatRespMsg>(runs), nullptr);
    EXPECT_EQ(As<S3TieringStatRespMsg>(runs)->result, 0);
    EXPECT_TRUE(As<S3TieringStatRespMsg>(runs)->records.empty());
    MsgLib::RpcCtx progress = Ask(recover);
    ASSERT_NE(As<ListS3TieringRecoverStatRespMsg>(progress), nullptr);
    EXPECT_EQ(As<ListS3TieringRecoverStatRespMsg>(progress)->result, 8);
  }

  TieringRecord run;
  run.tiering_id = 4;
  run.status = TieringRecord::kRunning;
  run.total = 10;
  // Runs are stored per operation and tiering id. The request has not set its operation, and its
  // default matches the kOpCurrent used here.
  table().SetRuns(S3TieringStatMsg::kOpCurrent, 4, {run, run});
  S3TieringResyncInfo info;
  info.tiering_id = 4;
  info.total_work = 9;
  table().SetRecoverStat(info);
  TieringFileStatisticCfg level;
  level.tiering_id = 4;
  level.file_num = 3;
  // The first inner list holds the local counts and the second those in S3; their different
  // lengths, 1 and 2, would reveal a swap.
  table().SetFileStats(4, {{level}, {level, level}});

  MsgLib::RpcCtx runs = Ask(stat);
  ASSERT_NE(As<S3TieringStatRespMsg>(runs), nullptr);
  EXPECT_EQ(As<S3TieringStatRespMsg>(runs)->records.size(), 2u);
  EXPECT_EQ(As<S3TieringStatRespMsg>(runs)->records.front()->total, 10u);
  stat.op = S3TieringStatMsg::kOpHistory;
  MsgLib::RpcCtx history = Ask(stat);
  ASSERT_NE(As<S3TieringStatRespMsg>(history), nullptr);
  EXPECT_TRUE(As<S3TieringStatRespMsg>(history)->records.empty()) << "runs are seeded per op";
  MsgLib::RpcCtx progress = Ask(recover);
  ASSERT_NE(As<ListS3TieringRecoverStatRespMsg>(progress), nullptr);
  EXPECT_EQ(As<ListS3TieringRecoverStatRespMsg>(progress)->result, 0);
  EXPECT_EQ(As<ListS3TieringRecoverStatRespMsg>(progress)->stat_info.total_work, 9u);
  MsgLib::RpcCtx counts = Ask(files);
  const auto* per_level = As<ListTieringFileStatisticRespMsg>(counts);
  ASSERT_NE(per_level, nullptr);
  EXPECT_EQ(per_level->local_files.size(), 1u);
  EXPECT_EQ(per_level->s3_files.size(), 2u);

  AbortTieringMsg abort;
  abort.feature_flags = AbortTieringMsg::kAll;
  MsgLib::RpcCtx aborted = Ask(abort);
  ASSERT_NE(As<AbortTieringRespMsg>(aborted), nullptr);
  EXPECT_EQ(As<AbortTieringRespMsg>(aborted)->int_value, 0);
  // Checked last so that it covers every request this test has sent.
  EXPECT_TRUE(cluster_.UnexpectedTypes().empty());
}

}  // namespace
