// The preload task in the real daemon against the stand-in cluster, both in
// their own namespaces: a task created through agent-cli's JSON form is
// fetched by the daemon's Tiering engine, walks its directory, records the
// S3 layer of each file of its tiering at the stand-in's metadata server
// and reports its end, which ListTask shows; the Bucketlink engine runs a
// link's preload the same way; a task still running when the daemon gets
// SIGTERM does not keep it from a clean exit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/task/TaskOpMsg.h"
#include "proto/task.pb.h"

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
  bool Start() {
    requests_ = agent_.Dir().File("requests.log");
    return StartAgent(kPreloadCluster, "Nodes added. added_node_count=1, node_type=mds",
                      {"--request-log", requests_});
  }

  // One call as agent-cli makes it, the answer parsed as `Response`.
  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    Response response;
    auto found = agentcli::FindApiMethod("PaskAgent.Task/" + method);
    EXPECT_TRUE(found.Ok()) << method;
    if (!found.Ok()) return response;
    auto request = agentcli::RequestFromJson(**found, json);
    EXPECT_TRUE(request.Ok()) << json;
    if (!request.Ok()) return response;
    std::string bytes;
    grpc::Status status = agentcli::CallUnary(channel_, agentcli::ApiMethodPath(**found), *request, kCallLimit, &bytes);
    EXPECT_TRUE(status.ok()) << method << " " << json << ": " << status.error_message();
    EXPECT_TRUE(response.ParseFromString(bytes));
    return response;
  }

  bool CreateTieringPreload() {
    auto created = Call<PaskAgent::CreateTaskResponse>(
        "CreateTask", R"({"load_id":6,"type":"kTiering","op":"kPreLoad","path":"/tiered","threads":2})");
    EXPECT_EQ(created.result().result(), "Create task successfully");
    return created.result().error_code() == 0;
  }

  // Requests of `type` the stand-in logged so far.
  size_t Logged(unsigned type) const {
    std::ifstream in(requests_);
    unsigned t = 0;
    std::string role;
    unsigned long long conn = 0;
    size_t count = 0;
    while (in >> t >> role >> conn) count += t == type;
    return count;
  }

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
  for (int i = 0; i < 50 && Logged(SetFileS3InfoMsg::kType) < 2; ++i)
    (void)agent_.WaitForLog("a line that is never written", std::chrono::milliseconds(100));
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

}  // namespace
}  // namespace preload_end_to_end_test
