// Stops of a link export whose path queue is full, through the real daemon
// with its own queue size. The stand-in describes a link root that holds
// more files than the export's path queue takes; moto_server (signatures
// checked) is the export bucket. The lister walks the metadata servers far
// faster than the putters upload through moto, so the queue fills and the
// lister waits for room in it: the stop of the agent (SIGTERM) or of the
// job (its link deleted) must release it, so that the agent exits, or the
// link loop goes on to the next job.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "proto/bucketlink.pb.h"
#include "s3link/ExportControl.h"
#include "support/MotoServer.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace link_stop_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr int kMotoPort = 9557;
// The daemon's path queue: at most one path more than this waits in it.
constexpr uint64_t kQueue = s3link::exporting::Control::kQueueCapacity;
// Beyond the queue, the files the putters take while the lister fills it
// (tens a second through moto) and one directory page.
constexpr uint64_t kBigFiles = kQueue + 20000;
constexpr uint64_t kSmallFiles = 3;
// The reporter's period is 5 s; a walk of the big root takes tens of
// seconds, on a loaded machine minutes: the fill is waited for while the
// reports show the walk moving, and a wait for the next report is bounded
// by kCallLimit (AgentLimits.h).
constexpr milliseconds kStep(200);
// Between two looks at the progress reports (one every 5 s).
constexpr milliseconds kPoll(1000);
constexpr milliseconds kJobLimit(60000);
// The stop's bound.
constexpr milliseconds kStopLimit(10000);

// Link 1's root /big holds the many files, link 2's root /small a few;
// both export to the bucket "dst", under keys of their own ("b<n>",
// "s<n>").
std::string Cluster() {
  return "node mgr 1 mgr01 mgr\n"
         "node mds 11 mds11 mds\n"
         "node oss 21 oss21 oss\n"
         "osd 1 21 0 0\n"
         "entry dir /big 11 link=1 osds=1\n"
         "entry-files /big b " +
         std::to_string(kBigFiles) +
         " 11 link=1 osds=1\n"
         "entry dir /small 11 link=2 osds=1\n"
         "entry-files /small s " +
         std::to_string(kSmallFiles) +
         " 11 link=2 osds=1\n"
         "link-agent 513\n";
}

class LinkStopEndToEndTest : public AgentApiTest {
 protected:
  bool Start() {
    const char* source = std::getenv("LORM_SOURCE_DIR");
    if (!source) {
      ADD_FAILURE() << "run the tests through ctest";
      return false;
    }
    const std::string support = std::string(source) + "/tests/support/";
    const std::string out = agent_.Dir().File("moto.out");
    const std::string err = agent_.Dir().File("moto.err");
    const std::string keys = agent_.Dir().File("keys.txt");
    const std::string cluster = agent_.Dir().File("cluster.txt");
    moto_pid_file_ = agent_.Dir().File("moto.pid");
    const std::string port = std::to_string(kMotoPort);
    // moto's first three requests go unchecked: moto_stand.py spends them
    // on a key pair and makes the bucket; the bucket and the links join
    // the stand-in's description with that key pair. Every wait is bounded.
    agent_.WithSetup(
        "ip link set lo up && " + MotoLaunchCommands(source, kMotoPort, out, err, moto_pid_file_, 3) +
        " && timeout 60 python3 '" + support +
        "moto_stand.py' --port " + port + " --bucket dst >'" + keys + "' && ak=$(sed -n 's/^access_key=//p' '" + keys +
        "') && sk=$(sed -n 's/^secret_key=//p' '" + keys + "') && printf 'bucket 1 dst http://127.0.0.1:" + port +
        " %s %s\\nlink 1 /big - 1 state=1\\nlink 2 /small - 1 state=1\\n' \"$ak\" \"$sk\" >>'" + cluster + "'");
    start_limit_ = kSetupStartLimit;
    return StartAgent(Cluster(), "Nodes added. added_node_count=1, node_type=mds", {"--oss", "0"});
  }

  void TearDown() override {
    AgentApiTest::TearDown();
    const int moto = std::atoi(ReadWholeFile(moto_pid_file_).c_str());
    if (moto > 0) kill(moto, SIGTERM);
  }

  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    return ApiCall<Response>("PaskAgent.BucketLink/" + method, json);
  }
  // The error code of a call whose answer carries only a result.
  uint32_t Ask(const std::string& method, const std::string& json) {
    auto response = Call<PaskAgent::AddBucketLinkResponse>(method, json);
    EXPECT_EQ(response.result().error_code(), 0u) << method << " " << response.result().result();
    return response.result().error_code();
  }
  bool Export(uint32_t id) {
    return Ask("ExportBucketLink",
               "{\"link_id\":" + std::to_string(id) + ",\"export_config\":{\"scope\":\"EXPORT_ALL\"}}") == 0;
  }
  PaskAgent::StatBucketLinkResponse Stat(uint32_t id) {
    return Call<PaskAgent::StatBucketLinkResponse>("StatBucketLink", "{\"link_id\":" + std::to_string(id) + "}");
  }
  // Waits, bounded, until the link's state is `state`; the last stat.
  PaskAgent::StatBucketLinkResponse WaitState(uint32_t id, const std::string& state) {
    PaskAgent::StatBucketLinkResponse stat;
    (void)WaitUntil(
        [&] {
          stat = Stat(id);
          return stat.state() == state;
        },
        kJobLimit, kStep);
    return stat;
  }

  // What the last progress report of link 1's running export says: files
  // walked (the run's total) and files the putters handled.
  struct Progress {
    uint64_t walked = 0;
    uint64_t handled = 0;
  };
  Progress Reported() {
    auto shown = Call<PaskAgent::ShowBucketLinkHistoryResponse>("ShowBucketLinkHistory",
                                                                R"({"link_id":1,"show_type":"EXPORT"})");
    Progress progress;
    for (const PaskAgent::ExportHistoryInfo& run : shown.export_history_info())
      if (run.end_time() == "--") progress.walked = run.total();
    progress.handled = Stat(1).export_progress().export_finished();
    return progress;
  }
  // Waits, within kCallLimit, for a report that differs from `from`; the
  // last one read in `now` (which may be `from` itself).
  bool WaitMoved(const Progress& from, Progress& now) {
    const Progress before = from;
    return WaitUntil(
        [&] {
          now = Reported();
          return now.walked != before.walked || now.handled != before.handled;
        },
        kCallLimit, kPoll);
  }
  // Waits, bounded, until the reports show the lister waiting on the full
  // path queue: the walk has outrun the putters by the whole queue (no more
  // than a page of the files walked is outside it, and the files in the
  // putters' hands), and from there on, over the next report, it walks only
  // as fast as the putters free room, far below its own pace.
  bool WaitQueueFull(Progress& full) {
    // Each pass needs a report that moved: the files walked and handled
    // only grow, up to the root's files, so the passes end.
    full = Reported();
    while (full.walked <= full.handled + kQueue)
      if (!WaitMoved(full, full)) return false;
    Progress next;
    if (!WaitMoved(full, next)) return false;
    // A directory page, walked before it is queued, and a file in each
    // putter's hands (one putter per processor).
    const uint64_t page_and_in_hand = 500 + std::max(1u, std::thread::hardware_concurrency());
    EXPECT_LE(next.walked - full.walked, next.handled - full.handled + page_and_in_hand)
        << "the walk did not wait: walked " << full.walked << " then " << next.walked << ", handled " << full.handled
        << " then " << next.handled;
    full = next;
    return true;
  }
  std::string moto_pid_file_;
};

// SIGTERM while the lister waits on the full queue: the stop releases it,
// the putters leave, the job ends failed, and the agent exits 0 in time.
TEST_F(LinkStopEndToEndTest, SigtermWithAFullPathQueueEndsTheAgent) {
  if (!Start()) return;
  ASSERT_TRUE(Export(1));
  Progress full;
  ASSERT_TRUE(WaitQueueFull(full)) << "walked=" << full.walked << " handled=" << full.handled << "\n" << agent_.Log();
  EXPECT_EQ(agent_.LogCount("Finished to walk link="), 0u) << "the walk is under way";
  channel_.reset();
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.Wait(kStopLimit)) << "walked=" << full.walked << " handled=" << full.handled;
  EXPECT_EQ(agent_.ExitCode(), 0) << agent_.Stderr();
  const std::string log = agent_.Log();
  // The lister left its walk short of the root's files, every putter
  // stopped, the job ended failed (its failure reaches the master or not:
  // the stop refuses further requests) and the loop with it.
  EXPECT_EQ(agent_.LogCount("Finished to walk link="), 1u) << log;
  EXPECT_EQ(agent_.LogCount("export_total=" + std::to_string(kBigFiles)), 0u);
  EXPECT_EQ(agent_.LogCount("Start FilePutter id="), agent_.LogCount("Stop FilePutter id="));
  EXPECT_EQ(agent_.LogCount("Stop the dynamic work after export"), 1u);
  EXPECT_EQ(LoggedBy("WARN", "Pass", "Failed to export err="), 1u) << log;
  EXPECT_EQ(LoggedBy("WARN", "Pass", " id=1 dir=/big state=ExportFailed "), 1u) << log;
  EXPECT_EQ(agent_.LogCount("did not stop within"), 0u) << log;
  EXPECT_EQ(agent_.LogCount("All modules stopped. Exiting now!"), 1u) << log;
}

// Link 1 deleted while its lister waits on the full queue: the state check
// finds it gone, the job ends, and the loop runs link 2's export, which
// was waiting behind it, to its end.
TEST_F(LinkStopEndToEndTest, ALinkDeletedWithAFullPathQueueLetsTheLoopTakeTheNextJob) {
  if (!Start()) return;
  ASSERT_TRUE(Export(1));
  Progress full;
  ASSERT_TRUE(WaitQueueFull(full)) << "walked=" << full.walked << " handled=" << full.handled << "\n" << agent_.Log();
  ASSERT_TRUE(Export(2));
  EXPECT_EQ(Stat(2).state(), "Exporting");
  ASSERT_EQ(Ask("DelBucketLink", R"({"link_id":1,"force_delete":true})"), 0u);
  PaskAgent::StatBucketLinkResponse next = WaitState(2, "Exported");
  ASSERT_EQ(next.state(), "Exported") << "walked=" << full.walked << " handled=" << full.handled << "\n"
                                      << agent_.Log();
  EXPECT_EQ(next.export_progress().export_total(), kSmallFiles);
  EXPECT_EQ(next.export_progress().export_finished(), kSmallFiles);
  // Link 1's job ended with its walk cut short; link 2's walked its root.
  EXPECT_EQ(LoggedBy("WARN", "Pass", " id=1 dir=/big "), 1u);
  EXPECT_EQ(agent_.LogCount("Finished to walk link="), 2u);
  EXPECT_EQ(agent_.LogCount("export_total=" + std::to_string(kBigFiles)), 0u);
  EXPECT_EQ(agent_.LogCount("export_total=" + std::to_string(kSmallFiles)), 1u);
}

}  // namespace
}  // namespace link_stop_end_to_end_test
