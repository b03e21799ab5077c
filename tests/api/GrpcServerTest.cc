/*
 * Runs the agent's gRPC server inside the test process and checks its start, stop, restart and
 * threaded life by what it answers and what it logs. ApiTestServer comes with a running server of
 * its own; tests that need another address or a thread build a second GrpcServer on the same api
 * object. Log lines are counted, so a doubled message fails as well as a missing one. Plain socket
 * connects show which address families a port accepts, apart from gRPC.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Holds one entry per topic in topic order, so comparing the whole vector catches a topic that was
// left unset.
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
  // Levels 5, 2 and 0 are taken for every topic; 6 and -1 are refused with code 20 and leave the
  // starting level 3 in place.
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
    // The request goes out as serialised bytes, so 6 and -1 can be sent as plain numbers.
    request.set_log_level(static_cast<PaskAgent::SetLogLevelRequest_LogLevel>(c.level));
    auto reply = api.CallPath("/PaskAgent.SetLogLevel/SetLogLevel", request.SerializeAsString());
    ASSERT_TRUE(reply.status.ok()) << c.level << ": " << reply.status.error_message();
    auto response = reply.As<PaskAgent::SetLogLevelResponse>();
    EXPECT_EQ(response.result().error_code(), c.code) << c.level;
    EXPECT_EQ(response.result().result(), c.result) << c.level;
    EXPECT_EQ(AllLevels(), std::vector<int>(kLogTopicCount, c.levels_after)) << c.level;
    std::string log = api.Log();
    EXPECT_EQ(Occurrences(log, "Incoming rpc request set log level"), 1u) << c.level;
    // The text searched for ends in level=5, so the first case is the one that can match.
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
  // CallPath sends a path as it stands: here an unknown method of a served service, an unknown
  // service, and a service name without its package.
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

  // Stopping with true writes the network warning; ThreadServesUntilAskedToStop stops with false
  // and expects none.
  server.StopGrpc(true);
  server.StopGrpc(true);  // nothing left to stop: no second warning
  EXPECT_EQ(server.State(), GrpcServer::kStateStopped);
  EXPECT_EQ(Occurrences(api.Log(), "Network failure. Grpc server is stopped..."), 1u);
  EXPECT_NE(api.Call("PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level":"INFO"})").status.error_code(),
            grpc::StatusCode::OK);

  server.StartGrpc(true);
  EXPECT_EQ(server.State(), GrpcServer::kStateStarted);
  EXPECT_EQ(Occurrences(api.Log(), "The network has been restored. Grpc server start..."), 1u);
  // The client connects again, since the server it was connected to has been stopped in between.
  api.Connect();
  auto reply = api.Call("PaskAgent.SetLogLevel/SetLogLevel", R"({"log_level":"INFO"})");
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  EXPECT_EQ(reply.As<PaskAgent::SetLogLevelResponse>().result().error_code(), 0u);
}

TEST(GrpcServerTest, ThreadServesUntilAskedToStop) {
  ApiTestServer api;
  // Stopped with false so that it leaves no network warning, which the last check counts over the
  // whole log.
  api.Server().StopGrpc(false);
  GrpcServer threaded(GrpcServerSettings{"127.0.0.1", 0}, api);
  EXPECT_EQ(threaded.GetName(), "grpcserver");
  threaded.Start();
  (void)WaitUntil([&] { return threaded.State() == GrpcServer::kStateStarted; }, std::chrono::milliseconds(10000));
  ASSERT_EQ(threaded.State(), GrpcServer::kStateStarted);
  // TerminateSelf asks and TimedJoin waits for the thread to end, so the state is read after its
  // shutdown.
  threaded.TerminateSelf();
  ASSERT_TRUE(threaded.TimedJoin(10000));
  EXPECT_EQ(threaded.State(), GrpcServer::kStateStopped);
  EXPECT_EQ(Occurrences(api.Log(), "Network failure"), 0u);
}

TEST(GrpcServerTest, ListensOnAllAddressesByDefault) {
  GrpcServerSettings settings;
  // Reads the defaults without binding, so a busy port 8000 does not matter.
  EXPECT_EQ(settings.bind_address + ":" + std::to_string(settings.port), "0.0.0.0:8000");
}

// 0 when a TCP connection to `address`:`port` was accepted, else the errno
// of the refused connect.
template <typename Addr>
int ConnectResult(int family, Addr addr) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // errno is read before close, which may overwrite it.
  const int result = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  close(fd);
  return result;
}

int ConnectV4(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ConnectResult(AF_INET, addr);
}

int ConnectV6(uint16_t port) {
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port);
  addr.sin6_addr = in6addr_loopback;
  return ConnectResult(AF_INET6, addr);
}

// Whether this host can listen on [::1] at all.
bool HostHasIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // The port stays 0, so the kernel picks a free one and a busy port cannot be mistaken for
  // missing IPv6.
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// The IPv4 wildcard is IPv4 only: gRPC's own wildcard socket would be
// dual-stack and answer on [::1] too.
TEST(GrpcServerTest, TheWildcardListensOnIpv4Only) {
  ApiTestServer api;
  // A second server beside the one in api; port 0 lets the system choose, and BoundPort tells
  // which port it got.
  GrpcServer wildcard(GrpcServerSettings{"0.0.0.0", 0}, api);
  wildcard.StartGrpc(false);
  ASSERT_EQ(wildcard.State(), GrpcServer::kStateStarted);
  const auto port = static_cast<uint16_t>(wildcard.BoundPort());
  ASSERT_NE(port, 0);
  EXPECT_EQ(ConnectV4(port), 0);
  // Without an IPv6 loopback the connect could fail with an errno other than ECONNREFUSED.
  if (HostHasIpv6Loopback()) {
    EXPECT_EQ(ConnectV6(port), ECONNREFUSED);
  }

  // It serves what it accepts.
  PaskAgent::SetLogLevelRequest request;
  request.set_log_level(PaskAgent::SetLogLevelRequest::INFO);
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  std::string answer;
  grpc::Status status = agentcli::CallUnary(channel, "/PaskAgent.SetLogLevel/SetLogLevel",
                                            request.SerializeAsString(), std::chrono::milliseconds(10000), &answer);
  ASSERT_TRUE(status.ok()) << status.error_message();
  channel.reset();

  // After a stop nothing listens there any more.
  wildcard.StopGrpc(false);
  EXPECT_EQ(ConnectV4(port), ECONNREFUSED);
}

TEST(GrpcServerTest, ABusyPortOrABadAddressLeavesNoServer) {
  ApiTestServer api;
  // The first address is taken by the server in api. The second is IPv6, which is not accepted;
  // with port 0 it is reported as ::1:0.
  const std::pair<GrpcServerSettings, const char*> cases[] = {
      {GrpcServerSettings{"127.0.0.1", api.Server().BoundPort()}, "err=Address already in use"},
      {GrpcServerSettings{"::1", 0}, "err=not an IPv4 address and port: ::1:0"},
  };
  for (const auto& [settings, reason] : cases) {
    GrpcServer server(settings, api);
    server.StartGrpc(false);
    EXPECT_EQ(server.State(), GrpcServer::kStateStopped) << reason;
    EXPECT_EQ(server.BoundPort(), 0) << reason;
    // The log keeps the lines of both cases; address and reason together tell them apart, so each
    // is counted once.
    EXPECT_EQ(Occurrences(api.Log(), "Failed to start grpc server. addr=" + server.ListenAddress() + " " + reason), 1u)
        << api.Log();
  }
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
  // launch::async is required: a deferred call would run inside get(), and the first would wait at
  // the gate for a second that had not begun.
  auto first = std::async(std::launch::async, list, "/a");
  auto second = std::async(std::launch::async, list, "/data");
  const std::pair<ApiReply, const char*> replies[] = {{first.get(), "10.0.0.1      rw"},
                                                      {second.get(), "client-d      ro"}};
  for (const auto& [reply, line] : replies) {
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    auto response = reply.As<PaskAgent::ListAclResponse>();
    EXPECT_EQ(response.result().error_code(), 0u) << line;
    ASSERT_EQ(response.acl_info_list_size(), 1) << line;
    // Each answer must hold the line of its own path; replies mixed up between the two works would
    // fail here.
    EXPECT_EQ(response.acl_info_list(0).response(), line);
  }
}

}  // namespace
}  // namespace grpc_server_test
