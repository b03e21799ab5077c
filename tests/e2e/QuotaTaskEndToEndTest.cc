// Project-quota tasks through the real daemon, its project-quota task
// engine and the stand-in cluster, both in their own namespaces, called with
// agent-cli's JSON forms: the AddQuota pre-check's refusals and successes at
// creation, then the tasks the engine fetches and runs, seen through the
// stand-in's task log: each report's status, counters and end time as it
// arrived. The report cycle is the daemon's real 5 seconds.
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
#include "net/messages/quota/ProjectIdMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "proto/projectquota.pb.h"
#include "proto/task.pb.h"
#include "support/WaitUntil.h"

namespace quota_task_end_to_end_test {
namespace {

constexpr auto kTaskEndLimit = std::chrono::seconds(60);

std::string QuotaTaskCluster() {
  std::string text = "node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\n";
  for (const char* dir : {"/empty", "/rec", "/full", "/upd", "/a", "/a/b", "/a/b/d"})
    text += std::string("entry dir ") + dir + " 11\n";
  text += "entry dir /other 11 project=99\n";
  for (const char* file : {"/full/f", "/a/b/d/g"}) text += std::string("entry file ") + file + " 11\n";
  return text;
}

// One line of the stand-in's task log.
struct TaskLine {
  std::string what;
  std::map<std::string, long long> fields;
  long long operator[](const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? -1 : it->second;
  }
};

class QuotaTaskEndToEndTest : public AgentApiTest {
 protected:
  bool Start(const std::vector<std::string>& extra = {}) {
    task_log_ = agent_.Dir().File("tasks.txt");
    requests_ = agent_.Dir().File("requests.txt");
    std::vector<std::string> sim_args = {"--task-log", task_log_, "--request-log", requests_};
    sim_args.insert(sim_args.end(), extra.begin(), extra.end());
    return StartAgent(QuotaTaskCluster(), "Nodes added. added_node_count=1, node_type=mds", sim_args);
  }

  PaskAgent::CreateTaskResponse Create(const std::string& json) {
    return ApiCall<PaskAgent::CreateTaskResponse>("PaskAgent.Task/CreateTask", json);
  }
  static std::string AddJson(const std::string& data) {
    return R"({"type":"kProjectQuota","op":"kAddQuota","add_projectquota":)" + data + "}";
  }

  std::vector<TaskLine> Lines() const {
    std::vector<TaskLine> lines;
    std::ifstream in(task_log_);
    std::string text;
    while (std::getline(in, text)) {
      std::istringstream words(text);
      TaskLine line;
      words >> line.what;
      std::string word;
      while (words >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) line.fields[word.substr(0, eq)] = std::stoll(word.substr(eq + 1));
      }
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<TaskLine> LinesOf(const std::string& what, long long id = -1) const {
    std::vector<TaskLine> out;
    for (const TaskLine& line : Lines())
      if (line.what == what && (id < 0 || line["id"] == id)) out.push_back(line);
    return out;
  }
  // The task created last.
  long long LastCreated() const {
    auto creates = LinesOf("create");
    return creates.empty() ? -1 : creates.back()["id"];
  }
  // Waits (bounded) until the task's reports have ended: an update with an
  // end time; its reports then.
  std::vector<TaskLine> ReportsWhenEnded(long long id) {
    std::vector<TaskLine> updates;
    const bool ended = WaitUntil(
        [&] {
          updates = LinesOf("update", id);
          return !updates.empty() && updates.back()["end"] > 0;
        },
        kTaskEndLimit, std::chrono::milliseconds(200));
    if (!ended) ADD_FAILURE() << "task " << id << " did not end";
    return updates;
  }
  // The stand-in writes its request log on a poll: waits (bounded) until
  // `count` requests of the type are in.
  void WaitForRequests(unsigned type, size_t count) {
    (void)WaitUntil([&] { return RequestsOfType(type) >= count; }, kTaskEndLimit, std::chrono::milliseconds(200));
  }
  static std::vector<long long> Statuses(const std::vector<TaskLine>& updates) {
    std::vector<long long> statuses;
    for (const TaskLine& u : updates) statuses.push_back(u["status"]);
    return statuses;
  }
  size_t RequestsOfType(unsigned type) const { return LoggedRequests(requests_, type); }

  std::string task_log_;
  std::string requests_;
};

TEST_F(QuotaTaskEndToEndTest, PreCheckAndTheTasksReports) {
  if (!Start()) return;
  // Refused at creation: the pre-check's code and text, no task created.
  struct Refusal {
    std::string data;
    std::string text;
  };
  const std::vector<Refusal> refusals = {
      {R"({"path":"/full"})", "Failed to add project quota, files or dirs in path, plz use recursive"},
      {R"({"path":"/empty","space_limit":"12Q"})", "Failed to check quota config, space limit should be given like 1G"},
  };
  for (const Refusal& r : refusals) {
    auto created = Create(AddJson(r.data));
    EXPECT_EQ(created.result().error_code(), 20u) << r.data;
    EXPECT_EQ(created.result().result(), r.text) << r.data;
  }
  EXPECT_TRUE(LinesOf("create").empty());
  EXPECT_NE(agent_.Stderr().find("Failed to add project quota limits, "), std::string::npos);

  // An update task on a finished record writes nothing at creation.
  auto added = ApiCall<PaskAgent::AddOrUpdateProjectQuotaResponse>("PaskAgent.ProjectQuota/AddOrUpdateProjectQuota",
                                                                R"({"path":"/upd"})");
  ASSERT_EQ(added.result().result(), "Add project quota successfully.");
  // The pre-check's own text goes no further: the creation answers.
  auto update = Create(AddJson(R"({"op":"UPDATE","path":"/upd","space_limit":"1G"})"));
  EXPECT_EQ(update.result().error_code(), 0u);
  EXPECT_EQ(update.result().result(), "Create task successfully");
  EXPECT_NE(update.load_id(), 0u);
  auto update_reports = ReportsWhenEnded(LastCreated());
  EXPECT_EQ(Statuses(update_reports), (std::vector<long long>{2, 3}));
  // The add's processing and finished records, then the task's update
  // record; the pre-check wrote none.
  WaitForRequests(AddProjectQuotaInfoMsg::kType, 3);
  EXPECT_EQ(RequestsOfType(AddProjectQuotaInfoMsg::kType), 3u);

  // Add tasks: the counters per directory, and the 5-second floor.
  struct AddCase {
    std::string data;
    long long total, success, failed;
  };
  const std::vector<AddCase> adds = {
      {R"({"path":"/empty"})", 1, 1, 0},
      {R"({"path":"/rec","recursive":true})", 2, 2, 0},
      {R"({"path":"/other","recursive":true})", 1, 0, 1},
  };
  for (const AddCase& k : adds) {
    SCOPED_TRACE(k.data);
    auto created = Create(AddJson(k.data));
    EXPECT_EQ(created.result().error_code(), 0u) << created.result().result();
    const long long id = LastCreated();
    ASSERT_GT(id, 0);
    auto reports = ReportsWhenEnded(id);
    EXPECT_EQ(Statuses(reports), (std::vector<long long>{2, 3}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]["end"], 0);
    EXPECT_GT(reports[1]["end"], 0);
    EXPECT_EQ(reports[1]["total"], k.total);
    EXPECT_EQ(reports[1]["success"], k.success);
    EXPECT_EQ(reports[1]["failed"], k.failed);
    auto fetches = LinesOf("fetch", id);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_GE(reports[0]["at_ms"] - fetches[0]["at_ms"], 4500) << "the first report comes a cycle after the start";
    EXPECT_EQ(LinesOf("create", id)[0]["load_id"], created.load_id());
  }

  // Delete tasks: "a/b" walks from /a/b back to /a's quota and removes the
  // record; path and eid together fail at run time, the record kept.
  for (const char* path : {"/a", "/a/b"}) {
    auto done = ApiCall<PaskAgent::AddOrUpdateProjectQuotaResponse>(
        "PaskAgent.ProjectQuota/AddOrUpdateProjectQuota", std::string(R"({"recursive":true,"path":")") + path + "\"}");
    ASSERT_EQ(done.result().result(), "Add project quota successfully.") << path;
  }
  const std::string both = R"({"type":"kProjectQuota","op":"kDeleteQuota","delete_projectquota":{"path":"/a/b","eid":"1-2-3","force":true}})";
  ASSERT_EQ(Create(both).result().error_code(), 0u);
  EXPECT_EQ(Statuses(ReportsWhenEnded(LastCreated())), (std::vector<long long>{4, 4}));
  auto kept = ApiCall<PaskAgent::ListProjectQuotaResponse>("PaskAgent.ProjectQuota/ListProjectQuota", R"({"path":"/a/b"})");
  EXPECT_EQ(kept.project_quota_info_list_size(), 1) << kept.result().result();
  EXPECT_EQ(RequestsOfType(DeleteProjectQuotaInfoMsg::kType), 0u);
  const size_t stamps = RequestsOfType(SetProjectIDMsg::kType);

  const std::string del = R"({"type":"kProjectQuota","op":"kDeleteQuota","delete_projectquota":{"path":"a/b"}})";
  ASSERT_EQ(Create(del).result().error_code(), 0u);
  EXPECT_EQ(Statuses(ReportsWhenEnded(LastCreated())), (std::vector<long long>{2, 3}));
  WaitForRequests(DeleteProjectQuotaInfoMsg::kType, 1);
  EXPECT_EQ(RequestsOfType(DeleteProjectQuotaInfoMsg::kType), 1u);
  EXPECT_GT(RequestsOfType(SetProjectIDMsg::kType), stamps) << "the reset walk ran";
  auto listed = ApiCall<PaskAgent::ListProjectQuotaResponse>("PaskAgent.ProjectQuota/ListProjectQuota", R"({"path":"/a/b"})");
  EXPECT_EQ(listed.project_quota_info_list_size(), 0) << listed.result().result();
}

// The master answers every report Abort (43): the reports end at once with
// the status unchanged, the periodic and the final one.
TEST_F(QuotaTaskEndToEndTest, AbortAnswerEndsTheReports) {
  if (!Start({"--task-result", "4:43"})) return;
  auto created = Create(AddJson(R"({"path":"/empty"})"));
  ASSERT_EQ(created.result().error_code(), 0u) << created.result().result();
  auto reports = ReportsWhenEnded(LastCreated());
  EXPECT_EQ(Statuses(reports), (std::vector<long long>{2, 2}));
}

}  // namespace
}  // namespace quota_task_end_to_end_test
