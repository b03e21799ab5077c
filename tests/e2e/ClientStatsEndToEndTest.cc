// Client statistics end to end: the daemon polls the stand-in's metadata
// server for its clients' counters every 10 s; after a pass in which one
// client's counter grew by 30 and the other's not at all, MdsStats answers a
// total of 3 per second and lists only the client that grew, by its uuid and
// addresses; the storage servers' statistics stay empty, which answers
// success with no entries.
#include <gtest/gtest.h>
#include <grpcpp/create_channel_posix.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/AgentLimits.h"
#include "e2e/NamespaceSocket.h"
#include "e2e/RequestLogFile.h"
#include "proto/clientstats.grpc.pb.h"
#include "support/AgentProcess.h"
#include "support/WaitUntil.h"

namespace client_stats_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr uint16_t kApiPort = 8000;

std::string Cluster(uint64_t counter) {
  return "node mgr 1 mgr01 mgr\nnode mds 11 mds11 mds\nnode client 31 c31 - 10.0.0.1\n"
         "node client 32 c32 - 10.0.0.2\n"
         "client-stats mds 11 10.0.0.1 net uuid-c31 " +
         std::to_string(counter) + "\nclient-stats mds 11 10.0.0.2 net uuid-c32 5\n";
}

TEST(ClientStatsEndToEndTest, MdsStatsAnswersTheRatesOfTheLastPass) {
  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  AgentProcess agent;
  agent.Dir().Write("cluster.txt", Cluster(100));
  const std::string requests = agent.Dir().File("requests.log");
  agent.WithClusterSim({"--mgr", "0", "--mds", "0", "--mgr-udp", "7000", "--cluster", agent.Dir().File("cluster.txt"),
                        "--request-log", requests});
  agent.Start(agent.Args({"http_port=" + std::to_string(kApiPort)}));
  ASSERT_TRUE(agent.WaitForLog("Grpc server start...", kStartLimit)) << agent.Stderr() << agent.Log();
  auto wait_for = [&](size_t count) {
    return WaitUntil([&] { return LoggedRequests(requests, 1031) >= count; }, milliseconds(30000), milliseconds(200));
  };
  ASSERT_TRUE(wait_for(1)) << agent.Log();
  // The next pass sees the first client 30 further on.
  const std::string next = agent.Dir().Write("cluster.next", Cluster(130));
  ASSERT_EQ(std::rename(next.c_str(), agent.Dir().File("cluster.txt").c_str()), 0);
  ASSERT_TRUE(wait_for(2)) << agent.Log();

  int fd = ConnectInNamespace(agent.Pid(), kApiPort);
  ASSERT_GE(fd, 0);
  auto channel = grpc::CreateInsecureChannelFromFd("agent", fd);
  auto stub = PaskAgent::ClientStats::NewStub(channel);
  auto call = [&](bool oss, bool zero) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    PaskAgent::ClientStatsRequest request;
    request.set_return_zero_stats(zero);
    PaskAgent::ClientStatsResponse response;
    grpc::Status status =
        oss ? stub->OssStats(&context, request, &response) : stub->MdsStats(&context, request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  };
  // The pass publishes just after its request; bounded by the attempts.
  PaskAgent::ClientStatsResponse mds;
  (void)WaitUntil(
      [&] {
        mds = call(false, false);
        return mds.value_size() > 0 && mds.value(0).opcounters_size() > 0 && mds.value(0).opcounters(0) > 0;
      },
      milliseconds(10000), milliseconds(100));
  EXPECT_EQ(mds.result().error_code(), 0u);
  EXPECT_EQ(mds.result().result(), "Client mds stats successfully");
  ASSERT_EQ(mds.value_size(), 2) << agent.Log();
  EXPECT_EQ(mds.value(0).ip(), "total");
  EXPECT_EQ(mds.value(0).opcounters(0), 3u);
  EXPECT_EQ(mds.value(1).ip(), "");
  EXPECT_EQ(mds.value(1).client_uuid(), "uuid-c31");
  ASSERT_EQ(mds.value(1).client_ips_size(), 1);
  EXPECT_EQ(mds.value(1).client_ips(0), "10.0.0.1");
  EXPECT_EQ(mds.value(1).opcounters(0), 3u);
  EXPECT_EQ(mds.value(1).cidr(), "net");
  // With the zero clients the quiet one is listed too.
  EXPECT_EQ(call(false, true).value_size(), 3);
  // The storage servers' store exists and has no counters: success with no
  // entries, as an idle cluster answers.
  auto oss = call(true, false);
  EXPECT_EQ(oss.result().error_code(), 0u);
  EXPECT_EQ(oss.result().result(), "Client oss stats successfully");
  EXPECT_EQ(oss.value_size(), 0);

  channel.reset();
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0);
}

}  // namespace
}  // namespace client_stats_end_to_end_test
