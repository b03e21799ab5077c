// The preload task in the real daemon against the stand-in cluster, both in
// their own namespaces: a task created through agent-cli's JSON form is
// fetched by the daemon's Tiering engine, walks its directory, records the
// S3 layer of each file of its tiering at the stand-in's metadata server
// and reports its end, which ListTask shows; the Bucketlink engine runs a
// link's preload the same way; a task still running when the daemon gets
// SIGTERM does not keep it from a clean exit. A link imported metadata
// only from a store seeded with boto3 gets its data through a preload of
// its root, which an export then reads back. The ProjectQuota engine drops
// a preload handed to it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "e2e/RequestLogFile.h"
#include "e2e/SeededBucketTest.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/task/TaskOpMsg.h"
#include "proto/bucketlink.pb.h"
#include "proto/task.pb.h"
#include "support/WaitUntil.h"

namespace preload_end_to_end_test {
namespace {

// Tiering 6 on /tiered: two files of it on S3, one of it held locally, one
// of another tiering; link 5 on /linked with two files of it and one of
// another link. The files carry no data, so their import asks the storage
// targets of their patterns nothing.
const char kPreloadCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
bucket 1 alpha http://127.0.0.1:9000
bucket 2 beta http://127.0.0.1:9000
tiering 6 /tiered 1 - 3600 - -
tiering 7 /other 2 - 3600 - -
entry dir /tiered 11 tiering=6
entry file /tiered/a 11 tiering=6 location=2 osds=1,2 count=2
entry dir /tiered/sub 11 tiering=6
entry file /tiered/sub/b 11 tiering=6 location=2 osds=2 count=1
entry file /tiered/hot 11 tiering=6 osds=1 count=1
entry file /tiered/foreign 11 tiering=7 location=2 osds=1 count=1
link 5 /linked 1 -
entry dir /linked 11 link=5
entry file /linked/x 11 link=5 location=2 osds=1 count=1
entry file /linked/y 11 link=5 location=2 osds=2 count=1
entry file /linked/z 11 link=9 location=2 osds=2 count=1
)";

// The report's period is 5 s: a task ends within two of them.
constexpr std::chrono::milliseconds kPreloadEndLimit{20000};

class PreloadEndToEndTest : public AgentApiTest {
 protected:
  bool Start(const std::string& extra_cluster = "") {
    requests_ = agent_.Dir().File("requests.log");
    return StartAgent(kPreloadCluster + extra_cluster, "Nodes added. added_node_count=1, node_type=mds",
                      {"--request-log", requests_});
  }

  // One call as agent-cli makes it, the answer parsed as `Response`.
  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    return ApiCall<Response>("PaskAgent.Task/" + method, json);
  }

  bool CreateTieringPreload() {
    auto created = Call<PaskAgent::CreateTaskResponse>(
        "CreateTask", R"({"load_id":6,"type":"kTiering","op":"kPreLoad","path":"/tiered","threads":2})");
    EXPECT_EQ(created.result().result(), "Create task successfully");
    return created.result().error_code() == 0;
  }

  // Requests of `type` the stand-in logged so far.
  size_t Logged(unsigned type) const { return LoggedRequests(requests_, type); }

  std::string requests_;
};

TEST_F(PreloadEndToEndTest, ATieringPreloadRecordsTheLayerOfEveryFileOfItsTieringAndEndsSuccess) {
  if (!Start()) return;
  ASSERT_TRUE(CreateTieringPreload());

  // The dynamic workers stop once the final report went out.
  ASSERT_TRUE(agent_.WaitForLog("Stop dynamic workers nr=2", kPreloadEndLimit)) << agent_.Log();
  auto listed = Call<PaskAgent::ListTaskResponse>("ListTask", R"({"load_id":6,"type":"kTiering"})");
  EXPECT_EQ(listed.result().result(), "Task successfully");
  ASSERT_EQ(listed.task_map_size(), 1);
  const PaskAgent::TaskInfo& task = listed.task_map().begin()->second;
  EXPECT_EQ(task.status(), "Success");
  EXPECT_EQ(task.progress().total(), 2u);
  EXPECT_EQ(task.progress().success(), 2u);
  EXPECT_EQ(task.progress().failed(), 0u);
  EXPECT_NE(task.agent_id(), 0u);

  const std::string log = agent_.Log();
  EXPECT_NE(log.find("TieringTask start task="), std::string::npos);
  EXPECT_NE(log.find("Skip local file=/tiered/hot"), std::string::npos);
  EXPECT_NE(log.find("Skip local file=/tiered/foreign"), std::string::npos);
  EXPECT_NE(log.find("Finished to walk , total=2"), std::string::npos);
  EXPECT_EQ(log.find("Failed to set file layer=S3"), std::string::npos);
  EXPECT_EQ(agent_.LogCount("Start to preload file="), 2u);
  // One layer record per preloaded file, within a tenth of a second.
  (void)WaitUntil([&] { return Logged(SetFileS3InfoMsg::kType) >= 2; }, std::chrono::milliseconds(5000));
  EXPECT_EQ(Logged(SetFileS3InfoMsg::kType), 2u);
}

TEST_F(PreloadEndToEndTest, TheBucketLinkEngineRunsALinkPreload) {
  if (!Start()) return;
  auto created = Call<PaskAgent::CreateTaskResponse>(
      "CreateTask", R"({"load_id":5,"type":"kBucketlink","op":"kPreLoad","path":"/linked","threads":1})");
  ASSERT_EQ(created.result().result(), "Create task successfully");

  ASSERT_TRUE(agent_.WaitForLog("Stop dynamic workers nr=1", kPreloadEndLimit)) << agent_.Log();
  auto listed = Call<PaskAgent::ListTaskResponse>("ListTask", R"({"load_id":5,"type":"kBucketlink"})");
  ASSERT_EQ(listed.task_map_size(), 1);
  const PaskAgent::TaskInfo& task = listed.task_map().begin()->second;
  EXPECT_EQ(task.status(), "Success");
  EXPECT_EQ(task.progress().total(), 2u);
  EXPECT_EQ(task.progress().success(), 2u);
  EXPECT_NE(agent_.Log().find("Skip local file=/linked/z"), std::string::npos);
}

TEST_F(PreloadEndToEndTest, SigtermWhileATaskRunsEndsTheDaemonCleanly) {
  if (!Start()) return;
  ASSERT_TRUE(CreateTieringPreload());
  ASSERT_TRUE(agent_.WaitForLog("Finished to walk , total=2", kPreloadEndLimit)) << agent_.Log();
  // TearDown sends SIGTERM while the report still waits for its period and
  // expects exit code 0 in time.
}

TEST_F(PreloadEndToEndTest, TheProjectQuotaEngineDropsAPreloadHandedToIt) {
  // The stand-in hands tasks out by type: a preload of the ProjectQuota
  // type reaches that engine only.
  if (!Start("task 1 projectquota preload wait 0 path=/tiered threads=1\n")) return;
  ASSERT_TRUE(agent_.WaitForLog("Fetch a un support task op=Preload", kPreloadEndLimit)) << agent_.Log();
  const std::string log = agent_.Log();
  EXPECT_EQ(log.find("Fetch a un support task="), std::string::npos);
  EXPECT_EQ(log.find("Start to walk"), std::string::npos);
}

// One line of the stand-in's task log: its kind ("create", "fetch",
// "update") and its numeric fields.
struct PreloadTaskLine {
  std::string what;
  std::map<std::string, long long> fields;
  long long operator[](const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? -1 : it->second;
  }
};

class PreloadLinkEndToEndTest : public seeded_bucket_test::SeededBucketTest {
 protected:
  bool Start() {
    task_log_ = agent_.Dir().File("tasks.txt");
    return SeededBucketTest::Start({"--task-log", task_log_});
  }

  // The task's fetch and its reports, in arrival order.
  std::vector<PreloadTaskLine> FetchAndReports() const {
    std::vector<PreloadTaskLine> lines;
    std::ifstream in(task_log_);
    for (std::string text; std::getline(in, text);) {
      std::istringstream words(text);
      PreloadTaskLine line;
      words >> line.what;
      for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) line.fields[word.substr(0, eq)] = std::stoll(word.substr(eq + 1));
      }
      if (line.what == "fetch" || line.what == "update") lines.push_back(line);
    }
    return lines;
  }

  std::string task_log_;
};

TEST_F(PreloadLinkEndToEndTest, APreloadOfAMetadataOnlyLinkBringsTheObjectsIntoTheChunks) {
  if (!Start()) return;
  seeded_bucket_test::LinkReply made = Ask("AddBucketLink", R"({"link_root_dir":"/imp","bucket_id":1})");
  ASSERT_EQ(made.code, 0u) << made.text;
  seeded_bucket_test::LinkReply import =
      Ask("ImportBucketLink", R"({"link_id":1,"import_config":{"scope":"IMPORT_ALL","load_type":"LOAD_META"}})");
  ASSERT_EQ(import.code, 0u) << import.text;
  PaskAgent::StatBucketLinkResponse imported = WaitState(1, "Imported");
  ASSERT_EQ(imported.state(), "Imported") << agent_.Log();
  ASSERT_EQ(imported.import_progress().meta_finished(), seeded_bucket_test::kSeededObjects);
  EXPECT_EQ(imported.import_progress().data_finished(), 0u);

  auto created = ApiCall<PaskAgent::CreateTaskResponse>(
      "PaskAgent.Task/CreateTask", R"({"load_id":1,"type":"kBucketlink","op":"kPreLoad","path":"/imp","threads":2})");
  ASSERT_EQ(created.result().result(), "Create task successfully");
  ASSERT_TRUE(agent_.WaitForLog("Stop dynamic workers nr=2", seeded_bucket_test::kJobLimit)) << agent_.Log();
  EXPECT_EQ(agent_.LogCount("Start to preload file="), 3u);
  EXPECT_EQ(agent_.LogCount("Stop retry to preload"), 0u) << agent_.Log();

  // The final report went out before the workers stopped, right after
  // the regular one of its period; a regular report comes a period after
  // the fetch or the report before it.
  const std::vector<PreloadTaskLine> lines = FetchAndReports();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().what, "fetch");
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_GE(lines[i]["at_ms"] - lines[i - 1]["at_ms"], 4500) << "report " << i;
  const PreloadTaskLine& last = lines.back();
  EXPECT_EQ(last.what, "update");
  EXPECT_EQ(last["status"], 3);
  EXPECT_EQ(last["total"], seeded_bucket_test::kSeededObjects);
  EXPECT_EQ(last["success"], seeded_bucket_test::kSeededObjects);
  EXPECT_EQ(last["failed"], 0);

  auto listed = ApiCall<PaskAgent::ListTaskResponse>("PaskAgent.Task/ListTask", R"({"load_id":1,"type":"kBucketlink"})");
  ASSERT_EQ(listed.task_map_size(), 1);
  const PaskAgent::TaskInfo& task = listed.task_map().begin()->second;
  EXPECT_EQ(task.status(), "Success");
  EXPECT_EQ(task.progress().total(), uint64_t{seeded_bucket_test::kSeededObjects});
  EXPECT_EQ(task.progress().success(), uint64_t{seeded_bucket_test::kSeededObjects});

  // The export reads the files' data from the stand-in's chunks: equal
  // objects show that the preload put every byte there.
  seeded_bucket_test::LinkReply export_started =
      Ask("ExportBucketLink", R"({"link_id":1,"export_config":{"bucket_id":2,"scope":"EXPORT_ALL"}})");
  ASSERT_EQ(export_started.code, 0u) << export_started.text;
  ASSERT_EQ(WaitState(1, "Exported").state(), "Exported") << agent_.Log();
  EXPECT_EQ(Objects("dst"), Seeded());
}

}  // namespace
}  // namespace preload_end_to_end_test
