// The Tiering service's add, update and delete against the stand-in cluster
// in process: the checks that refuse a request before any message leaves
// the agent, the master's and the metadata server's answers and failures,
// the records the agent sends (read back from the stand-in), and the wait
// for unreachable metadata servers, counted on the injected clock.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ApiTestServer.h"
#include "namespace/NamespaceCluster.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/nsquery/OwnerLookupMsgs.h"
#include "net/messages/pool/PoolMsgs.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/messages/sync/SyncReqMsgs.h"
#include "proto/tiering.pb.h"

namespace tiering_service_test {
namespace {

// Full method names, service and method joined by a slash, as Call() hands them to the test
// server.
const char kAdd[] = "PaskAgent.Tiering/AddTiering";
const char kUpdate[] = "PaskAgent.Tiering/UpdateTiering";
const char kDelete[] = "PaskAgent.Tiering/DeleteTiering";
// List, add, update and delete requests at the master all share this one message type and differ
// only in `op`. Requests(kCfgType) therefore returns a mix, which CfgOps() reduces to the ops.
constexpr uint16_t kCfgType = S3TieringInfoMsg::kType;

// The name follows from the id: Bucket(2) is named "b2".
S3BucketCfg Bucket(uint32_t id) {
  S3BucketCfg bucket;
  bucket.bucket_id = id;
  bucket.bucket_name = "b" + std::to_string(id);
  return bucket;
}

// A complete record with every value set by hand, so that an update which drops or resets a field
// shows up in a comparison. A `backup` of 0 means no backup bucket.
S3TieringCfg TieringCfg(uint32_t tid, const std::string& path, uint32_t backup) {
  S3TieringCfg cfg;
  cfg.tid = tid;
  cfg.path = path;
  cfg.eid = "eid-" + std::to_string(tid);
  cfg.buckets.bucket_id = 1;
  cfg.buckets.backup_bucket_id = backup;
  cfg.buckets.bucket_state = S3BucketInfo::kDown;
  cfg.cold = 600;
  cfg.timer = "01:00";
  cfg.policy = "1M:100";
  cfg.nr_threads_s3_put = 8;
  cfg.nr_threads_s3_scan = 9;
  // Nonzero on purpose: the update test expects 0 in the record the agent sends, which proves
  // something only if the listed record held another value.
  cfg.spare = 77;
  return cfg;
}

// Layers(3) gives "/d1/d2/d3". Each result is the parent directory of the next longer one, and 0
// gives an empty string.
std::string Layers(int layers) {
  std::string path;
  for (int i = 1; i <= layers; i++) path += "/d" + std::to_string(i);
  return path;
}

// An add request for `path` with valid values; `extra` adds top-level
// fields, `basic` fields of the basic information.
std::string AddJson(const std::string& path, const std::string& extra = "", const std::string& basic = "") {
  // The text ends in a comma, so a field has to follow. `path` is pasted in without escaping, and
  // `extra` must bring its own leading comma because it lands right after a closing brace.
  std::string json = R"({"tiering_basic_info":{"path":")" + path + R"(","bucket_id":1,"cold_time":600,)";
  // `basic` replaces the default timer instead of joining it. A caller that passes `basic` and
  // still wants a valid timer has to include "flush_timer" itself.
  json += basic.empty() ? R"("flush_timer":"01:00")" : basic;
  return json + "}" + extra + "}";
}

// Every test gets a fresh cluster with one metadata server, two buckets and the tierings 3, 4, 6
// and 7. Ids 1 and 2 are left free, which is why a first successful add is answered with id 1.
class TieringServiceTest : public testing::Test {
 protected:
  TieringServiceTest() {
    c_.AddMds(1);
    // "/marked" has to stay last in this list: the next statement puts tiering id 5 on whichever
    // entry was added last. The master holds no tiering 5, so only the directory itself carries
    // that mark.
    for (const char* dir : {"/t", "/t3", "/full", "/marked"}) c_.Dir(dir, 1);
    c_.desc.entries.back().tiering_id = 5;
    // This one file makes "/full" non-empty, which is what blocks the deletion of tiering 4.
    c_.File("/full/x", 1);
    c_.File("/file", 1);
    // Parents are created before their children. The loop goes to 17, one past the limit of 16, so
    // a refusal of Layers(17) can't be blamed on a missing directory.
    for (int i = 1; i <= 17; i++) c_.Dir(Layers(i), 1);
    c_.desc.buckets = {Bucket(1), Bucket(2)};
    // 3 without a backup bucket, 4 with one; 6 names a directory that is
    // gone, 7 a file.
    c_.desc.tierings = {TieringCfg(3, "/t3", 0), TieringCfg(4, "/full", 2), TieringCfg(6, "/gone", 0),
                        TieringCfg(7, "/file", 0)};
    c_.Apply();
    api_.works = c_.Env();
  }

  // Update and delete replies are read through the add response type too, which relies on all
  // three carrying their result in the same way. A refused request still has an ok RPC status; its
  // error is found only in the returned result.
  PaskAgent::ResMes Call(const char* method, const std::string& json) {
    ApiReply reply = api_.Call(method, json);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function that
    // returns a value.
    EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
    return reply.As<PaskAgent::AddTieringResponse>().result();
  }

  // The ops of the configuration requests the master received.
  std::vector<int32_t> CfgOps() const {
    // Nothing here resets the recorded requests, so the ops pile up over a whole test, across all
    // its calls, in the order the cluster lists them.
    std::vector<int32_t> ops;
    for (const auto& req : c_.cluster.Requests(kCfgType)) ops.push_back(req->As<S3TieringInfoMsg>()->op);
    return ops;
  }
  // Returns null if no configuration request has arrived, so callers check that first. The pointer
  // is borrowed: the local vector is gone on return, and the request lives on only because the
  // cluster keeps its record.
  const S3TieringInfoMsg* LastCfgRequest() const {
    auto all = c_.cluster.Requests(kCfgType);
    return all.empty() ? nullptr : all.back()->As<S3TieringInfoMsg>();
  }
  std::vector<sim::SimRequestPtr> Marks() const { return c_.cluster.Requests(SetDirTieringMsg::kType); }

  // Declared before `api_` and so destroyed after it: the environment given to the server comes
  // from this cluster and must outlive the server.
  nstest::NamespaceCluster c_;
  ApiTestServer api_;
};

TEST_F(TieringServiceTest, AddRefusalsSendNothing) {
  struct Case {
    std::string json;
    const char* text;
  };
  // With the leading slash this makes 1023 characters, the longest path allowed. The case below
  // adds an "x" to reach 1024, the first length refused.
  const std::string long_name(1022, 'n');
  // Most rows break a single rule and keep the other values valid, so the text names the check
  // that fired. The default bucket id is 1, which is why a backup bucket of 1 collides with it. An
  // empty timer counts as missing, while "," counts as a list without a usable time.
  const Case cases[] = {
      {"{}", "Path must be specified."},
      {AddJson("/"), "Not support tieirng with root"},
      {AddJson("///"), "Not support tieirng with root"},
      {AddJson(Layers(17)), "Limit(dir_len < 1024, dir_layer <= 16) to set tiering path"},
      {AddJson("/" + long_name + "x"), "Limit(dir_len < 1024, dir_layer <= 16) to set tiering path"},
      {R"({"tiering_basic_info":{"path":"t","cold_time":600,"flush_timer":"01:00"}})", "Bucket id must be specified."},
      {AddJson("t", "", R"("backup_bucket_id":1,"flush_timer":"01:00")"),
       "Invalid bucket id, must be different bucket id"},
      {R"({"tiering_basic_info":{"path":"t","bucket_id":1,"flush_timer":"01:00"}})",
       "cold time must be specified and bigger than 0"},
      {R"({"tiering_basic_info":{"path":"t","bucket_id":1,"cold_time":315360001,"flush_timer":"01:00"}})",
       "cold time must be smaller than max cold time=315360000"},
      {AddJson("t", "", R"("flush_timer":"")"), "Timer must be specified"},
      {AddJson("t", "", R"("flush_timer":",")"), "Invalid flush timer, must be [1, 24]"},
      {AddJson("t", "", R"("flush_timer":"25:00")"), "Invalid flush timer configuration"},
      {AddJson("t", R"(,"use_absolute_path":true)"), "Only support relative path"},
      // The path flag is judged after the timer.
      {R"({"use_absolute_path":true,"tiering_basic_info":{"path":"t","bucket_id":1,"cold_time":315360001,)"
       R"("flush_timer":"01:00"}})",
       "cold time must be smaller than max cold time=315360000"},
      {AddJson("t", R"(,"policy":"1M:100,")"), "Failed to set policy, please check again"},
      {AddJson("t", R"(,"put_thread_num":4097)"), "Failed to set put thread num, must be 1 to 4096"},
      {AddJson("t", R"(,"scan_thread_num":4097)"), "Failed to set scan thread num, must be 1 to 4096"},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Call(kAdd, c.json);
    // All these refusals share code 20, so only the text tells them apart.
    EXPECT_EQ(result.error_code(), 20u) << c.json;
    EXPECT_EQ(result.result(), c.text) << c.json;
  }
  // Called without a type, Requests() covers every message, so this also rules out a path lookup.
  // The next line rules out a retry wait.
  EXPECT_TRUE(c_.cluster.Requests().empty());
  EXPECT_TRUE(c_.clock.Pauses().empty());
}

TEST_F(TieringServiceTest, AddLimitsPassAtTheirBounds) {
  // Sixteen layers and 1023 characters pass the checks and are looked up:
  // the second one is not in the namespace.
  struct Case {
    std::string path;
    uint32_t code;
    std::string text;
  };
  // The first row gets id 1, the lowest one free beside 3, 4, 6 and 7. The second is 1 + 1022 =
  // 1023 characters long; its error comes from the lookup, which shows that the length check let
  // it through.
  const Case cases[] = {
      {Layers(16), 0, "Add tiering successfully, tiering id=1"},
      {"/" + std::string(1022, 'n'), LormErr_DontExist, "Failed to find the given path."},
  };
  for (const Case& c : cases) {
    // 4096 is the highest thread count accepted; the refusal test uses 4097 for both fields.
    PaskAgent::ResMes result = Call(kAdd, AddJson(c.path, R"(,"put_thread_num":4096,"scan_thread_num":4096)"));
    EXPECT_EQ(result.error_code(), c.code) << c.path;
    EXPECT_EQ(result.result(), c.text) << c.path;
  }
}

TEST_F(TieringServiceTest, AddRegistersAndMarksTheDirectory) {
  // The path is relative and ends in two slashes; the record and the lookup below must both see it
  // as "/t".
  PaskAgent::ResMes result = Call(kAdd, AddJson("t//", R"(,"policy":"1M:100","put_thread_num":4,"scan_thread_num":5)",
                                                R"("backup_bucket_id":2,"flush_timer":"01:00,13:30")"));
  EXPECT_EQ(result.error_code(), 0u);
  // The lowest free id of the master, not the 0 asked for.
  EXPECT_EQ(result.result(), "Add tiering successfully, tiering id=1");

  // Fatal, since LastCfgRequest() is dereferenced next without a null check. It also shows that an
  // add sends no listing first, unlike update and delete.
  ASSERT_EQ(CfgOps(), (std::vector<int32_t>{S3TieringInfoMsg::kOpAdd}));
  const S3TieringCfg& sent = LastCfgRequest()->tcfg.Get();
  const std::string eid = c_.names.Entry("/t")->entry_id;
  EXPECT_EQ(sent.path, "/t");
  EXPECT_EQ(sent.eid, eid);
  EXPECT_EQ(sent.buckets.bucket_id, 1u);
  EXPECT_EQ(sent.buckets.backup_bucket_id, 2u);
  EXPECT_EQ(sent.cold, 600);
  EXPECT_EQ(sent.timer, "01:00,13:30");
  EXPECT_EQ(sent.policy, "1M:100");
  EXPECT_EQ(sent.nr_threads_s3_put, 4u);
  EXPECT_EQ(sent.nr_threads_s3_scan, 5u);

  auto marks = Marks();
  ASSERT_EQ(marks.size(), 1u);
  const auto* mark = marks[0]->As<SetDirTieringMsg>();
  // The id was chosen by the master, so the mark can only be sent after the registration has been
  // answered.
  EXPECT_EQ(mark->tiering_id, 1u);
  EXPECT_EQ(mark->link, 0u);
  EXPECT_EQ(mark->mode, 1);
  EXPECT_EQ(mark->feature_flags, 0);
  EXPECT_EQ(mark->entry_info.Get().entry_id, eid);
}

TEST_F(TieringServiceTest, AddAnswersTheMastersRefusals) {
  struct Case {
    int32_t answer;
    uint32_t code;
    const char* text;
  };
  // Two of the answers share code 7 and differ only in their text. The last row is an error
  // without a text of its own and gets the general one.
  const Case cases[] = {
      {LormErr_NoSpaceLeft, 14, "Tiering id should be smaller than 8000"},
      {LormErr_NoDataAvailable, 7, "Bucket id does not exist"},
      {LormErr_AlreadyExist, 7, "Tiering id already exist, or path already set, please check"},
      {LormErr_InvalidArgument, 1, "Failed to set tiering."},
  };
  for (const Case& c : cases) {
    // Only the add op is scripted, and each round replaces the answer with that of its own row.
    c_.state.tiering().script().Set(kCfgType, S3TieringInfoMsg::kOpAdd, c.answer);
    PaskAgent::ResMes result = Call(kAdd, AddJson("t"));
    EXPECT_EQ(result.error_code(), c.code) << c.answer;
    EXPECT_EQ(result.result(), c.text) << c.answer;
  }
  // A refused registration must not leave a mark on the directory, as that mark would block a
  // later add for the same path.
  EXPECT_TRUE(Marks().empty());
}

TEST_F(TieringServiceTest, AddRefusesAMarkedDirectoryBeforeTheMaster) {
  PaskAgent::ResMes result = Call(kAdd, AddJson("marked"));
  EXPECT_EQ(result.error_code(), 1u);
  EXPECT_EQ(result.result(), "The path has already configured to tiering/bucketlink");
  // The mark is found during the path lookup, so the master is never asked. It could not have
  // refused this path itself, having no tiering for "/marked".
  EXPECT_TRUE(CfgOps().empty());
}

// The master's record is written before the directory is marked, and a failed mark does not undo
// it. The caller sees an error although the tiering exists at the master.
TEST_F(TieringServiceTest, AFailedMarkLeavesTheRegistration) {
  struct Case {
    bool drop;
    const char* text;
  };
  const Case cases[] = {{true, "Failed to connect to mds master."}, {false, "Failed to set tiering to mds."}};
  // Counts the rounds to pick the directory. Using "t" twice would make the second round fail at
  // the master, as its path would already be set.
  int path = 0;
  for (const Case& c : cases) {
    // Removes the first round's closed connection, which would otherwise hide the scripted error
    // of the second.
    c_.cluster.ClearFaults();
    if (c.drop) {
      // A dropped connection and an error answer both give code 3; the text shows which of the two
      // happened.
      c_.cluster.SetFault(SetDirTieringMsg::kType, sim::SimFault::Close());
    } else {
      c_.state.tiering().script().Set(SetDirTieringMsg::kType, sim::SimResultScript::kAnyOp, LormErr_InternalError);
    }
    // A fresh directory each time: the first stays registered.
    const std::string dir = path++ == 0 ? "t" : "d1";
    PaskAgent::ResMes result = Call(kAdd, AddJson(dir));
    EXPECT_EQ(result.error_code(), 3u) << c.text;
    EXPECT_EQ(result.result(), c.text);
    bool listed = false;
    // Looks at the master's own table instead of the reply, since the reply reports a failure. The
    // `|=` keeps an earlier match when later records differ.
    for (const auto& [tid, cfg] : c_.state.tiering().Tierings()) listed |= cfg.path == "/" + dir;
    EXPECT_TRUE(listed) << dir;
  }
  c_.cluster.ClearFaults();
}

TEST_F(TieringServiceTest, AddWaitsOutUnreachableMetadataServers) {
  c_.cluster.SetFault(LocateOwnerMDSMsg::kType, sim::SimFault::Close());
  // The lookup steps sent before each pause: one resolution's worth more
  // each time. The transport may send a step more than once.
  std::vector<size_t> steps_at_pause;
  // Runs inside each pause, so entry i holds the number of steps sent by the first i + 1 attempts.
  c_.clock.on_pause = [&] { steps_at_pause.push_back(c_.Steps().size()); };
  PaskAgent::ResMes result = Call(kAdd, AddJson("t"));
  EXPECT_EQ(result.error_code(), static_cast<uint32_t>(LormErr_RpcSendFailed));
  EXPECT_EQ(result.result(), "Failed to find the given path.");
  // Sixty pauses of 1 each, all on the injected clock, so the test does not really wait.
  EXPECT_EQ(c_.clock.Pauses(), std::vector<int>(60, 1));
  ASSERT_EQ(steps_at_pause.size(), 60u);
  const size_t per_resolution = steps_at_pause[0];
  // Without this, an agent that sent no lookup at all would pass the comparisons below, as 0
  // equals any multiple of 0.
  ASSERT_GT(per_resolution, 0u);
  // The count must grow evenly: with 2 steps per attempt it would read 2, 4 and so on up to 120.
  // The total after the loop is then 122, because a 61st attempt follows the last pause.
  for (size_t i = 0; i < steps_at_pause.size(); i++) EXPECT_EQ(steps_at_pause[i], (i + 1) * per_resolution) << i;
  EXPECT_EQ(c_.Steps().size(), 61 * per_resolution);
  // The full map refresh ran between the attempts, and nothing was
  // registered.
  // Metadata, storage and client nodes.
  EXPECT_EQ(c_.cluster.Requests(GetNodesMsg::kType).size(), 60u * 3);
  // One refresh for each pause and none before the first attempt, hence 60 and not 61.
  EXPECT_EQ(c_.cluster.Requests(GetPoolMsg::kType).size(), 60u);
  EXPECT_TRUE(CfgOps().empty());
  c_.cluster.ClearFaults();
}

TEST_F(TieringServiceTest, AStoppingAgentStopsWaitingForThePath) {
  c_.cluster.SetFault(LocateOwnerMDSMsg::kType, sim::SimFault::Close());
  // The flag is raised during the first pause, when the wait is already under way. This tests
  // leaving the loop, not refusing to enter it.
  c_.clock.on_pause = [this] { c_.stopping = true; };
  PaskAgent::ResMes result = Call(kAdd, AddJson("t"));
  // Code and text are the same as after the full wait; only the single pause below shows that the
  // wait was cut short.
  EXPECT_EQ(result.error_code(), static_cast<uint32_t>(LormErr_RpcSendFailed));
  EXPECT_EQ(result.result(), "Failed to find the given path.");
  EXPECT_EQ(c_.clock.Pauses(), std::vector<int>{1});
  c_.cluster.ClearFaults();
}

TEST_F(TieringServiceTest, UpdateRefusals) {
  struct Case {
    std::string json;
    uint32_t code;
    const char* text;
  };
  // Tiering 3 has no backup bucket and so can't change its state; tiering 4 has one and gets as
  // far as the check of the value. 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and
  // pass as a valid thread count.
  const Case cases[] = {
      {R"({"tiering_id":0,"cold_time":5})", 20, "Tiering id must be specifed."},
      {R"({"tiering_id":99})", 20, "Tiering id does not exist."},
      {R"({"tiering_id":3,"state_type":1})", 20, "No need to set local bucket state as public bucket not configured."},
      {R"({"tiering_id":4,"state_type":4})", 20, "Failed to update tiering, invalid bucket state."},
      {R"({"tiering_id":4,"cold_time":315360001})", 20, "cold time must be smaller than max cold time=315360000"},
      {R"({"tiering_id":4,"flush_timer":"1:00x"})", 20, "Invalid flush timer configuration."},
      {R"({"tiering_id":4,"flush_timer":","})", 20, "Invalid flush timer, must be [1, 24]"},
      {R"({"tiering_id":4,"policy":"0:5"})", 20, "Failed to set policy, please check again"},
      {R"({"tiering_id":4,"put_thread_num":4097})", 20, "Failed to set put thread num, must be 1 to 4096"},
      {R"({"tiering_id":4,"put_thread_num":4294967297})", 20, "Failed to set put thread num, must be 1 to 4096"},
      {R"({"tiering_id":4,"scan_thread_num":4294967297})", 20, "Failed to set scan thread num, must be 1 to 4096"},
  };
  // Update fetches the record before it judges the new values. Of the 11 rows only id 0 stops
  // earlier, which leaves 10 listings and no update op.
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Call(kUpdate, c.json);
    EXPECT_EQ(result.error_code(), c.code) << c.json;
    EXPECT_EQ(result.result(), c.text) << c.json;
  }
  // Only listings went out, none for the id 0.
  EXPECT_EQ(CfgOps(), std::vector<int32_t>(std::size(cases) - 1, S3TieringInfoMsg::kOpList));
}

TEST_F(TieringServiceTest, UpdateSendsTheListedRecordWithTheChanges) {
  struct Case {
    std::string json;
    S3TieringCfg expected;
  };
  const S3TieringCfg listed = TieringCfg(4, "/full", 2);
  S3TieringCfg unchanged = listed;
  // The agent sends the spare field as 0 whatever the listing held, here 77. It is the one
  // difference between the listed record and an update without changes.
  unchanged.spare = 0;
  S3TieringCfg changed = unchanged;
  // State type 1 in the request stands for this state. The values below sit on the limits: the
  // largest cold time, the largest put count and the smallest scan count.
  changed.buckets.bucket_state = S3BucketInfo::kManuallyUp;
  changed.cold = 315360000;
  changed.timer = "02:00,03:00";
  changed.policy = "2M:50";
  changed.nr_threads_s3_put = 4096;
  changed.nr_threads_s3_scan = 1;
  // The first row names only the id. That is accepted, and the whole record is still sent back to
  // the master.
  const Case cases[] = {
      {R"({"tiering_id":4})", unchanged},
      {R"({"tiering_id":4,"state_type":1,"cold_time":315360000,"flush_timer":"02:00,03:00","policy":"2M:50",)"
       R"("put_thread_num":4096,"scan_thread_num":1})",
       changed},
  };
  for (const Case& c : cases) {
    // Puts the original record back, so that each row starts from the same listing and not from
    // what the previous update stored.
    c_.state.tiering().Seed(c_.desc.buckets, {listed});
    PaskAgent::ResMes result = Call(kUpdate, c.json);
    EXPECT_EQ(result.error_code(), 0u) << c.json;
    EXPECT_EQ(result.result(), "Update tiering successfully.") << c.json;
    const S3TieringInfoMsg* sent = LastCfgRequest();
    // Fatal, as the lines below dereference the pointer.
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->op, S3TieringInfoMsg::kOpUpdate);
    const S3TieringCfg& got = sent->tcfg.Get();
    const S3TieringCfg& want = c.expected;
    EXPECT_EQ(got.tid, want.tid);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.eid, want.eid);
    EXPECT_EQ(got.buckets.bucket_id, want.buckets.bucket_id);
    EXPECT_EQ(got.buckets.backup_bucket_id, want.buckets.backup_bucket_id);
    EXPECT_EQ(got.buckets.bucket_state, want.buckets.bucket_state) << c.json;
    EXPECT_EQ(got.buckets.sync_state, want.buckets.sync_state);
    EXPECT_EQ(got.cold, want.cold) << c.json;
    EXPECT_EQ(got.timer, want.timer);
    EXPECT_EQ(got.policy, want.policy);
    EXPECT_EQ(got.nr_threads_s3_put, want.nr_threads_s3_put);
    EXPECT_EQ(got.nr_threads_s3_scan, want.nr_threads_s3_scan);
    EXPECT_EQ(got.spare, 0u);
  }
}

TEST_F(TieringServiceTest, UpdateAnswersTheMastersRefusals) {
  struct Case {
    int32_t answer;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {LormErr_AlreadyExist, 7, "Failed to update tiering to mgr, tiering id not exist."},
      {LormErr_NoDataAvailable, 28, "Failed to update tiering to mgr, plz check log."},
  };
  for (const Case& c : cases) {
    // Scripted for the update op alone: the listing that comes before it has to succeed for the
    // update to be sent.
    c_.state.tiering().script().Set(kCfgType, S3TieringInfoMsg::kOpUpdate, c.answer);
    PaskAgent::ResMes result = Call(kUpdate, R"({"tiering_id":4,"cold_time":60})");
    EXPECT_EQ(result.error_code(), c.code) << c.answer;
    EXPECT_EQ(result.result(), c.text) << c.answer;
  }
  // This fault hits the whole message type, so the exchange already breaks at the listing. That
  // explains the different code and text from the rows above.
  c_.cluster.SetFault(kCfgType, sim::SimFault::Close());
  PaskAgent::ResMes lost = Call(kUpdate, R"({"tiering_id":4})");
  EXPECT_EQ(lost.error_code(), 1u);
  EXPECT_EQ(lost.result(), "Faield to request tiering.");
  c_.cluster.ClearFaults();
}

TEST_F(TieringServiceTest, DeleteRefusalsKeepTheConfiguration) {
  struct Case {
    uint32_t tid;
    uint32_t code;
    const char* text;
  };
  // Id 0 is refused without a request and 99 after the listing. Tiering 4 is held back by
  // "/full/x", and tiering 7 names a file; it is the only row with code 1.
  const Case cases[] = {
      {0, 20, "Tiering id must be specifed."},
      {99, 20, "Tiering id does not exist."},
      {4, 20, "Faield to delete tiering, path is not empty."},
      {7, 1, "Faield to delete tiering, path is not a directory."},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = Call(kDelete, R"({"tiering_id":)" + std::to_string(c.tid) + "}");
    EXPECT_EQ(result.error_code(), c.code) << c.tid;
    EXPECT_EQ(result.result(), c.text) << c.tid;
  }
  // One listing each for 99, 4 and 7, and no delete op.
  EXPECT_EQ(CfgOps(), std::vector<int32_t>(3, S3TieringInfoMsg::kOpList));
  EXPECT_EQ(c_.state.tiering().Tierings().size(), 4u);
  EXPECT_TRUE(Marks().empty());
  // The emptiness check asks for one name and nothing optional.
  auto listings = c_.cluster.Requests(ListDirFromOffsetMsg::kType);
  // Only tiering 4 gets as far as the emptiness check: 99 has no record, and 7 is turned away for
  // not being a directory.
  ASSERT_EQ(listings.size(), 1u);
  const auto* listing = listings[0]->As<ListDirFromOffsetMsg>();
  // A single name is enough to prove that a directory is not empty.
  EXPECT_EQ(listing->max_count, 1u);
  EXPECT_EQ(listing->server_offset, 0);
  EXPECT_EQ(listing->base_option, 1);
  EXPECT_EQ(listing->feature_flags, 0);
  EXPECT_EQ(listing->entry_info.Get().entry_id, c_.names.Entry("/full")->entry_id);
}

TEST_F(TieringServiceTest, DeleteRemovesAndClearsTheMark) {
  PaskAgent::ResMes result = Call(kDelete, R"({"tiering_id":3})");
  EXPECT_EQ(result.error_code(), 0u);
  EXPECT_EQ(result.result(), "Delete tiering successfully.");
  EXPECT_EQ(c_.state.tiering().Tierings().count(3), 0u);
  // The record has to be listed first, because the request holds only an id and the directory's
  // path comes from the record.
  EXPECT_EQ(CfgOps(), (std::vector<int32_t>{S3TieringInfoMsg::kOpList, S3TieringInfoMsg::kOpDelete}));
  auto marks = Marks();
  ASSERT_EQ(marks.size(), 1u);
  const auto* mark = marks[0]->As<SetDirTieringMsg>();
  // Clearing uses the same message as marking, with id 0 and the kClear flag; an add sends its new
  // id with no flags.
  EXPECT_EQ(mark->tiering_id, 0u);
  EXPECT_EQ(mark->link, 0u);
  EXPECT_EQ(mark->mode, 1);
  EXPECT_EQ(mark->feature_flags, SetDirTieringMsg::kClear);
  EXPECT_EQ(mark->entry_info.Get().entry_id, c_.names.Entry("/t3")->entry_id);
}

// A missing directory does not stop the deletion, so a tiering whose path is gone can still be
// removed. The reply is an error even so, as there is no entry to clear; it does not mean that the
// record is still there.
TEST_F(TieringServiceTest, DeleteOfAVanishedDirectoryStillDeletesAtTheMaster) {
  PaskAgent::ResMes result = Call(kDelete, R"({"tiering_id":6})");
  EXPECT_EQ(result.error_code(), 1u);
  EXPECT_EQ(result.result(), "Faield to set tiering to mds.");
  EXPECT_EQ(c_.state.tiering().Tierings().count(6), 0u);
  EXPECT_TRUE(Marks().empty());
}

// All three deletes use tiering 3 and their order matters: the first two must leave the record in
// place, and only the last removes it.
TEST_F(TieringServiceTest, DeleteAnswersTheMastersRefusalAndLostExchanges) {
  // The final argument limits the refusal to one request, so the last delete of this test can
  // succeed at the master.
  c_.state.tiering().script().Set(kCfgType, S3TieringInfoMsg::kOpDelete, LormErr_DontExist, 1);
  PaskAgent::ResMes refused = Call(kDelete, R"({"tiering_id":3})");
  EXPECT_EQ(refused.error_code(), 1u);
  EXPECT_EQ(refused.result(), "Failed to delete tiering, plz check log.");
  EXPECT_TRUE(Marks().empty());

  // Breaks the emptiness check, which runs before the delete op. Had the record been removed here,
  // the next call would be told that the id does not exist.
  c_.cluster.SetFault(ListDirFromOffsetMsg::kType, sim::SimFault::Close());
  PaskAgent::ResMes lost = Call(kDelete, R"({"tiering_id":3})");
  EXPECT_EQ(lost.error_code(), 3u);
  EXPECT_EQ(lost.result(), "Comm with owner node error.");
  c_.cluster.ClearFaults();

  // Here the master has already deleted the record when clearing the mark fails. The reply equals
  // that for a vanished directory, and the record is gone in both cases.
  c_.cluster.SetFault(SetDirTieringMsg::kType, sim::SimFault::Close());
  PaskAgent::ResMes unmarked = Call(kDelete, R"({"tiering_id":3})");
  EXPECT_EQ(unmarked.error_code(), 1u);
  EXPECT_EQ(unmarked.result(), "Faield to set tiering to mds.");
  EXPECT_EQ(c_.state.tiering().Tierings().count(3), 0u);
  c_.cluster.ClearFaults();
}

TEST_F(TieringServiceTest, LogsItsOwnTexts) {
  // One refused request for each method, so every pair of expected texts below has a request line
  // and a failure line.
  Call(kAdd, AddJson(Layers(17)));
  Call(kUpdate, R"({"tiering_id":99})");
  Call(kDelete, R"({"tiering_id":4})");
  const std::string log = api_.Log();
  // Matched as substrings: "/d1/d2" is only the start of the 17-layer path. The log wording
  // differs from the replies, such as "Failed: limit(" where the reply begins with "Limit(", so
  // the two must be kept apart when either is edited.
  for (const char* text : {"Incoming rpc request add tiering, path=/d1/d2",
                           "Failed: limit(dir_len < 1024, dir_layer <= 16) to set tiering path",
                           "Incoming rpc request update tiering, id=99", "Failed to update tiering id=99 not exist",
                           "Incoming rpc request delete tiering, id=4", "Faield to delete tiering, path is not empty"})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

}  // namespace
}  // namespace tiering_service_test
