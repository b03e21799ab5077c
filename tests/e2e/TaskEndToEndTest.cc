// The Task service of the real daemon against the stand-in cluster, both in
// their own namespaces, called with agent-cli's JSON forms: the refusals of
// CreateTask and ListTask, creates that reach the stand-in master's task
// table, the listing of a task not yet started, the abort of a finished
// task refused by the master, and an abort and delete that pass. Every
// answer has status OK, the outcome in its ResMes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "net/messages/records/TaskRecord.h"
#include "proto/task.pb.h"

namespace task_end_to_end_test {
namespace {

// Directories /linked (bucket link 5), /tiered (tiering 6) and /plain; a
// finished preload task 4 of link 5.
const char kTaskCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
entry dir /linked 11 link=5
entry dir /tiered 11 tiering=6
entry dir /plain 11
task 4 bucketlink preload success 5 path=/linked threads=2
)";

class TaskEndToEndTest : public AgentApiTest {
 protected:
  // Engines without workers never fetch, so the tasks created here stay
  // waiting at the master for the listing to show.
  bool Start() {
    return StartAgent(kTaskCluster, "Nodes added. added_node_count=1, node_type=mds",
                      {"--config", "tiering_task_limit=0", "--config", "bucketlink_task_limit=0", "--config",
                       "projectquota_task_limit=0"});
  }

  // One call as agent-cli makes it, the answer parsed as `Response`.
  template <typename Response>
  Response Call(const std::string& method, const std::string& json) {
    return ApiCall<Response>("PaskAgent.Task/" + method, json);
  }
};

TEST_F(TaskEndToEndTest, CreateListAbortAndDelete) {
  if (!Start()) return;
  struct Case {
    std::string json;
    uint32_t code;
    const char* text;
  };
  const Case creates[] = {
      {R"({"load_id":5,"type":"kBucketlink","op":"kPreLoad","path":"/linked","threads":0})", 20,
       "Task Failed, please check threads [1-512]"},
      {R"({"load_id":6,"type":"kTiering","op":"kPreLoad","path":"/tiered","threads":513})", 20,
       "Task Failed, please check threads [1-512]"},
      {R"({"load_id":1,"type":"kProjectQuota","op":"kPreLoad","path":"/plain","threads":600})", 20,
       "Task Failed, please check threads [1-512]"},
      {R"({"load_id":6,"type":"kTiering","op":"kAddQuota","path":"/tiered","threads":1})", 20,
       "Task Failed, Invalid task op"},
      {R"({"load_id":5,"type":"kBucketlink","op":"kPreLoad","path":"/plain","threads":1})", 29,
       "No bucketlink found on path"},
      {R"({"load_id":5,"type":"kBucketlink","op":"kPreLoad","path":"/linked","threads":1})", 0,
       "Create task successfully"},
      {R"({"load_id":6,"type":"kTiering","op":"kPreLoad","path":"/tiered","threads":512})", 0,
       "Create task successfully"},
  };
  for (const Case& c : creates) {
    auto created = Call<PaskAgent::CreateTaskResponse>("CreateTask", c.json);
    EXPECT_EQ(created.result().error_code(), c.code) << c.json;
    EXPECT_EQ(created.result().result(), c.text) << c.json;
    if (c.code == 0) {
      EXPECT_NE(created.load_id(), 0u) << c.json;
    }
  }

  auto refused = Call<PaskAgent::ListTaskResponse>("ListTask", R"({"load_id":0,"type":"TYPE_UNKNOW"})");
  EXPECT_EQ(refused.result().error_code(), 20u);
  EXPECT_EQ(refused.result().result(), "Task Failed, Invalid task load_id");

  auto listed = Call<PaskAgent::ListTaskResponse>("ListTask", R"({"load_id":5,"type":"kBucketlink"})");
  EXPECT_EQ(listed.result().result(), "Task successfully");
  ASSERT_EQ(listed.task_map_size(), 2) << "the seeded task and the one created";
  EXPECT_EQ(listed.task_map().at(4).status(), "Success");
  EXPECT_EQ(listed.task_map().at(4).threads(), 2u);
  uint64_t created_id = 0;
  for (const auto& [id, info] : listed.task_map())
    if (id != 4) created_id = id;
  const PaskAgent::TaskInfo& fresh = listed.task_map().at(created_id);
  EXPECT_EQ(fresh.status(), "Wait");
  EXPECT_EQ(fresh.op(), "Preload");
  EXPECT_EQ(fresh.type(), "Bucketlink");
  EXPECT_EQ(fresh.path(), "/linked");
  EXPECT_EQ(fresh.progress().start(), task::FormatTaskTime(0)) << "a task not started shows the epoch";

  auto finished = Call<PaskAgent::AbortTaskResponse>("AbortTask", R"({"id":4,"type":"kBucketlink"})");
  EXPECT_EQ(finished.result().error_code(), 29u);
  EXPECT_EQ(finished.result().result(), "Task Failed, please check id or type");

  const std::string created = R"({"id":)" + std::to_string(created_id) + R"(,"type":"kBucketlink"})";
  EXPECT_EQ(Call<PaskAgent::AbortTaskResponse>("AbortTask", created).result().result(), "Task successfully");
  EXPECT_EQ(Call<PaskAgent::DeleteTaskResponse>("DeleteTask", created).result().result(), "Task successfully");
  auto gone = Call<PaskAgent::DeleteTaskResponse>("DeleteTask", created);
  EXPECT_EQ(gone.result().error_code(), 8u);
  EXPECT_EQ(gone.result().result(), "Task Failed, please check id or type");
}

}  // namespace
}  // namespace task_end_to_end_test
