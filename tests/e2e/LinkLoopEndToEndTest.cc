// The bucket-link loop of the real daemon, end to end: the agent, the
// stand-in cluster and moto_server in the agent's namespaces, calls as
// agent-cli makes them. A link made on an empty directory imports a bucket
// seeded with boto3 (metadata and data: the stand-in's storage servers keep
// the chunks), then exports to a second bucket, from whose objects boto3
// reads back the seeded bytes; both runs are in the link's history. The
// stand-in assigns every link that starts a job to this agent (link-agent),
// and its link log shows the block-IO entries around each job and the
// agent's heartbeats. A stop ends the loop at once, and a running job
// with it.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/LinkLogFile.h"
#include "e2e/SeededBucketTest.h"
#include "proto/bucketlink.pb.h"

namespace link_loop_end_to_end_test {
namespace {

using seeded_bucket_test::kAgentNodeId;
using seeded_bucket_test::kStep;
using seeded_bucket_test::LinkReply;
using seeded_bucket_test::SeededBucketTest;
using std::chrono::milliseconds;

constexpr milliseconds kLogLimit(20000);

class LinkLoopEndToEndTest : public SeededBucketTest {
 protected:
  bool Start(const std::vector<std::string>& sim_extra = {}) {
    link_log_ = agent_.Dir().File("links.txt");
    std::vector<std::string> sim = {"--link-log", link_log_};
    sim.insert(sim.end(), sim_extra.begin(), sim_extra.end());
    return SeededBucketTest::Start(sim);
  }

  // Waits, bounded, until `count` lines of the link log hold `part`.
  std::vector<std::string> WaitLinkLines(const std::string& part, size_t count) const {
    return WaitLinkLogLines(link_log_, {part}, count, kLogLimit, kStep);
  }
  // The block-IO lines of the link log, in arrival order.
  std::vector<std::string> BlockIOs() const { return LinkLogLines(link_log_, {"blockio "}); }

  std::string link_log_;
};

TEST_F(LinkLoopEndToEndTest, ALinkImportsThenExportsThroughTheLoop) {
  if (!Start()) return;
  LinkReply made = Ask("AddBucketLink", R"({"link_root_dir":"/imp","bucket_id":1})");
  ASSERT_EQ(made.code, 0u) << made.text;
  PaskAgent::StatBucketLinkResponse fresh = Stat(1);
  ASSERT_EQ(fresh.state(), "New") << made.text << " / " << fresh.result().result() << agent_.Log();

  LinkReply import = Ask("ImportBucketLink",
                         R"({"link_id":1,"import_config":{"scope":"IMPORT_ALL","load_type":"LOAD_META_DATA"}})");
  ASSERT_EQ(import.code, 0u) << import.text;
  PaskAgent::StatBucketLinkResponse imported = WaitState(1, "Imported");
  ASSERT_EQ(imported.state(), "Imported") << agent_.Log();
  EXPECT_EQ(imported.import_progress().import_total(), 3u);
  EXPECT_EQ(imported.import_progress().meta_finished(), 3u);
  EXPECT_EQ(imported.import_progress().data_finished(), 3u);
  // The delete follows the job's last update.
  EXPECT_EQ(WaitLinkLines("blockio ", 2),
            (std::vector<std::string>{"blockio op=0 type=0 id=1", "blockio op=1 type=0 id=1"}));

  LinkReply export_started =
      Ask("ExportBucketLink", R"({"link_id":1,"export_config":{"bucket_id":2,"scope":"EXPORT_ALL"}})");
  ASSERT_EQ(export_started.code, 0u) << export_started.text;
  PaskAgent::StatBucketLinkResponse exported = WaitState(1, "Exported");
  ASSERT_EQ(exported.state(), "Exported") << agent_.Log();
  EXPECT_EQ(exported.export_progress().export_total(), 3u);
  EXPECT_EQ(WaitLinkLines("blockio ", 4),
            (std::vector<std::string>{"blockio op=0 type=0 id=1", "blockio op=1 type=0 id=1",
                                      "blockio op=0 type=1 id=1", "blockio op=1 type=1 id=1"}));
  // The stand-in's chunks went back out as whole objects.
  EXPECT_EQ(Objects("dst"), Seeded());

  auto imports = Call<PaskAgent::ShowBucketLinkHistoryResponse>("ShowBucketLinkHistory",
                                                                R"({"link_id":1,"show_type":"IMPORT"})");
  auto exports = Call<PaskAgent::ShowBucketLinkHistoryResponse>("ShowBucketLinkHistory",
                                                                R"({"link_id":1,"show_type":"EXPORT"})");
  // The stand-in lists an ended run among the past runs at once, and the
  // last run is also the link's current one: one export, shown twice.
  ASSERT_EQ(imports.import_history_info_size(), 1);
  EXPECT_EQ(imports.import_history_info(0).state(), "Imported");
  EXPECT_EQ(imports.import_history_info(0).work_agent(), kAgentNodeId);
  ASSERT_GE(exports.export_history_info_size(), 1);
  for (const PaskAgent::ExportHistoryInfo& run : exports.export_history_info()) {
    EXPECT_EQ(run.state(), "Exported");
    EXPECT_EQ(run.start_time(), exports.export_history_info(0).start_time());
    EXPECT_EQ(run.work_agent(), kAgentNodeId);
  }
}

TEST_F(LinkLoopEndToEndTest, HeartbeatsNameThisAgentAndAStopDuringTheWaitIsAtOnce) {
  if (!Start()) return;
  std::vector<std::string> beats = WaitLinkLines("link op=7 sub=1 ", 2);
  ASSERT_EQ(beats.size(), 2u) << agent_.Log();
  for (const std::string& beat : beats) {
    EXPECT_NE(beat.find(" id=0 "), std::string::npos) << beat;
    EXPECT_NE(beat.find(" agent=" + std::to_string(kAgentNodeId) + " "), std::string::npos) << beat;
  }
  channel_.reset();
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.Wait(kExitLimit));
  EXPECT_EQ(agent_.ExitCode(), 0);
  EXPECT_EQ(agent_.LogCount("Waiting for module=s3link"), 0u) << agent_.Log();
  EXPECT_TRUE(BlockIOs().empty());
}

TEST_F(LinkLoopEndToEndTest, AStopEndsARunningImport) {
  // The storage servers never answer a chunk request: the import's data
  // step waits until the stop aborts it.
  if (!Start({"--fault", "2187:no-answer"})) return;
  LinkReply made = Ask("AddBucketLink", R"({"link_root_dir":"/imp","bucket_id":1})");
  ASSERT_EQ(made.code, 0u) << made.text;
  LinkReply import = Ask("ImportBucketLink",
                         R"({"link_id":1,"import_config":{"scope":"IMPORT_ALL","load_type":"LOAD_META_DATA"}})");
  ASSERT_EQ(import.code, 0u) << import.text;
  ASSERT_EQ(WaitLinkLines("blockio op=0 type=0 id=1", 1).size(), 1u) << agent_.Log();
  ASSERT_EQ(WaitState(1, "Importing").state(), "Importing");
  channel_.reset();
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.Wait(kExitLimit)) << agent_.Log();
  EXPECT_EQ(agent_.ExitCode(), 0) << agent_.Stderr();
  EXPECT_EQ(agent_.LogCount("All modules stopped. Exiting now!"), 1u) << agent_.Log();
}

}  // namespace
}  // namespace link_loop_end_to_end_test
