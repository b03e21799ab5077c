// Server statistics end to end: the daemon polls each metadata and storage
// server for its own figures and request samples every query interval. The
// samples of a server, all of them or those of one client network, are what
// MdsOverview's request series show; a server
// whose answer names another node changes nothing; a storage server that
// never answers gets one poll at a time, while the API answers meanwhile.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "e2e/AgentApiTest.h"
#include "e2e/RequestLogFile.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "proto/acl.grpc.pb.h"
#include "proto/cidrpriority.grpc.pb.h"
#include "proto/mdsoverview.grpc.pb.h"
#include "support/WaitUntil.h"

namespace server_stats_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPassLimit(30000);

// mds 12 answers in the name of mds 11.
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 own
node mds 12 mds12 own
node oss 21 oss21 own
osd 101 21 0 0
mds-size 11 1000 400
server-stats 11 1,2,3 1000,400,50,20 sample=1000,2,5,7,4096 cidr-sample=10.9.0.0/16:1000,1,2,11,64
server-stats 12 1,2,3 1000,400,50,20 as=11 sample=1000,3,9,9,1
server-stats 21 1,2,0 8000,6000,0,0 sample=1000,1,1,1,1
)";

class ServerStatsEndToEndTest : public AgentApiTest {
 protected:
  bool Start(const std::vector<std::string>& sim_args) {
    return StartAgent(kCluster, "Nodes added. added_node_count=2, node_type=mds", sim_args,
                      {"query_interval=1", "log_level=5"});
  }
};

TEST_F(ServerStatsEndToEndTest, ServerSamplesAreShownAndAnAnswerNamingAnotherNodeIsRefused) {
  if (!Start({})) return;
  ASSERT_TRUE(agent_.WaitForLog("Refused statistics that name another node. node_name_with_type=", kPassLimit))
      << agent_.Log();
  auto overview = PaskAgent::MdsOverview::NewStub(channel_);
  PaskAgent::MdsOverviewResponse response;
  // The first pass may still be on its way for mds 11: ask until its sample
  // is in (bounded: one ask per pass wait).
  (void)WaitUntil(
      [&] {
        response.Clear();
        PaskAgent::MdsOverviewRequest request;
        grpc::Status status = overview->MdsOverview(Context().get(), request, &response);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return !status.ok() || response.value().work_requests_size() > 0;
      },
      kPassLimit, milliseconds(250));
  // Only mds 11's own sample, once per pass that ran before the answer (a
  // loaded machine may fit two passes between asks): the one mds 12 sent in
  // its name was refused.
  ASSERT_GE(response.value().work_requests_size(), 1) << response.DebugString() << agent_.Log();
  for (const auto& sample : response.value().work_requests()) {
    EXPECT_EQ(sample.time(), 1000u);
    EXPECT_EQ(sample.value(), 7u);
  }
  ASSERT_GE(response.value().queued_requests_size(), 1);
  for (const auto& sample : response.value().queued_requests()) EXPECT_EQ(sample.value(), 5u);

  // With a client network in the master's CIDR priority list, each pass also
  // asks every server for that network's samples.
  auto cidrs = PaskAgent::CidrPriority::NewStub(channel_);
  PaskAgent::SetCidrPriRequest set;
  set.set_value("10.9.0.0/16");
  PaskAgent::SetCidrPriResponse done;
  ASSERT_TRUE(cidrs->SetCidrPriority(Context().get(), set, &done).ok());
  ASSERT_EQ(done.result().error_code(), 0u);
  PaskAgent::MdsOverviewResponse by_cidr;
  (void)WaitUntil(
      [&] {
        by_cidr.Clear();
        PaskAgent::MdsOverviewRequest request;
        request.set_cidr("10.9.0.0/16");
        const bool answered = overview->MdsOverview(Context().get(), request, &by_cidr).ok();
        EXPECT_TRUE(answered);
        return !answered || by_cidr.value().work_requests_size() > 0;
      },
      kPassLimit, milliseconds(250));
  ASSERT_GE(by_cidr.value().work_requests_size(), 1) << by_cidr.DebugString() << agent_.Log();
  for (const auto& sample : by_cidr.value().work_requests()) EXPECT_EQ(sample.value(), 11u);
  ASSERT_GE(by_cidr.value().queued_requests_size(), 1);
  for (const auto& sample : by_cidr.value().queued_requests()) EXPECT_EQ(sample.value(), 2u);
}

TEST_F(ServerStatsEndToEndTest, AStorageServerThatNeverAnswersGetsOnePollAtATime) {
  std::string requests = agent_.Dir().File("requests.log");
  if (!Start({"--request-log", requests, "--fault", "6004:no-answer"})) return;
  // Four passes of the metadata servers, a second apart: each pass would
  // have polled the storage server again.
  ASSERT_TRUE(agent_.WaitForLogCount("RequestMetaDataWork process", 8, kPassLimit)) << agent_.Log();
  auto acl = PaskAgent::Acl::NewStub(channel_);
  PaskAgent::ListAclRequest request;
  PaskAgent::ListAclResponse response;
  grpc::Status status = acl->ListAcl(Context().get(), request, &response);
  EXPECT_TRUE(status.ok()) << status.error_message();
  // The listing's request, logged after every request that came before it,
  // shows that the log holds every poll of the passes.
  ASSERT_TRUE(WaitUntil([&] { return LoggedRequests(requests, ListClientAccessMapMsg::kType) > 0; }, kCallLimit,
                        milliseconds(100)))
      << agent_.Log();
  EXPECT_EQ(LoggedRequests(requests, 6004), 1u) << agent_.Log();
}

}  // namespace
}  // namespace server_stats_end_to_end_test
