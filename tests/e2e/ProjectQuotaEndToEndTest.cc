// The ProjectQuota service of the real daemon against the stand-in cluster,
// both in their own namespaces, called over gRPC from this process: quotas
// added, updated, listed and deleted at the stand-in's master, the reset
// walk of a nested quota's deletion, and the refusals. Every answer has
// status OK. The retry counts and the messages' fields are the in-process
// tests' (tests/quota), which inject the clock.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "e2e/RequestLogFile.h"
#include "proto/projectquota.grpc.pb.h"
#include "support/WaitUntil.h"

namespace project_quota_end_to_end_test {
namespace {

// One metadata server holding /a with a nested /a/b tree, the sibling /ab
// and the quota-less /c.
std::string QuotaClusterText() {
  std::string text = "node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\n";
  for (const char* dir : {"/a", "/a/x", "/a/b", "/a/b/d", "/ab", "/c"})
    text += std::string("entry dir ") + dir + " 11\n";
  for (const char* file : {"/a/f", "/a/b/f", "/a/b/d/g"}) text += std::string("entry file ") + file + " 11\n";
  return text;
}

class ProjectQuotaEndToEndTest : public AgentApiTest {
 protected:
  bool Start(const std::vector<std::string>& extra_sim_args = {}) {
    requests_ = agent_.Dir().File("requests.txt");
    std::vector<std::string> sim_args = {"--request-log", requests_};
    sim_args.insert(sim_args.end(), extra_sim_args.begin(), extra_sim_args.end());
    if (!StartAgent(QuotaClusterText(), "Nodes added. added_node_count=1, node_type=mds", sim_args)) return false;
    stub_ = PaskAgent::ProjectQuota::NewStub(channel_);
    return true;
  }

  void TearDown() override {
    stub_.reset();
    AgentApiTest::TearDown();
  }

  PaskAgent::ResMes Add(
      const std::string& path, bool recursive, bool ignore_existing = false,
      PaskAgent::AddOrUpdateProjectQuotaRequest::QuotaOp op = PaskAgent::AddOrUpdateProjectQuotaRequest::ADD,
      const std::string& space_limit = "") {
    PaskAgent::AddOrUpdateProjectQuotaRequest request;
    request.set_op(op);
    request.set_path(path);
    request.set_recursive(recursive);
    request.set_ignore_existing(ignore_existing);
    request.set_space_limit(space_limit);
    request.set_inode_limit(100);
    PaskAgent::AddOrUpdateProjectQuotaResponse response;
    grpc::Status status = stub_->AddOrUpdateProjectQuota(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response.result();
  }
  PaskAgent::ListProjectQuotaResponse List(const std::string& path, bool prefix) {
    PaskAgent::ListProjectQuotaRequest request;
    request.set_path(path);
    request.set_prefix(prefix);
    PaskAgent::ListProjectQuotaResponse response;
    grpc::Status status = stub_->ListProjectQuota(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }
  PaskAgent::ResMes Delete(const std::string& path, const std::string& eid = "", bool force = false) {
    PaskAgent::DeleteProjectQuotaRequest request;
    request.set_path(path);
    request.set_eid(eid);
    request.set_force(force);
    PaskAgent::DeleteProjectQuotaResponse response;
    grpc::Status status = stub_->DeleteProjectQuota(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response.result();
  }

  // Every request type the stand-in logged, once it has logged `count`
  // requests of `type` (bounded wait; the log trails the requests).
  std::vector<unsigned> TypesOnceCounted(unsigned type, size_t count) {
    std::vector<unsigned> types;
    (void)WaitUntil(
        [&] {
          types = LoggedRequestTypes(requests_);
          return static_cast<size_t>(std::count(types.begin(), types.end(), type)) >= count;
        },
        kCallLimit, std::chrono::milliseconds(100));
    return types;
  }
  // The quota steps of `types`, printable.
  static std::string StepsText(const std::vector<unsigned>& types) {
    std::string text;
    for (unsigned t : QuotaSteps(types)) text += std::to_string(t) + " ";
    return text;
  }
  // Whether the quota steps of `types` end with `expected`, in order. The
  // daemon's own periodic quota listings (2119: the over-limit list of the
  // core sync, the SLA figures) may fall anywhere among a work's steps.
  static bool EndsWithSteps(const std::vector<unsigned>& types, const std::vector<unsigned>& expected) {
    const std::vector<unsigned> steps = QuotaSteps(types);
    size_t i = steps.size();
    size_t j = expected.size();
    while (j > 0 && i > 0) {
      if (steps[i - 1] == expected[j - 1]) {
        --j;
      } else if (steps[i - 1] != 2119 && (j == expected.size() || steps[i - 1] != expected[j])) {
        // Neither a periodic listing nor the step just matched, resumed
        // after one.
        return false;
      }
      --i;
    }
    return j == 0;
  }
  // The quota exchanges among `types`, repeats folded.
  static std::vector<unsigned> QuotaSteps(const std::vector<unsigned>& types) {
    std::vector<unsigned> steps;
    for (unsigned t : types)
      if ((t == 2119 || t == 2121 || t == 2045 || t == 2123 || t == 2173) && (steps.empty() || steps.back() != t))
        steps.push_back(t);
    return steps;
  }

  std::string requests_;
  std::unique_ptr<PaskAgent::ProjectQuota::Stub> stub_;
};

std::vector<std::string> ListedQuotaDirs(const PaskAgent::ListProjectQuotaResponse& response) {
  std::vector<std::string> paths;
  for (const auto& info : response.project_quota_info_list()) paths.push_back(info.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST_F(ProjectQuotaEndToEndTest, AddListAndDeleteANestedQuota) {
  if (!Start()) return;
  // Nothing set yet: the path's form ends with "/".
  PaskAgent::ListProjectQuotaResponse listed = List("a", false);
  EXPECT_EQ(listed.result().error_code(), 8);
  EXPECT_EQ(listed.result().result(), "Failed to list project quota info, path=/a/ not set quota.");

  PaskAgent::ResMes added = Add("a", true);
  ASSERT_EQ(added.error_code(), 0) << added.result();
  EXPECT_EQ(added.result(), "Add project quota successfully.");
  PaskAgent::ResMes updated = Add("/a", false, false, PaskAgent::AddOrUpdateProjectQuotaRequest::UPDATE, "1G");
  EXPECT_EQ(updated.error_code(), 0) << updated.result();
  EXPECT_EQ(updated.result(), "Update project quota successfully.");
  added = Add("a/b", true, true);
  ASSERT_EQ(added.error_code(), 0) << added.result();
  added = Add("ab", false);
  ASSERT_EQ(added.error_code(), 0) << added.result();

  listed = List("", false);
  EXPECT_EQ(listed.result().error_code(), 0);
  EXPECT_EQ(listed.result().result(), "List all project quota info successfully.");
  EXPECT_EQ(ListedQuotaDirs(listed), (std::vector<std::string>{"/a", "/a/b", "/ab"}));
  for (const auto& info : listed.project_quota_info_list()) EXPECT_EQ(info.op_status(), "finished") << info.path();
  listed = List("/a", true);
  EXPECT_EQ(ListedQuotaDirs(listed), (std::vector<std::string>{"/a", "/a/b"}));
  listed = List("a/b", false);
  EXPECT_EQ(listed.result().error_code(), 0);
  EXPECT_EQ(listed.result().result(), "List project quota info successfully, path=/a/b/.");
  ASSERT_EQ(listed.project_quota_info_list_size(), 1);
  EXPECT_EQ(listed.project_quota_info_list(0).space_limit(), 0u);
  EXPECT_TRUE(listed.project_quota_info_list(0).recursive());

  // The nested quota's deletion: the mark, the parent's id, the reset walk
  // with the outer quota's id, the removal.
  PaskAgent::ResMes deleted = Delete("a//b/");
  EXPECT_EQ(deleted.error_code(), 0) << deleted.result();
  EXPECT_EQ(deleted.result(), "Delete projectquota successfully. path=/a/b");
  // The sub-quota query (2119 by path) and the record's read, the mark,
  // the parent's id, the walk, the removal.
  std::vector<unsigned> types = TypesOnceCounted(2123, 1);
  EXPECT_TRUE(EndsWithSteps(types, {2119, 2121, 2045, 2173, 2123})) << StepsText(types);
  listed = List("", false);
  EXPECT_EQ(ListedQuotaDirs(listed), (std::vector<std::string>{"/a", "/ab"}));

  // By entry id (as the listing shows it) with force: the record's path,
  // whose sub-quotas are asked for once the mark has named it; the walk
  // still runs.
  added = Add("a/x", true, true);
  ASSERT_EQ(added.error_code(), 0) << added.result();
  listed = List("a/x", false);
  ASSERT_EQ(listed.project_quota_info_list_size(), 1);
  const std::string eid = listed.project_quota_info_list(0).eid();
  deleted = Delete("", eid, true);
  EXPECT_EQ(deleted.error_code(), 0) << deleted.result();
  EXPECT_EQ(deleted.result(), "Delete projectquota successfully. path=/a/x");
  types = TypesOnceCounted(2123, 2);
  EXPECT_TRUE(EndsWithSteps(types, {2119, 2121, 2119, 2045, 2173, 2123})) << StepsText(types);
  listed = List("a/x", false);
  EXPECT_EQ(listed.result().error_code(), 8);

  // Directly below the root: no parent asked, nothing walked.
  deleted = Delete("/ab");
  EXPECT_EQ(deleted.error_code(), 0) << deleted.result();
  EXPECT_EQ(deleted.result(), "Delete projectquota successfully. path=/ab");
  types = TypesOnceCounted(2123, 3);
  EXPECT_TRUE(EndsWithSteps(types, {2119, 2121, 2123})) << StepsText(types);
}

TEST_F(ProjectQuotaEndToEndTest, Refusals) {
  if (!Start()) return;
  struct Case {
    const char* name;
    std::string path, eid;
    bool force;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"path and eid", "a", "1A2B3C4D5E6F7", true, 20, "Only one can be specified in argument path and eid"},
      {"eid without force", "", "1A2B3C4D5E6F7", false, 20, "Failed to use eid without force"},
      {"neither", "", "", false, 20, "No path specified"},
      {"without quota", "c", "", false, 20, "Failed to delete projectquota. path=/c"},
      {"missing, in the delete form", "x//y/", "", false, 20, "Failed to convert path to eid. path=/x/y"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PaskAgent::ResMes answer = Delete(k.path, k.eid, k.force);
    EXPECT_EQ(answer.error_code(), k.code);
    EXPECT_EQ(answer.result(), k.text);
  }
  // Only the directory without a quota reached the records, with reads:
  // no write, no removal.
  std::vector<unsigned> types = TypesOnceCounted(2119, 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), 2121u), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), 2123u), 0);
  // The root: the delete form is empty, the root's entry id too short.
  PaskAgent::ResMes root = Delete("/");
  EXPECT_EQ(root.error_code(), 20);
  EXPECT_EQ(root.result().rfind("Invalid eid for path. eid=", 0), 0u) << root.result();
  EXPECT_EQ(root.result().substr(root.result().size() - 7), ", path=") << root.result();
  PaskAgent::ListProjectQuotaResponse listed = List("/", false);
  EXPECT_EQ(listed.result().error_code(), 20);
  EXPECT_EQ(listed.result().result().rfind("Invalid eid for path. eid=", 0), 0u) << listed.result().result();
}

TEST_F(ProjectQuotaEndToEndTest, SilentMasterListingAnswersRpcSendFailedAfterOneRequest) {
  if (!Start({"--fault", "2119:close"})) return;
  PaskAgent::ListProjectQuotaResponse listed = List("", false);
  EXPECT_EQ(listed.result().error_code(), 3);
  EXPECT_EQ(listed.result().result(), "");
  EXPECT_EQ(listed.project_quota_info_list_size(), 0);
  // One exchange, not repeated (the daemon's own sync reads the master
  // too, so the stand-in's count of 2119 says less than the log).
  EXPECT_TRUE(agent_.WaitForLog("Failed to list project quota. err=RpcSendFailed", kCallLimit)) << agent_.Log();
  EXPECT_EQ(agent_.LogCount("Failed to list project quota. err=RpcSendFailed"), 1u);
}

}  // namespace
}  // namespace project_quota_end_to_end_test
