#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api/ApiTestServer.h"
#include "api/GrpcServer.h"
#include "proto/acl.pb.h"
#include "proto/setloglevel.pb.h"
#include "proto/task.pb.h"
#include "support/WaitUntil.h"

namespace grpc_server_test {
namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::vector<int> AllLevels() {
  std::vector<int> levels;
  for (int i = 0; i < kLogTopicCount; i++) levels.push_back(Logger::logger_->GetLogLevel(static_cast<LogTopic>(i)));
  return levels;
}

TEST(GrpcServerTest, SetLogLevelCases) {
  struct Case {
    int level;
    uint32_t code;
    const char* result;
    int levels_after;  // every topic, the named and the unnamed
    bool success_logged;
  };
  const Case cases[] = {
      {5, 0, "Set agent log level successfully.", 5, true},
      {2, 0, "Set agent log level successfully.", 2, false},
      {0, 0, "Set agent log level successfully.", 0, false},
      {6, 20, "Failed to set for invalid log level.", 3, false},
      {-1, 20, "Failed to set for invalid log level.", 3, false},
  };
  for (const auto& c : cases) {
    ApiTestServer api;  // every topic starts at 3
    PaskAgent::SetLogLevelRequest request;
    request.set_log_level(static_cast<PaskAgent::SetLogLevelRequest_LogLevel>(c.level));
    auto reply = api.CallPath("/PaskAgent.SetLogLevel/SetLogLevel", request.SerializeAsString());
    ASSERT_TRUE(reply.status.ok()) << c.level << ": " << reply.status.error_message();
    auto response = reply.As<PaskAgent::SetLogLevelResponse>();
    EXPECT_EQ(response.result().error_code(), c.code) << c.level;
    EXPECT_EQ(response.result().result(), c.result) << c.level;
    EXPECT_EQ(AllLevels(), std::vector<int>(kLogTopicCount, c.levels_after)) << c.level;
    std::string log = api.Log();
    EXPECT_EQ(Occurrences(log, "Incoming rpc request set log level"), 1u) << c.level;
    EXPECT_EQ(Occurrences(log, "Set agent log level successfully level=5"), c.success_logged ? 1u : 0u) << c.level;
    EXPECT_EQ(Occurrences(log, "Invalid log level"), c.code ? 1u : 0u) << c.level;
  }
}

TEST(GrpcServerTest, UnservedMethodsAndUnknownPathsAreUnimplemented) {
  ApiTestServer api;
  for (const char* method : {"PaskAgent.Tiering/StatTiering", "PaskAgent.Tiering/ScanTiering"}) {
    auto reply = api.Call(method, "{}");
    EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << method;
    EXPECT_EQ(reply.status.error_message(), "") << method;
  }
  // The Task service is served: a refused listing still answers OK.
  auto listed = api.Call("PaskAgent.Task/ListTask", "{}");
  EXPECT_TRUE(listed.status.ok()) << listed.status.error_message();
  EXPECT_EQ(listed.As<PaskAgent::ListTaskResponse>().result().result(), "Task Failed, Invalid task load_id");
  for (const char* path : {"/PaskAgent.Acl/Nope", "/PaskAgent.Nope/ListAcl", "/Acl/ListAcl"}) {
    auto reply = api.CallPath(path, "");
    EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
  }
}

TEST(GrpcServerTest, StopAndRestartKeepServing) {
  ApiTestServer api;
  GrpcServer& server = api.Server();
  server.StartGrpc(true);  // already running: nothing happens
  EXPECT_EQ(Occurrences(api.Log(), "Grpc server start..."), 1u);

  server.StopGrpc(true);
  server.StopGrpc(true);  // nothing left to stop: no second warning
  EXPECT_EQ(server.State(), GrpcServer::kStateStopped);
  EXPECT_EQ(Occurrences(api.Log(), "Network failure. Grpc server is stopped..."), 1u);
  EXPECT_NE(api.Call("PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level":"INFO"})").status.error_code(),
            grpc::StatusCode::OK);

  server.StartGrpc(true);
  EXPECT_EQ(server.State(), GrpcServer::kStateStarted);
  EXPECT_EQ(Occurrences(api.Log(), "The network has been restored. Grpc server start..."), 1u);
  api.Connect();
  auto reply = api.Call("PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level":"INFO"})");
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  EXPECT_EQ(reply.As<PaskAgent::SetLogLevelResponse>().result().error_code(), 0u);
}

TEST(GrpcServerTest, ThreadServesUntilAskedToStop) {
  ApiTestServer api;
  api.Server().StopGrpc(false);
  GrpcServer threaded(GrpcServerSettings{"127.0.0.1", 0}, api);
  EXPECT_EQ(threaded.GetName(), "grpcserver");
  threaded.Start();
  (void)WaitUntil([&] { return threaded.State() == GrpcServer::kStateStarted; }, std::chrono::milliseconds(10000));
  ASSERT_EQ(threaded.State(), GrpcServer::kStateStarted);
  threaded.TerminateSelf();
  ASSERT_TRUE(threaded.TimedJoin(10000));
  EXPECT_EQ(threaded.State(), GrpcServer::kStateStopped);
  EXPECT_EQ(Occurrences(api.Log(), "Network failure"), 0u);
}

TEST(GrpcServerTest, ListensOnAllAddressesByDefault) {
  GrpcServerSettings settings;
  EXPECT_EQ(settings.bind_address + ":" + std::to_string(settings.port), "0.0.0.0:8000");
}

TEST(GrpcServerTest, ConcurrentCallsAreAnsweredByTheirOwnWorks) {
  ApiTestServer api;
  (void)api.peer.AddClientAccess("/a", "10.0.0.1", "", "rw");
  (void)api.peer.AddClientAccess("/data", "", "client-d", "ro");
  // Each list blocks in the master until both are inside: both works run at
  // the same time, on the two workers.
  api.peer.Locked([&] { return api.peer.list_gate = 2; });

  auto list = [&](const char* path) {
    return api.Call("PaskAgent.Acl/ListAcl", std::string(R"({"path":")") + path + "\"}");
  };
  auto first = std::async(std::launch::async, list, "/a");
  auto second = std::async(std::launch::async, list, "/data");
  const std::pair<ApiReply, const char*> replies[] = {{first.get(), "10.0.0.1      rw"},
                                                      {second.get(), "client-d      ro"}};
  for (const auto& [reply, line] : replies) {
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    auto response = reply.As<PaskAgent::ListAclResponse>();
    EXPECT_EQ(response.result().error_code(), 0u) << line;
    ASSERT_EQ(response.acl_info_list_size(), 1) << line;
    EXPECT_EQ(response.acl_info_list(0).response(), line);
  }
}

}  // namespace
}  // namespace grpc_server_test
