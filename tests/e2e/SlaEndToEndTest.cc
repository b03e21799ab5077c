// SLA data collection end to end: the daemon asks the stand-in's clients,
// over UDP, for the figures they measured per project-quota directory, sums
// them per directory and serves the last complete cycle through GetQuotaSla.
// Two clients report one directory under two spellings of its path, each
// from its own address; a directory that leaves the quota list leaves the
// served map a cycle later, while the root stays.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "proto/getquotasla.grpc.pb.h"
#include "support/WaitUntil.h"

namespace sla_end_to_end_test {
namespace {

using std::chrono::milliseconds;

// A cycle a second; a few dozen cycles bound every wait for a figure.
constexpr milliseconds kCycleLimit(15000);
constexpr milliseconds kPollPause(250);

std::string Cluster(bool with_quota) {
  std::string text =
      "node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\n"
      "node client 31 c31 own 127.0.0.2\nnode client 32 c32 own 127.0.0.3\n"
      "sla 31 / 7,7,7,7,7,7,7,7\n";
  if (with_quota) {
    text +=
        "quota-dir /a/b 5\n"
        "sla 31 /a/b 100,200,1,2,10,20,3,4\n"
        "sla 32 /a//b/ 1,2,3,4,5,6,7,8\n";
  }
  return text;
}

class SlaEndToEndTest : public AgentApiTest {
 protected:
  bool Start() {
    if (!StartAgent(Cluster(true), "Nodes added. added_node_count=1, node_type=mds", {},
                    {"sla_data_interval_sec=1", "log_level=5"})) {
      return false;
    }
    sla_ = PaskAgent::GetQuotaSla::NewStub(channel_);
    return true;
  }

  void TearDown() override {
    sla_.reset();
    AgentApiTest::TearDown();
  }

  PaskAgent::GetQuotaSlaResponse Ask(const std::string& path, bool with_root) {
    PaskAgent::GetQuotaSlaRequest request;
    request.set_path(path);
    request.set_with_root(with_root);
    PaskAgent::GetQuotaSlaResponse response;
    grpc::Status status = sla_->QuotaSla(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  // Asks until `done` holds for the answer (bounded); the last answer.
  template <typename Done>
  PaskAgent::GetQuotaSlaResponse AskUntil(const std::string& path, bool with_root, Done done) {
    PaskAgent::GetQuotaSlaResponse response;
    (void)WaitUntil(
        [&] {
          response = Ask(path, with_root);
          return done(response);
        },
        kCycleLimit, kPollPause);
    return response;
  }

  std::unique_ptr<PaskAgent::GetQuotaSla::Stub> sla_;
};

TEST_F(SlaEndToEndTest, ClientsFiguresAreSummedPerDirectoryAndServedACycleLater) {
  if (!Start()) return;
  auto summed = AskUntil("/a/b", false, [](const PaskAgent::GetQuotaSlaResponse& r) {
    return r.quota_sla_size() == 1 && r.quota_sla(0).value().total_rb() == 101;
  });
  ASSERT_EQ(summed.quota_sla_size(), 1) << agent_.Log();
  EXPECT_EQ(summed.result().error_code(), 0);
  EXPECT_EQ(summed.result().result(), "List sla info successfully");
  const PaskAgent::QuotaSla& dir = summed.quota_sla(0);
  EXPECT_EQ(dir.path(), "/a/b/");
  // The project id from the quota list leads the entry-id text.
  EXPECT_EQ(dir.entry_id().substr(0, 1), "5");
  const PaskAgent::QuotaSlaValue& v = dir.value();
  EXPECT_EQ(v.total_rb(), 101u);
  EXPECT_EQ(v.total_wb(), 202u);
  EXPECT_EQ(v.total_rs(), 4u);
  EXPECT_EQ(v.total_ws(), 6u);
  EXPECT_EQ(v.rbps(), 15u);
  EXPECT_EQ(v.wbps(), 26u);
  EXPECT_EQ(v.riops(), 10u);
  EXPECT_EQ(v.wiops(), 12u);
  // Both clients were heard from their own addresses.
  EXPECT_TRUE(agent_.WaitForLog("Received a get sla ack msg. from=127.0.0.2", milliseconds(1000))) << agent_.Log();
  EXPECT_TRUE(agent_.WaitForLog("Received a get sla ack msg. from=127.0.0.3", milliseconds(1000))) << agent_.Log();

  struct Row {
    std::string path;
    bool with_root;
    int code;
    std::string text;
    int entries;
  };
  const Row rows[] = {
      {"", false, 0, "List sla info successfully", 1},
      {"", true, 0, "List sla info successfully", 2},
      {"/", false, 8, "Path is not exist in quota map", 0},
      {"/", true, 0, "List sla info successfully", 1},
      {"a/b", false, 8, "Path is not exist in quota map", 0},
      {"/a/b/", false, 0, "List sla info successfully", 1},
  };
  for (const Row& row : rows) {
    auto r = Ask(row.path, row.with_root);
    EXPECT_EQ(r.result().error_code(), row.code) << row.path << " " << row.with_root;
    EXPECT_EQ(r.result().result(), row.text) << row.path << " " << row.with_root;
    EXPECT_EQ(r.quota_sla_size(), row.entries) << row.path << " " << row.with_root;
  }
  auto root = Ask("/", true);
  ASSERT_EQ(root.quota_sla_size(), 1);
  EXPECT_EQ(root.quota_sla(0).value().total_rb(), 7u);

  // The directory leaves the quota list and its clients stop naming it.
  agent_.Dir().Write("cluster.txt", Cluster(false));
  auto gone = AskUntil("", false, [](const PaskAgent::GetQuotaSlaResponse& r) { return r.quota_sla_size() == 0; });
  EXPECT_EQ(gone.quota_sla_size(), 0) << agent_.Log();
  EXPECT_EQ(Ask("/a/b", false).result().error_code(), 8);
  EXPECT_EQ(Ask("/", true).quota_sla_size(), 1);
}

}  // namespace
}  // namespace sla_end_to_end_test
