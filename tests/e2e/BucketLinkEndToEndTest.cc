// The read-only BucketLink methods of the real daemon against the stand-in
// cluster, both in their own namespaces, called as agent-cli calls them
// (the method by name, the request from JSON): the links the stand-in's
// master holds listed whole, by id and by page, one link's state and
// progress, and its import runs with the running one first; the refusals
// of bad arguments; a listing after the master is gone. Every answer has
// status OK.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentApiTest.h"
#include "proto/bucketlink.pb.h"

namespace bucket_link_end_to_end_test {
namespace {

// Link 3 is deleted, link 2 runs an import and has one finished import
// behind it; the lines are out of id order on purpose.
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
bucket 1 alpha http://127.0.0.1:9000
link 3 /data/c 1 - state=8
link 2 /data/b 1 - state=2
link-run 2 current 2 2026-01-02T03:04:05 -- 30
link-run 2 import 3 2026-01-01T00:00:00 2026-01-01T01:00:00 10 9 1
link 1 /data/a 1 -
)";

class BucketLinkEndToEndTest : public AgentApiTest {
 protected:
  void SetUp() override { StartAgent(kCluster, "Nodes added. added_node_count=1, node_type=mds"); }

  // One call as agent-cli makes it, the answer decoded into `Response`;
  // `raw` (when not empty) replaces the JSON form of the request.
  template <typename Response>
  Response Call(const std::string& method, const std::string& json, const std::string& raw = "") {
    Response response;
    auto found = agentcli::FindApiMethod("PaskAgent.BucketLink/" + method);
    EXPECT_TRUE(found.Ok()) << method;
    if (!found.Ok()) return response;
    std::string request = raw;
    if (raw.empty()) {
      auto parsed = agentcli::RequestFromJson(**found, json);
      EXPECT_TRUE(parsed.Ok()) << json;
      if (!parsed.Ok()) return response;
      request = *parsed;
    }
    std::string bytes;
    grpc::Status status = agentcli::CallUnary(channel_, agentcli::ApiMethodPath(**found), request, kCallLimit, &bytes);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(response.ParseFromString(bytes));
    EXPECT_TRUE(agentcli::ResponseToJson(**found, bytes).Ok());
    return response;
  }

  static std::vector<uint32_t> Ids(const google::protobuf::RepeatedPtrField<PaskAgent::BucketLinkInfo>& infos) {
    std::vector<uint32_t> ids;
    for (const auto& info : infos) ids.push_back(info.link_id());
    return ids;
  }
};

TEST_F(BucketLinkEndToEndTest, ListingsWholeByIdAndByPage) {
  if (!channel_) return;
  auto all = Call<PaskAgent::ListBucketLinksResponse>("ListBucketLinks", "{}");
  EXPECT_EQ(all.result().error_code(), 0u);
  EXPECT_EQ(all.result().result(), "List bucket links successfully.");
  EXPECT_EQ(Ids(all.bucket_link_info()), (std::vector<uint32_t>{1, 2, 3}));
  ASSERT_EQ(all.bucket_link_info_size(), 3);
  EXPECT_EQ(all.bucket_link_info(1).state(), "Importing");
  EXPECT_EQ(all.bucket_link_info(1).root_dir(), "/data/b");
  EXPECT_EQ(all.bucket_link_info(1).bucket_id(), 1u);
  EXPECT_EQ(all.bucket_link_info(1).sub_state(), "Unsubscribed");

  auto one = Call<PaskAgent::ListBucketLinksResponse>("ListBucketLinks", R"({"id":2})");
  EXPECT_EQ(Ids(one.bucket_link_info()), std::vector<uint32_t>{2});
  auto unknown = Call<PaskAgent::ListBucketLinksResponse>("ListBucketLinks", R"({"id":9})");
  EXPECT_EQ(unknown.result().error_code(), 8u);
  EXPECT_EQ(unknown.result().result(), "Failed to list bucketlinks for link=9 not exist");
  EXPECT_EQ(unknown.bucket_link_info_size(), 0);

  auto page = Call<PaskAgent::ListPartBucketLinksResponse>("ListPartBucketLinks", R"({"page_number":1,"page_size":10})");
  EXPECT_EQ(page.result().error_code(), 0u);
  EXPECT_EQ(page.result().result(), "List bucket links successfully");
  EXPECT_EQ(Ids(page.bucket_link_info()), (std::vector<uint32_t>{1, 2})) << "the deleted link is left out";
  EXPECT_EQ(page.total(), 3u);

  struct Case {
    const char* json;
    const char* text;
  };
  const Case refused[] = {
      {R"({"page_number":0,"page_size":10})", "Page number must be greater than 0"},
      {R"({"page_number":0,"page_size":0})", "Page number must be greater than 0"},
      {R"({"page_number":65537,"page_size":10})", "Page number must be in [1,65535]"},
      {R"({"page_number":1,"page_size":8001})", "Page size must to be [1,8000]"},
  };
  for (const Case& c : refused) {
    auto bad = Call<PaskAgent::ListPartBucketLinksResponse>("ListPartBucketLinks", c.json);
    EXPECT_EQ(bad.result().error_code(), 20u) << c.json;
    EXPECT_EQ(bad.result().result(), c.text);
    EXPECT_EQ(bad.bucket_link_info_size(), 0);
  }
}

TEST_F(BucketLinkEndToEndTest, StatAndHistoryOfARunningImport) {
  if (!channel_) return;
  auto stat = Call<PaskAgent::StatBucketLinkResponse>("StatBucketLink", R"({"link_id":2})");
  EXPECT_EQ(stat.result().error_code(), 0u);
  EXPECT_EQ(stat.result().result(), "Stat bucket link successfully");
  EXPECT_EQ(stat.link_id(), 2u);
  EXPECT_EQ(stat.state(), "Importing");
  EXPECT_EQ(stat.import_bucket_id(), 1u);
  EXPECT_EQ(stat.import_progress().import_total(), 30u);
  EXPECT_EQ(stat.export_progress().export_total(), 30u);

  auto no_id = Call<PaskAgent::StatBucketLinkResponse>("StatBucketLink", R"({"link_id":0})");
  EXPECT_EQ(no_id.result().error_code(), 20u);
  EXPECT_EQ(no_id.result().result(), "Failed to stat bucket link, link id must be specified");
  auto deleted = Call<PaskAgent::StatBucketLinkResponse>("StatBucketLink", R"({"link_id":3})");
  EXPECT_EQ(deleted.result().error_code(), 8u);
  EXPECT_EQ(deleted.result().result(), "Failed to stat bucket link");

  auto history =
      Call<PaskAgent::ShowBucketLinkHistoryResponse>("ShowBucketLinkHistory", R"({"link_id":2,"show_type":"IMPORT"})");
  EXPECT_EQ(history.result().result(), "Show bucket link history successfully.");
  ASSERT_EQ(history.import_history_info_size(), 2);
  EXPECT_EQ(history.import_history_info(0).id(), 1u);
  EXPECT_EQ(history.import_history_info(0).state(), "Importing");
  EXPECT_EQ(history.import_history_info(0).start_time(), "2026-01-02 03:04:05");
  EXPECT_EQ(history.import_history_info(0).end_time(), "--");
  EXPECT_EQ(history.import_history_info(1).id(), 2u);
  EXPECT_EQ(history.import_history_info(1).state(), "Imported");
  EXPECT_EQ(history.import_history_info(1).end_time(), "2026-01-01 01:00:00");
  EXPECT_EQ(history.import_history_info(1).data_success(), 9u);

  auto exports =
      Call<PaskAgent::ShowBucketLinkHistoryResponse>("ShowBucketLinkHistory", R"({"link_id":2,"show_type":"EXPORT"})");
  EXPECT_EQ(exports.result().error_code(), 0u);
  EXPECT_EQ(exports.export_history_info_size(), 0);

  // A show type outside the schema's, as a caller's own code may send it.
  PaskAgent::ShowBucketLinkHistoryRequest odd;
  odd.set_link_id(2);
  odd.set_show_type(static_cast<PaskAgent::ShowBucketLinkHistoryRequest::ShowType>(2));
  auto refused = Call<PaskAgent::ShowBucketLinkHistoryResponse>("ShowBucketLinkHistory", "", odd.SerializeAsString());
  EXPECT_EQ(refused.result().error_code(), 20u);
  EXPECT_EQ(refused.result().result(), "Failed to show bucket link history");
  EXPECT_EQ(refused.import_history_info_size() + refused.export_history_info_size(), 0);
}

TEST_F(BucketLinkEndToEndTest, ListingWithoutTheMaster) {
  if (!channel_) return;
  ASSERT_GT(agent_.SimPid(), 0);
  kill(agent_.SimPid(), SIGTERM);
  // Asked while the stand-in is still stopping, the master may answer the
  // configuration download and then leave the link request to its retries,
  // which take longer than a call may. Asked once it has exited, the master
  // cannot be reached.
  ASSERT_TRUE(agent_.WaitForSimExit(kExitLimit));
  const auto response = Call<PaskAgent::ListBucketLinksResponse>("ListBucketLinks", "{}");
  EXPECT_EQ(response.result().error_code(), 1u);
  EXPECT_EQ(response.result().result(), "Failed to list bucket links");
  EXPECT_EQ(response.bucket_link_info_size(), 0);
}

}  // namespace
}  // namespace bucket_link_end_to_end_test
