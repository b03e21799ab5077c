// The Tiering service's flush, pause, list, info, recover, recovery status
// and abort on the real daemon against the stand-in cluster, both in their
// own namespaces and in UTC, called with agent-cli's JSON forms. The
// stand-in's description seeds the tierings with their states, the runs,
// level counts and recovery records it reports, and the metadata mirror
// groups; the requests it received are read back from its log. The passes
// over unreachable metadata servers are counted in process (tests/api),
// where the clock is injected.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "e2e/RequestLogFile.h"
#include "proto/tiering.pb.h"
#include "support/WaitUntil.h"

namespace tiering_ops_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLogLimit(10000);
constexpr milliseconds kLogStep(100);
// For the agent's mirror map to hold the groups, an abort called again
// and again.
constexpr milliseconds kMappedLimit(20000);

// Metadata servers 2, 3 and 7; groups 1 to 3 mastered by 2, 2 and 7 (with
// `groups`); buckets 1 and 2; tierings 3 (no backup bucket), 4 (state 5,
// clean), 5 (a full rebuild under way), 6 (manually down), 8 (down) and 9
// (up); the runs of 4, its level counts, and the recovery records of 4 and 9.
// `mds7` replaces the node line of 7.
std::string OpsCluster(bool groups, const std::string& mds7 = "node mds 7 mds07 mds\n") {
  std::string text = "node mgr 1 mgr01 mgr\nnode mds 2 mds02 mds\nnode mds 3 mds03 mds\n" + mds7;
  for (const char* id : {"2", "3", "7"}) text += std::string("mds-state ") + id + " 0 0\n";
  if (groups) text += "group mds 1 2 3\ngroup mds 2 2 3\ngroup mds 3 7 3\n";
  text += "bucket 1 b1 http://127.0.0.1:9\nbucket 2 b2 http://127.0.0.1:9\n";
  text += "tiering 3 /t3 1 - 600 01:00 -\n";
  text += "tiering 4 /t4 1 2 600 01:00 1048576:300 state=5 health=0\n";
  text += "tiering 5 /t5 1 2 600 01:00 - health=1\n";
  text += "tiering 6 /t6 1 2 600 01:00 - state=2\n";
  text += "tiering 8 /t8 1 2 600 01:00 - state=4\n";
  text += "tiering 9 /t9 1 2 600 01:00 -\n";
  text += "tiering-level 4 local 0 100 5\ntiering-level 4 local 1048576 300 2\ntiering-level 4 s3 1048576 300 7\n";
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  text += "tiering-run 4 current 1 1700000000 0 10 6 2 1 1\n";
  text += "tiering-run 4 history 0 1700000000 1700000010 10\ntiering-run 4 history 6 1700000000 1700000010 20\n";
  text += "tiering-recover 4 full 7 1700000000 1700000010 9 1 7\n";
  text += "tiering-recover 9 increase 0 1700000000 1700000010 9 1 7\n";
  return text;
}

class TieringOpsEndToEndTest : public AgentApiTest {
 protected:
  // The agent and the stand-in run in UTC: the answers' times are fixed.
  TieringOpsEndToEndTest() {
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~TieringOpsEndToEndTest() override {
    if (old_tz_) {
      ::setenv("TZ", old_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  bool Start(bool groups, const std::vector<std::string>& extra = {}, const std::string& mds7 = "node mds 7 mds07 mds\n") {
    requests_ = agent_.Dir().File("requests.txt");
    std::vector<std::string> sim = {"--request-log", requests_};
    sim.insert(sim.end(), extra.begin(), extra.end());
    return StartAgent(OpsCluster(groups, mds7), "Nodes added. added_node_count=3, node_type=mds", sim);
  }

  // One call as agent-cli makes it; the answer as `Response`.
  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    return ApiCall<Response>("PaskAgent.Tiering/" + method, json);
  }
  PaskAgent::ResMes CallResult(const std::string& method, const std::string& json) {
    return Call<PaskAgent::FlushTieringResponse>(method, json).result();
  }

  size_t CountLogged(unsigned type) const { return LoggedRequests(requests_, type); }
  // Waits until the request log holds `count` requests of `type`; bounded.
  // The stand-in writes its log every tenth of a second.
  bool WaitForLogged(unsigned type, size_t count) const {
    return WaitUntil([&] { return CountLogged(type) >= count; }, kLogLimit, kLogStep);
  }

  // Calls AbortTiering with `json` until a call sends aborts (the agent's
  // mirror map fills from the stand-in shortly after the start; until then
  // an abort has no target), and expects that call to have sent `count`.
  // A flush after each abort marks its end in the stand-in's log, which
  // holds the requests in arrival order. Bounded.
  PaskAgent::ResMes AbortOnceMapped(const std::string& json, size_t count) {
    PaskAgent::ResMes result;
    size_t sent = 0;
    const bool mapped = WaitUntil(
        [&] {
          const size_t aborts = CountLogged(1184);
          const size_t flushes = CountLogged(1157);
          result = CallResult("AbortTiering", json);
          (void)CallResult("FlushTiering", R"({"tiering_id":4})");
          EXPECT_TRUE(WaitForLogged(1157, flushes + 1)) << ReadWholeFile(requests_);
          sent = CountLogged(1184) - aborts;
          return sent > 0;
        },
        kMappedLimit, kLogStep);
    if (!mapped) {
      ADD_FAILURE() << "no abort was sent\n" << ReadWholeFile(requests_);
    } else {
      EXPECT_EQ(sent, count) << ReadWholeFile(requests_);
    }
    return result;
  }

  std::string requests_;
  std::optional<std::string> old_tz_;
};

TEST_F(TieringOpsEndToEndTest, FlushAndPause) {
  if (!Start(true, {"--setting", "flush_work_pause=TRUE"})) return;
  PaskAgent::ResMes flushed = CallResult("FlushTiering", R"({"tiering_id":4})");
  EXPECT_EQ(flushed.error_code(), 0u);
  EXPECT_EQ(flushed.result(), "Flush tiering successfully.");
  PaskAgent::ResMes refused = CallResult("FlushTiering", "{}");
  EXPECT_EQ(refused.error_code(), 20u);
  EXPECT_EQ(refused.result(), "Tiering id must be specifed.");
  EXPECT_TRUE(WaitForLogged(1157, 1));

  struct Case {
    std::string json;
    uint32_t code;
    const char* text;
    bool status;
  };
  const Case cases[] = {
      // "TRUE" as the management node holds it.
      {R"({"op":"STATUS"})", 0, "Get tiering pause status successfully.", true},
      {R"({"op":"UPDATE","on":false})", 0, "Update tiering pause config successfully.", false},
      {R"({"op":"STATUS"})", 0, "Get tiering pause status successfully.", false},
      {R"({"op":"UPDATE","on":true})", 0, "Update tiering pause config successfully.", false},
      {R"({"op":"STATUS"})", 0, "Get tiering pause status successfully.", true},
      {R"({"op":2,"on":true})", 20, "Unknown tiering pause operation.", false},
      {R"({"op":"STATUS"})", 0, "Get tiering pause status successfully.", true},
  };
  for (const Case& c : cases) {
    auto reply = Call<PaskAgent::PauseTieringResponse>("PauseTiering", c.json);
    EXPECT_EQ(reply.result().error_code(), c.code) << c.json;
    EXPECT_EQ(reply.result().result(), c.text) << c.json;
    EXPECT_EQ(reply.status(), c.status) << c.json;
  }
  // The flush is the master's alone.
  EXPECT_EQ(CountLogged(1157), 1u);
}

TEST_F(TieringOpsEndToEndTest, ListConfigurationsAndLevels) {
  if (!Start(true)) return;
  auto listed = Call<PaskAgent::ListTieringResponse>("ListTiering", R"({"tiering_id":4,"show_policy":true})");
  EXPECT_EQ(listed.result().error_code(), 0u);
  EXPECT_EQ(listed.result().result(), "List tiering successfully.");
  ASSERT_EQ(listed.tiering_info_size(), 1);
  EXPECT_EQ(listed.tiering_info(0).state(), "unknown/clean");
  EXPECT_EQ(listed.tiering_info(0).policy(), "1048576:300");
  EXPECT_EQ(listed.tiering_info(0).tiering_basic_info().path(), "/t4");
  auto all = Call<PaskAgent::ListTieringResponse>("ListTiering", "{}");
  EXPECT_EQ(all.tiering_info_size(), 6);
  for (const auto& info : all.tiering_info()) EXPECT_EQ(info.policy(), "") << info.tiering_id();

  auto levels = Call<PaskAgent::ListTieringResponse>("ListTiering", R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(levels.result().error_code(), 0u);
  EXPECT_EQ(levels.result().result(), "List tiering successfully.");
  EXPECT_TRUE(levels.tiering_info().empty());
  ASSERT_EQ(levels.tiering_level_info_size(), 2);
  // Masters 2 and 7 both report the levels: the counts add up.
  EXPECT_EQ(levels.tiering_level_info(0).file_size(), "default");
  EXPECT_EQ(levels.tiering_level_info(0).local_file_num(), 10u);
  EXPECT_EQ(levels.tiering_level_info(0).s3_file_num(), 0u);
  EXPECT_EQ(levels.tiering_level_info(1).file_size(), "1M");
  EXPECT_EQ(levels.tiering_level_info(1).cold_time(), 300u);
  EXPECT_EQ(levels.tiering_level_info(1).local_file_num(), 4u);
  EXPECT_EQ(levels.tiering_level_info(1).s3_file_num(), 14u);
  ASSERT_TRUE(WaitForLogged(1165, 2));
  EXPECT_EQ(CountLogged(1165), 2u);
}

TEST_F(TieringOpsEndToEndTest, ListLevelsWithoutMirrorGroups) {
  if (!Start(false)) return;
  auto levels = Call<PaskAgent::ListTieringResponse>("ListTiering", R"({"tiering_id":4,"show_level":true})");
  EXPECT_EQ(levels.result().error_code(), 0u);
  EXPECT_EQ(levels.result().result(), "List tiering successfully.");
  EXPECT_TRUE(levels.tiering_level_info().empty());
  // The listing closes the log: the statistics were asked of no one.
  PaskAgent::ResMes flushed = CallResult("FlushTiering", R"({"tiering_id":4})");
  EXPECT_EQ(flushed.error_code(), 0u);
  ASSERT_TRUE(WaitForLogged(1157, 1));
  EXPECT_EQ(CountLogged(1165), 0u);
}

TEST_F(TieringOpsEndToEndTest, InfoRecoverAndRecoveryStatus) {
  if (!Start(true)) return;
  auto current = Call<PaskAgent::InfoTieringResponse>("InfoTiering", R"({"tiering_id":4})");
  EXPECT_EQ(current.result(), 0u);
  ASSERT_EQ(current.records_size(), 1);
  EXPECT_EQ(current.records(0).status(), PaskAgent::TieringRecord::kRunning);
  EXPECT_EQ(current.records(0).start_time(), "2023-11-14 22:13:20");
  EXPECT_EQ(current.records(0).end_time(), "--");
  EXPECT_EQ(current.records(0).success(), 6u);
  // Op 5 asks for the history, like GET_HISTORY; statuses 0 and 6 read as
  // finished.
  for (const char* json : {R"({"tiering_id":4,"op":5})", R"({"tiering_id":4,"op":"GET_HISTORY"})"}) {
    auto history = Call<PaskAgent::InfoTieringResponse>("InfoTiering", json);
    EXPECT_EQ(history.result(), 0u) << json;
    ASSERT_EQ(history.records_size(), 2) << json;
    for (const auto& record : history.records()) {
      EXPECT_EQ(record.status(), PaskAgent::TieringRecord::kFinished) << json;
      EXPECT_EQ(record.end_time(), "2023-11-14 22:13:30") << json;
    }
    EXPECT_EQ(history.records(1).total(), 20u) << json;
  }

  struct Case {
    std::string json;
    uint32_t code;
    const char* text;
  };
  const Case recoveries[] = {
      {R"({"tiering_id":3})", 20, "Failed to recover tiering, not s3 mirror mode"},
      {R"({"tiering_id":5})", 20, "Failed to recover tiering, tiering is recovering as full"},
      {R"({"tiering_id":6})", 20, "Failed to recover tiering, state is down"},
      {R"({"tiering_id":8})", 20, "Failed to recover tiering, state is down"},
      {R"({"tiering_id":9,"full_recover":true})", 0, "Recover tiering successfully."},
  };
  for (const Case& c : recoveries) {
    PaskAgent::ResMes result = CallResult("RecoverTiering", c.json);
    EXPECT_EQ(result.error_code(), c.code) << c.json;
    EXPECT_EQ(result.result(), c.text) << c.json;
  }
  ASSERT_TRUE(WaitForLogged(1167, 1));
  EXPECT_EQ(CountLogged(1167), 1u);

  struct Stat {
    uint32_t tid;
    const char* state;
    const char* type;
  };
  for (const Stat& s : {Stat{9, "Not-running", "Increase"}, Stat{4, "Unknown", "Full"}}) {
    auto stat = Call<PaskAgent::RecoverTieringStatResponse>("RecoverTieringStat",
                                                            R"({"tiering_id":)" + std::to_string(s.tid) + "}");
    EXPECT_EQ(stat.result().error_code(), 0u) << s.tid;
    EXPECT_EQ(stat.result().result(), "Get recover tiering stat successfully.");
    EXPECT_EQ(stat.stat_info().resync_state(), s.state);
    EXPECT_EQ(stat.stat_info().resync_type(), s.type);
    EXPECT_EQ(stat.stat_info().start_time(), "Tue Nov 14 22:13:20 2023\n");
    EXPECT_EQ(stat.stat_info().end_time(), "Tue Nov 14 22:13:30 2023\n");
    EXPECT_EQ(stat.stat_info().total_work(), 9u);
  }
}

TEST_F(TieringOpsEndToEndTest, AbortReachesEachMirrorMasterOnce) {
  if (!Start(true)) return;
  PaskAgent::ResMes refused = CallResult("AbortTiering", R"({"tiering_id":5,"all":true})");
  EXPECT_EQ(refused.error_code(), 20u);
  EXPECT_EQ(refused.result(), "InvalidArgument");
  PaskAgent::ResMes aborted = AbortOnceMapped(R"({"all":true})", 2);
  EXPECT_EQ(aborted.error_code(), 0u);
  EXPECT_EQ(aborted.result(), "OK");
  // Node 2 masters two groups and is asked once: two aborts, over the two
  // masters' connections.
  std::vector<unsigned long long> conns;
  for (const LoggedRequest& req : ReadRequestLog(requests_))
    if (req.type == 1184) conns.push_back(req.conn);
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_NE(conns[0], conns[1]);
}

TEST_F(TieringOpsEndToEndTest, AbortWithAnUnreachableMaster) {
  // Master 7 listens at an address that refuses connections.
  if (!Start(true, {}, "node mds 7 mds07 mds 127.0.0.7\nnic 7 127.0.0.7 tcp up refuse\n")) return;
  PaskAgent::ResMes aborted = AbortOnceMapped(R"({"tiering_id":4})", 1);
  EXPECT_EQ(aborted.error_code(), 3u);
  EXPECT_EQ(aborted.result(), "RpcSendFailed");
}

TEST_F(TieringOpsEndToEndTest, TheServersRefusals) {
  if (!Start(true, {"--tiering-reply", "1184:29", "--tiering-reply", "1182:8", "--tiering-reply", "1157:28",
                    "--tiering-reply", "1167:28", "--tiering-reply", "1169:28"})) {
    return;
  }
  PaskAgent::ResMes aborted = AbortOnceMapped(R"({"tiering_id":4})", 2);
  EXPECT_EQ(aborted.error_code(), 29u);
  EXPECT_EQ(aborted.result(), "NotSupported");
  auto info = Call<PaskAgent::InfoTieringResponse>("InfoTiering", R"({"tiering_id":4})");
  EXPECT_EQ(info.result(), 8u);
  EXPECT_TRUE(info.records().empty());
  struct Case {
    const char* method;
    const char* json;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"FlushTiering", R"({"tiering_id":4})", 1, "Failed to do flush tiering."},
      {"RecoverTiering", R"({"tiering_id":9})", 28, "Faield to recover tiering to mgr."},
      {"RecoverTieringStat", R"({"tiering_id":9})", 28, "Failed to get recover tiering stat."},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes result = CallResult(c.method, c.json);
    EXPECT_EQ(result.error_code(), c.code) << c.method;
    EXPECT_EQ(result.result(), c.text) << c.method;
  }
}

}  // namespace
}  // namespace tiering_ops_end_to_end_test
