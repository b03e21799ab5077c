// The management API of the real daemon against the stand-in cluster, both
// in their own namespaces, called over gRPC from this process: the access
// rules the stand-in holds listed as text, changed by adds and deletes, the
// exact codes and texts of bad inputs, the log-level service, the methods
// and paths nobody implements, concurrent calls, and the stop by SIGTERM
// while the API runs.
//
// The agent runs as root of its user namespace, so the access-rule works'
// privilege check passes as on a real host. There is no client mount: a
// rule's directory is looked up in the stand-in's namespace, which its
// metadata server serves from the cluster description.
#include <gtest/gtest.h>

#include <grpcpp/create_channel_posix.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent-cli/ApiCall.h"
#include "e2e/AgentLimits.h"
#include "e2e/NamespaceSocket.h"
#include "e2e/RequestLogFile.h"
#include "net/messages/nodes/HeartbeatMsg.h"
#include "net/msg/MsgFrame.h"
#include "proto/acl.grpc.pb.h"
#include "proto/setloglevel.grpc.pb.h"
#include "proto/tiering.grpc.pb.h"
#include "support/AgentProcess.h"
#include "support/WaitUntil.h"

namespace api_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr uint16_t kApiPort = 8000;
// The agent's UDP port (conn_agent_port_udp) and the stand-in master's
// identity (its defaults).
constexpr uint16_t kAgentUdpPort = 7003;
constexpr uint32_t kMasterId = 1;
const char kMasterName[] = "mgr01";

// Rules seeded at the stand-in: a range rule and a client-id rule on /data,
// one address rule on /other.
const std::vector<std::string> kSimArgs = {
    "--mgr", "0", "--mgr-udp", "7000", "--acl", "ip:ro:/data:10.0.1.[5-9]", "--acl", "id:rw:/data:client-a",
    "--acl", "ip:rw:/other:10.2.3.4"};

const std::string kSixSpaces = "      ";

// One metadata server holding /data (with a file) and /other.
const char kCluster[] = R"(node mgr 1 mgr01 mgr
node mds 11 mds11 mds
entry dir /data 11
entry file /data/file 11
entry dir /other 11
)";

class ApiEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
    std::vector<std::string> sim_args = kSimArgs;
    for (const char* arg : {"--mds", "0", "--cluster"}) sim_args.emplace_back(arg);
    sim_args.push_back(agent_.Dir().Write("cluster.txt", kCluster));
    agent_.WithClusterSim(sim_args);
    agent_.Start(agent_.Args({"http_port=" + std::to_string(kApiPort)}));
    ASSERT_TRUE(agent_.WaitForLog("Grpc server start...", kStartLimit)) << agent_.Stderr() << agent_.Log();
    // The node-list refresh follows the master's discovery at once.
    ASSERT_TRUE(agent_.WaitForLog("Nodes added. added_node_count=1, node_type=mds", kStartLimit)) << agent_.Log();
    channel_ = Connect();
    ASSERT_NE(channel_, nullptr) << agent_.Log();
  }

  void TearDown() override {
    if (agent_.Pid() <= 0 || agent_.ExitCode() >= 0) return;
    // Closed first, so that the stop need not wait out the shutdown deadline.
    channel_.reset();
    agent_.Signal(SIGTERM);
    EXPECT_TRUE(agent_.Wait(kExitLimit));
  }

  // A channel over one connection made inside the agent's namespace.
  std::shared_ptr<grpc::Channel> Connect() {
    int fd = ConnectInNamespace(agent_.Pid(), kApiPort);
    if (fd < 0) return nullptr;
    return grpc::CreateInsecureChannelFromFd("agent", fd);
  }

  static std::unique_ptr<grpc::ClientContext> Context() {
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + kCallLimit);
    return context;
  }

  PaskAgent::ListAclResponse List(const std::string& path) {
    PaskAgent::ListAclRequest request;
    request.set_path(path);
    PaskAgent::ListAclResponse response;
    auto stub = PaskAgent::Acl::NewStub(channel_);
    grpc::Status status = stub->ListAcl(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response;
  }

  // "path: rule text" of every listed entry, in order.
  std::vector<std::string> Listed(const std::string& path) {
    std::vector<std::string> lines;
    PaskAgent::ListAclResponse response = List(path);
    for (const auto& info : response.acl_info_list()) lines.push_back(info.path() + ": " + info.response());
    return lines;
  }

  PaskAgent::ResMes Add(const std::string& path, const std::string& ip, const std::string& id, int mode) {
    PaskAgent::AddAclRequest request;
    request.set_path(path);
    request.set_ip(ip);
    request.set_id(id);
    request.set_mode(static_cast<PaskAgent::AddAclRequest::ModeType>(mode));
    PaskAgent::AddAclResponse response;
    grpc::Status status = PaskAgent::Acl::NewStub(channel_)->AddAcl(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response.result();
  }

  PaskAgent::ResMes Delete(const std::string& path, const std::string& ip, const std::string& id) {
    PaskAgent::DeleteAclRequest request;
    request.set_path(path);
    request.set_ip(ip);
    request.set_id(id);
    PaskAgent::DeleteAclResponse response;
    grpc::Status status = PaskAgent::Acl::NewStub(channel_)->DeleteAcl(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response.result();
  }

  PaskAgent::ResMes SetLevel(int level) {
    PaskAgent::SetLogLevelRequest request;
    request.set_log_level(static_cast<PaskAgent::SetLogLevelRequest::LogLevel>(level));
    PaskAgent::SetLogLevelResponse response;
    grpc::Status status =
        PaskAgent::SetLogLevel::NewStub(channel_)->SetLogLevel(Context().get(), request, &response);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return response.result();
  }

  // Sends `datagram` `times` times to the agent's UDP port from a socket on
  // an ephemeral port of the namespace's loopback; that port, or 0.
  uint16_t SendDatagrams(const std::vector<char>& datagram, int times) {
    int fd = UdpSocketInNamespace(agent_.Pid());
    if (fd < 0) return 0;
    for (int i = 0; i < times; i++) (void)SendToLoopback(fd, kAgentUdpPort, datagram);
    sockaddr_in own{};
    socklen_t len = sizeof own;
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len);
    close(fd);
    return ntohs(own.sin_port);
  }

  // How often `text` occurs in the agent's log.
  size_t LogCount(const std::string& text) const {
    std::string log = agent_.Log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
    return count;
  }

  AgentProcess agent_;
  std::shared_ptr<grpc::Channel> channel_;
};

// Stops the stand-in (SIGSTOP) for the test's scope: its sockets stay open,
// but nothing on them is answered, as with a hung server.
class StoppedStandIn {
 public:
  // A stop is delivered to each thread on its own CPU: a thread in the
  // middle of an answer may still send it after kill() returned. Waits
  // (bounded) until every thread shows itself stopped.
  explicit StoppedStandIn(pid_t pid) : pid_(pid) {
    kill(pid_, SIGSTOP);
    (void)WaitUntil([this] { return AllStopped(); }, milliseconds(10000), milliseconds(5));
  }
  ~StoppedStandIn() { Continue(); }
  void Continue() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  bool AllStopped() const {
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::string stat = ReadWholeFile(task.path().string() + "/stat");
      size_t paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 2 >= stat.size()) continue;  // the thread has ended
      if (stat[paren + 2] != 'T' && stat[paren + 2] != 't') return false;
    }
    return !error;
  }

  pid_t pid_;
};

// The listing answers over IPv4 (the fixture's channel). The API has no
// authentication: it answers on the IPv4 addresses it listens on and
// nowhere else, though the namespace reaches its IPv6 loopback (the S3 event
// receiver listens on both families there).
TEST_F(ApiEndToEndTest, ListAclShowsTheStandInsRulesAsTextOnIpv4Only) {
  ASSERT_TRUE(agent_.WaitForLog("webserver listen port:8001 ok.", kStartLimit)) << agent_.Log();
  int receiver = ConnectInNamespaceV6(agent_.Pid(), 8001);
  ASSERT_GE(receiver, 0) << "no IPv6 loopback in the namespace";
  close(receiver);
  int api = ConnectInNamespaceV6(agent_.Pid(), kApiPort);
  EXPECT_LT(api, 0);
  if (api >= 0) close(api);

  PaskAgent::ListAclResponse data = List("/data");
  EXPECT_EQ(data.result().error_code(), 0u);
  EXPECT_EQ(data.result().result(), "List acl successfully. path=/data");
  // Rule type order: the range rule (1) before the client id (3).
  EXPECT_EQ(Listed("/data"), (std::vector<std::string>{"/data: 10.0.1.[5-9]" + kSixSpaces + "ro",
                                                      "/data: client-a" + kSixSpaces + "rw"}));

  PaskAgent::ListAclResponse none = List("/none");
  EXPECT_EQ(none.result().error_code(), 12u);
  EXPECT_EQ(none.result().result(), "Path=/none is not exist");
  EXPECT_EQ(none.acl_info_list_size(), 0);
}

TEST_F(ApiEndToEndTest, AddAndDeleteChangeTheStandInsRules) {
  PaskAgent::ResMes added = Add("//data/", "10.0.0.0/8", "", 1);
  EXPECT_EQ(added.error_code(), 0u);
  EXPECT_EQ(added.result(), "Add acl successfully. path=/data, ip=10.0.0.0/8, id=");
  EXPECT_EQ(Add("/other", "", "client-b", 1).error_code(), 0u);
  EXPECT_EQ(Listed("/data"), (std::vector<std::string>{"/data: 10.0.1.[5-9]" + kSixSpaces + "ro",
                                                      "/data: 10.0.0.0/8" + kSixSpaces + "ro",
                                                      "/data: client-a" + kSixSpaces + "rw"}));
  EXPECT_EQ(Listed("/other"), (std::vector<std::string>{"/other: 10.2.3.4" + kSixSpaces + "rw",
                                                       "/other: client-b" + kSixSpaces + "ro"}));

  PaskAgent::ResMes deleted = Delete("/data//", "", "client-a");
  EXPECT_EQ(deleted.error_code(), 0u);
  EXPECT_EQ(deleted.result(), "Delete acl successfully. path=/data, ip=, id=client-a");
  EXPECT_EQ(Listed("/data"), (std::vector<std::string>{"/data: 10.0.1.[5-9]" + kSixSpaces + "ro",
                                                      "/data: 10.0.0.0/8" + kSixSpaces + "ro"}));

  PaskAgent::ResMes again = Delete("/data", "", "client-a");
  EXPECT_EQ(again.error_code(), 28u);
  EXPECT_EQ(again.result(), "Failed to delete acl without record");
}

TEST_F(ApiEndToEndTest, BadInputsGetTheirCodesAndTexts) {
  struct Case {
    const char* what;
    bool add;
    std::string path, ip, id;
    std::string result;
    int mode = 0;
  };
  const std::string kChoose = "Choose one between acl_id and acl_ip";
  const Case cases[] = {
      {"add with both", true, "/data", "10.0.0.1", "c1", kChoose},
      {"add with neither", true, "/data", "", "", kChoose},
      {"delete with both", false, "/data", "10.0.0.1", "c1", kChoose},
      {"delete with neither", false, "/data", "", "", kChoose},
      {"octet out of range", true, "/data", "10.0.0.256", "", "IP is invalid. ip=10.0.0.256"},
      {"IPv4 prefix above 32", false, "/data", "10.0.0.0/33", "", "IP is invalid. ip=10.0.0.0/33"},
      {"IPv6 prefix above 128", true, "/data", "::/129", "", "IP is invalid. ip=::/129"},
      {"IPv6 prefix not all digits", true, "/data", "2001:db8::/32x", "", "IP is invalid. ip=2001:db8::/32x"},
      {"IPv6 prefix negative", false, "/data", "::/-8", "", "IP is invalid. ip=::/-8"},
      {"bad client id", true, "/data", "", "a_b", "ID is invalid. id=a_b"},
      {"empty path", true, "", "10.0.0.1", "", "Path is invalid. path="},
      {"relative path", true, "a/b", "10.0.0.1", "", "Path is invalid. path=a/b"},
      {"path names a file", true, "/data/file", "10.0.0.1", "", "Path is invalid. path=/data/file"},
      {"path missing", true, "/nowhere", "10.0.0.1", "", "Path is invalid. path=/nowhere"},
      // Paths that step out of the client mount, whatever lies there.
      {"parent steps to the host", true, "/../../../../tmp", "10.0.0.1", "", "Path is invalid. path=/../../../../tmp"},
      {"parent of a directory", true, "/data/..", "10.0.0.1", "", "Path is invalid. path=/data/.."},
      {"parent of the root", true, "/..", "", "c1", "Path is invalid. path=/.."},
      {"a host file", true, "/../../../../etc/passwd", "", "c1", "Path is invalid. path=/../../../../etc/passwd"},
      // The checks read texts up to a NUL byte; the master would get them whole.
      {"NUL in the address", true, "/data", std::string("::1\0junk", 8), "", "Text holds a NUL byte. field=ip"},
      {"NUL in the path", true, std::string("/data\0", 6), "", "c1", "Text holds a NUL byte. field=path"},
      {"NUL in a delete", false, "/data", "", std::string("client-a\0x", 10), "Text holds a NUL byte. field=id"},
      {"negative mode", true, "/data", "", "c1", "Mode is invalid. mode=-1", -1},
      {"mode 2", true, "/data", "", "c1", "Mode is invalid. mode=2", 2},
      {"mode 7", true, "/data", "10.0.0.1", "", "Mode is invalid. mode=7", 7},
      {"largest mode", true, "/data", "", "c1", "Mode is invalid. mode=2147483647", 2147483647},
  };
  for (const Case& c : cases) {
    PaskAgent::ResMes res = c.add ? Add(c.path, c.ip, c.id, c.mode) : Delete(c.path, c.ip, c.id);
    EXPECT_EQ(res.error_code(), 20u) << c.what;
    EXPECT_EQ(res.result(), c.result) << c.what;
  }
  EXPECT_TRUE(agent_.WaitForLog("Mode is invalid, please check it! mode=7", kCallLimit));
  // Nothing reached the rules, and nothing was said about the host's files.
  EXPECT_EQ(Listed("/data").size(), 2u);
  EXPECT_EQ(List("/..").result().error_code(), 12u);
  EXPECT_EQ(List("/../../../../tmp").result().error_code(), 12u);
  EXPECT_EQ(agent_.Log().find("The path isn't a dir. path=/../"), std::string::npos);
}

// Through the command-line client's calls, as an operator would: the
// directory check walks the stand-in's namespace.
TEST_F(ApiEndToEndTest, AddAclChecksThePathInTheStandInsNamespace) {
  auto add = [this](const std::string& json) {
    auto method = agentcli::FindApiMethod("PaskAgent.Acl/AddAcl");
    EXPECT_TRUE(method.Ok());
    auto request = agentcli::RequestFromJson(**method, json);
    EXPECT_TRUE(request.Ok()) << json;
    std::string bytes;
    grpc::Status status = agentcli::CallUnary(channel_, agentcli::ApiMethodPath(**method), *request, kCallLimit, &bytes);
    EXPECT_TRUE(status.ok()) << status.error_message();
    PaskAgent::AddAclResponse response;
    EXPECT_TRUE(response.ParseFromString(bytes));
    return response.result();
  };
  PaskAgent::ResMes file = add(R"({"path": "/data/file", "ip": "10.0.0.9"})");
  EXPECT_EQ(file.error_code(), 20u);
  EXPECT_EQ(file.result(), "Path is invalid. path=/data/file");
  EXPECT_TRUE(agent_.WaitForLog("The path isn't a dir. path=/data/file", kCallLimit));
  PaskAgent::ResMes missing = add(R"({"path": "/data/none", "ip": "10.0.0.9"})");
  EXPECT_EQ(missing.error_code(), 20u);
  EXPECT_TRUE(agent_.WaitForLog("Failed to get the entry and owner info from the path. path=/data/none", kCallLimit));

  PaskAgent::ResMes dir = add(R"({"path": "/other", "ip": "10.0.0.9"})");
  EXPECT_EQ(dir.error_code(), 0u);
  EXPECT_EQ(dir.result(), "Add acl successfully. path=/other, ip=10.0.0.9, id=");
  std::vector<std::string> listed = Listed("/other");
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "/other: 10.0.0.9" + kSixSpaces + "rw"), listed.end());
}

TEST_F(ApiEndToEndTest, SetLogLevelCases) {
  PaskAgent::ResMes trace = SetLevel(5);
  EXPECT_EQ(trace.error_code(), 0u);
  EXPECT_EQ(trace.result(), "Set agent log level successfully.");
  EXPECT_TRUE(agent_.WaitForLog("Set agent log level successfully level=5", kStartLimit));

  for (int bad : {6, -1}) {
    PaskAgent::ResMes res = SetLevel(bad);
    EXPECT_EQ(res.error_code(), 20u) << bad;
    EXPECT_EQ(res.result(), "Failed to set for invalid log level.") << bad;
  }
  EXPECT_TRUE(agent_.WaitForLog("Invalid log level", kStartLimit));

  PaskAgent::ResMes warn = SetLevel(2);
  EXPECT_EQ(warn.error_code(), 0u);
  EXPECT_EQ(warn.result(), "Set agent log level successfully.");
  EXPECT_EQ(agent_.Log().find("Set agent log level successfully level=2"), std::string::npos);
}

TEST_F(ApiEndToEndTest, UnimplementedMethodsAndUnknownPaths) {
  auto tiering = PaskAgent::Tiering::NewStub(channel_);
  PaskAgent::StatTieringRequest stat_request;
  stat_request.set_tiering_id(3);
  PaskAgent::StatTieringResponse stat_response;
  grpc::Status stat = tiering->StatTiering(Context().get(), stat_request, &stat_response);
  EXPECT_EQ(stat.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(stat.error_message(), "");

  PaskAgent::ScanTieringRequest scan_request;
  PaskAgent::ScanTieringResponse scan_response;
  grpc::Status scan = tiering->ScanTiering(Context().get(), scan_request, &scan_response);
  EXPECT_EQ(scan.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(scan.error_message(), "");

  std::string answer;
  for (const char* path : {"/PaskAgent.Acl/NoSuchMethod", "/PaskAgent.NoSuchService/ListAcl", "/elsewhere"}) {
    grpc::Status status = agentcli::CallUnary(channel_, path, "", kCallLimit, &answer);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
  }
}

TEST_F(ApiEndToEndTest, ConcurrentCallsEachGetTheirOwnWorksAnswer) {
  // Two callers on connections of their own, listing different paths at the
  // same time: every answer holds the rules of its own request.
  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  auto caller = [&](const std::string& path, const std::string& first_rule) {
    auto channel = Connect();
    if (!channel) {
      failed++;
      return;
    }
    auto stub = PaskAgent::Acl::NewStub(channel);
    for (int i = 0; i < kRounds; i++) {
      PaskAgent::ListAclRequest request;
      request.set_path(path);
      PaskAgent::ListAclResponse response;
      if (!stub->ListAcl(Context().get(), request, &response).ok()) {
        failed++;
        continue;
      }
      if (response.result().result() != "List acl successfully. path=" + path ||
          response.acl_info_list_size() == 0 || response.acl_info_list(0).path() != path ||
          response.acl_info_list(0).response() != first_rule) {
        wrong++;
      }
    }
  };
  std::thread a(caller, "/data", "10.0.1.[5-9]" + kSixSpaces + "ro");
  std::thread b(caller, "/other", "10.2.3.4" + kSixSpaces + "rw");
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ApiEndToEndTest, WithTheMasterGoneARequestFailsAfterABoundedWait) {
  ASSERT_GT(agent_.SimPid(), 0);
  kill(agent_.SimPid(), SIGTERM);
  ASSERT_TRUE(agent_.WaitForSimExit(kExitLimit));

  // Either the exchange fails, or the master was already dropped and the
  // search for a new one gives up after its bounded wait.
  PaskAgent::ListAclResponse response = List("/data");
  EXPECT_EQ(response.result().error_code(), 3u);
  EXPECT_TRUE(response.result().result() == "Failed to list acl. path=/data" ||
              response.result().result() == "Failed to reference master mgr")
      << response.result().result();
}

TEST_F(ApiEndToEndTest, SigtermStopsTheDaemonWithTheApiRunning) {
  // The client's connection stays open over the stop: the library's shutdown
  // waits for it, and the shutdown deadline bounds that wait.
  EXPECT_EQ(List("/data").result().error_code(), 0u);
  agent_.Signal(SIGTERM);
  ASSERT_TRUE(agent_.Wait(kExitLimit));
  EXPECT_EQ(agent_.ExitCode(), 0) << agent_.Stderr();
  EXPECT_EQ(agent_.Stderr(), "");
  std::string log = agent_.Log();
  size_t term = log.find("Received a SIGTERM. Shutting down...");
  ASSERT_NE(term, std::string::npos) << log;
  EXPECT_NE(log.find("All modules stopped. Exiting now!", term), std::string::npos) << log;
  // The API server's join is silent: it ends right after the stop.
  EXPECT_EQ(log.find("module=grpcserver"), std::string::npos) << log;
}

TEST_F(ApiEndToEndTest, AHungMasterLeavesTheApiUpForCallersWithDeadlines) {
  ASSERT_EQ(List("/data").result().error_code(), 0u);
  ASSERT_GT(agent_.SimPid(), 0);
  StoppedStandIn stopped(agent_.SimPid());

  // More calls than the API server has request threads, each giving up after
  // 1 s, all waiting for a master that never answers.
  constexpr int kCallers = 32;
  constexpr int kRounds = 6;
  std::atomic<int> unexpected{0};
  std::mutex seen_lock;
  std::string seen;
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; t++) {
    callers.emplace_back([&] {
      auto stub = PaskAgent::Acl::NewStub(channel_);
      for (int i = 0; i < kRounds; i++) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + milliseconds(1000));
        PaskAgent::ListAclRequest request;
        request.set_path("/data");
        PaskAgent::ListAclResponse response;
        grpc::Status status = stub->ListAcl(&context, request, &response);
        auto code = status.error_code();
        if (code != grpc::StatusCode::DEADLINE_EXCEEDED && code != grpc::StatusCode::RESOURCE_EXHAUSTED) {
          unexpected++;
          std::lock_guard<std::mutex> lock(seen_lock);
          seen += std::to_string(code) + " " + status.error_message() + " (" +
                  std::to_string(response.result().error_code()) + " " + response.result().result() + "); ";
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(unexpected.load(), 0) << seen;

  // The log level can still be changed, and the library still answers a
  // method nobody serves, each within a call's limit.
  grpc::ClientContext level_context;
  level_context.set_deadline(std::chrono::system_clock::now() + kCallLimit);
  PaskAgent::SetLogLevelRequest level;
  level.set_log_level(PaskAgent::SetLogLevelRequest::INFO);
  PaskAgent::SetLogLevelResponse level_response;
  grpc::Status set = PaskAgent::SetLogLevel::NewStub(channel_)->SetLogLevel(&level_context, level, &level_response);
  EXPECT_TRUE(set.ok()) << set.error_code() << " " << set.error_message();
  EXPECT_EQ(level_response.result().error_code(), 0u);
  std::string answer;
  grpc::Status unknown = agentcli::CallUnary(channel_, "/PaskAgent.Acl/NoSuchMethod", "", kCallLimit, &answer);
  EXPECT_EQ(unknown.error_code(), grpc::StatusCode::UNIMPLEMENTED) << unknown.error_message();

  // Once the master answers again, so does the API, as soon as the works
  // the callers left behind are drained.
  stopped.Continue();
  grpc::Status status;
  PaskAgent::ListAclResponse again;
  (void)WaitUntil(
      [&] {
        PaskAgent::ListAclRequest request;
        request.set_path("/data");
        again.Clear();
        status = PaskAgent::Acl::NewStub(channel_)->ListAcl(Context().get(), request, &again);
        return status.error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED;
      },
      kCallLimit, milliseconds(20));
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(again.result().error_code(), 0u) << again.result().result();
}

TEST_F(ApiEndToEndTest, SigtermWithAHungMasterAndCallsInFlightExitsInTime) {
  ASSERT_EQ(List("/data").result().error_code(), 0u);
  StoppedStandIn stopped(agent_.SimPid());
  constexpr int kCallers = 8;
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; t++) {
    callers.emplace_back([&, t] {
      PaskAgent::AddAclRequest request;
      request.set_path("/data");
      request.set_id("c" + std::to_string(t));
      PaskAgent::AddAclResponse response;
      // Whatever the answer, the call ends: the stop ends it.
      (void)PaskAgent::Acl::NewStub(channel_)->AddAcl(Context().get(), request, &response);
    });
  }
  // Every API worker (nr_workers=3 and the direct one) waits for the stopped
  // master; the other works wait in the queue.
  constexpr size_t kApiWorkers = 4;
  (void)WaitUntil([&] { return LogCount("Incoming rpc request add acl") >= kApiWorkers; }, milliseconds(10000));
  EXPECT_EQ(LogCount("Incoming rpc request add acl"), kApiWorkers);

  agent_.Signal(SIGTERM);
  bool ended = agent_.Wait(milliseconds(10000));
  for (auto& t : callers) t.join();
  ASSERT_TRUE(ended) << agent_.Log();
  EXPECT_EQ(agent_.ExitCode(), 0) << agent_.Stderr();
  EXPECT_NE(agent_.Log().find("All modules stopped. Exiting now!"), std::string::npos) << agent_.Log();
}

TEST_F(ApiEndToEndTest, AHeartbeatFromTheMastersAddressButAnotherPortChangesNothing) {
  ASSERT_EQ(List("/data").result().error_code(), 0u);
  // A program beside the master claims to be it, master of the cluster at a
  // port where nothing listens.
  HeartbeatMsg forged;
  forged.feature_flags = HeartbeatMsg::kIpv6Nics | HeartbeatMsg::kWithVersion;
  forged.node_type = 4;
  forged.node_id = kMasterId;
  forged.node_name = kMasterName;
  forged.version_text = "7.3.0.1.20261215.sim";
  forged.version_word = 0x04070300;
  forged.is_master = true;
  forged.udp_port = 7000;
  forged.tcp_port = 1;
  NicAddress nic;
  nic.ip = IpAddr::V4(127, 0, 0, 1);
  nic.SetName("lo");
  forged.nic_list.push_back(nic);
  uint16_t from = SendDatagrams(MsgLib::CreateMsgBuf(forged), 3);
  ASSERT_NE(from, 0);
  EXPECT_TRUE(agent_.WaitForLog("Refused heartbeat from an untrusted address. from=127.0.0.1, port=" +
                                    std::to_string(from),
                                kStartLimit))
      << agent_.Log();
  // The agent still talks to the real master, which did not move.
  PaskAgent::ListAclResponse after = List("/data");
  EXPECT_EQ(after.result().error_code(), 0u) << after.result().result();
  EXPECT_EQ(agent_.Log().find("Master mgr changed"), std::string::npos) << agent_.Log();
}

TEST_F(ApiEndToEndTest, HeartbeatsOfSendersTheAgentDoesNotTakeAreNotAcknowledged) {
  // A datagram that names 127.0.0.5 as its sender, of a node type the agent
  // takes from nobody, asks for the acknowledgement of a 60 000-byte id: an
  // answer would reflect 60 KB to whatever address the sender forged.
  int fd = UdpSocketInNamespace(agent_.Pid(), "127.0.0.5");
  ASSERT_GE(fd, 0);
  struct Forged {
    uint16_t node_type;
    size_t id_len;
  } forged[] = {
      {5, 60000}, {3, 60000}, {3, 20},
      // Last: its line shows that the agent is done with the others.
      {5, 20},
  };
  for (const Forged& f : forged) {
    HeartbeatMsg hb;
    hb.node_type = f.node_type;
    hb.node_id = 77;
    hb.node_name = "forged";
    hb.udp_port = 7003;
    hb.tcp_port = 1;
    const std::string id(f.id_len, 'i');
    hb.ack_id = id;
    std::vector<char> datagram = MsgLib::CreateMsgBuf(hb);
    ASSERT_TRUE(SendToLoopback(fd, kAgentUdpPort, datagram));
  }
  // Only the agent-type heartbeats log a line, one after another.
  EXPECT_TRUE(agent_.WaitForLogCount("Invalid node type. node_type=agent, peer=127.0.0.5", 2, kStartLimit))
      << agent_.Log();
  char answer[65536];
  EXPECT_EQ(recv(fd, answer, sizeof answer, MSG_DONTWAIT), -1) << "an answer came back";
  close(fd);
  // The real servers are still taken: the agent answers through them.
  EXPECT_EQ(List("/data").result().error_code(), 0u);
}

TEST_F(ApiEndToEndTest, FloodsOfBadInputLeaveTheLogSmall) {
  // Garbage datagrams: a few lines per second and reason, then the count of
  // those left out once the flood is over.
  constexpr int kDatagrams = 20000;
  std::vector<char> garbage(64, static_cast<char>(0xAB));
  ASSERT_NE(SendDatagrams(garbage, kDatagrams), 0);
  EXPECT_TRUE(agent_.WaitForLog("similar lines left out within 1000 ms. reason=Received invalid msg", kStartLimit))
      << agent_.Log().size();
  EXPECT_LT(LogCount("Received invalid msg. peer="), 100u);
  EXPECT_LT(LogCount("Received an invalid msg="), 100u);

  // A huge address (a huge path is refused before any work logs it): each
  // log line shows at most 4 KiB of it and the count of the bytes left out.
  const size_t before = agent_.Log().size();
  const std::string huge = "10.0.0." + std::string(4 * 1024 * 1024 - 4096, '1');
  PaskAgent::ResMes res = Add("/data", huge, "", 0);
  EXPECT_EQ(res.error_code(), 20u);
  const std::string log = agent_.Log();
  EXPECT_LT(log.size() - before, 64u * 1024) << "the log grew by " << log.size() - before;
  EXPECT_NE(log.find("bytes left out]", before), std::string::npos);
}

// A burst of calls at a healthy cluster that answers each access-rule
// listing a little late: eight times more calls than the API request queue
// has workers wait their turn and are all answered. The bound of waiting
// calls is sized from the API server's request threads, not from the
// workers.
TEST(ApiBurstEndToEndTest, ABurstFarBeyondTheWorkersIsServedNotRefused) {
  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  AgentProcess agent;
  std::vector<std::string> sim_args = kSimArgs;
  for (const char* arg : {"--mds", "0", "--fault", "1095:delay:200", "--cluster"}) sim_args.emplace_back(arg);
  sim_args.push_back(agent.Dir().Write("cluster.txt", kCluster));
  agent.WithClusterSim(sim_args);
  // Three workers, and the one that takes direct work only.
  agent.Start(agent.Args({"http_port=" + std::to_string(kApiPort), "nr_workers=3"}));
  ASSERT_TRUE(agent.WaitForLog("Grpc server start...", kStartLimit)) << agent.Stderr() << agent.Log();
  ASSERT_TRUE(agent.WaitForLog("Nodes added. added_node_count=1, node_type=mds", kStartLimit)) << agent.Log();
  const int fd = ConnectInNamespace(agent.Pid(), kApiPort);
  ASSERT_GE(fd, 0);
  std::shared_ptr<grpc::Channel> channel = grpc::CreateInsecureChannelFromFd("agent", fd);

  constexpr int kCallers = 32;
  std::atomic<int> answered{0};
  std::mutex seen_lock;
  std::string seen;
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; i++) {
    callers.emplace_back([&] {
      auto stub = PaskAgent::Acl::NewStub(channel);
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + kCallLimit);
      PaskAgent::ListAclRequest request;
      request.set_path("/data");
      PaskAgent::ListAclResponse response;
      grpc::Status status = stub->ListAcl(&context, request, &response);
      if (status.ok() && response.result().error_code() == 0) {
        answered++;
      } else {
        std::lock_guard<std::mutex> lock(seen_lock);
        seen += std::to_string(status.error_code()) + " " + status.error_message() + " (" +
                std::to_string(response.result().error_code()) + " " + response.result().result() + "); ";
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), kCallers) << seen;
  EXPECT_EQ(agent.LogCount("Refused a request: waiting="), 0u);

  channel.reset();
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit)) << agent.Log();
  EXPECT_EQ(agent.ExitCode(), 0);
}

// Calls that arrive together, each refreshing the cluster map before it
// lists the rules, with the pool download answered a second late: none
// waits for a download that was out before it came, so each is answered
// after at most one download of its own or of one it joined before that
// one was sent, and the burst costs at most one download per call.
TEST(ApiBurstEndToEndTest, CallsArrivingTogetherCostAtMostOneClusterMapDownloadEach) {
  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  constexpr int kGetPool = 1066;
  constexpr int kListRules = 1095;
  AgentProcess agent;
  const std::string requests = agent.Dir().File("requests.log");
  std::vector<std::string> sim_args = kSimArgs;
  for (const char* arg : {"--mds", "0", "--fault", "1066:delay:1000", "--cluster"}) sim_args.emplace_back(arg);
  sim_args.push_back(agent.Dir().Write("cluster.txt", kCluster));
  sim_args.insert(sim_args.end(), {"--request-log", requests});
  agent.WithClusterSim(sim_args);
  // The statistics requestor, which also refreshes the map, stays out of
  // the way.
  agent.Start(agent.Args({"http_port=" + std::to_string(kApiPort), "nr_workers=8", "query_interval=3600"}));
  ASSERT_TRUE(agent.WaitForLog("Grpc server start...", kStartLimit)) << agent.Stderr() << agent.Log();
  ASSERT_TRUE(agent.WaitForLog("Nodes added. added_node_count=1, node_type=mds", kStartLimit)) << agent.Log();
  const int fd = ConnectInNamespace(agent.Pid(), kApiPort);
  ASSERT_GE(fd, 0);
  std::shared_ptr<grpc::Channel> channel = grpc::CreateInsecureChannelFromFd("agent", fd);
  auto list = [&channel] {
    auto stub = PaskAgent::Acl::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kCallLimit);
    PaskAgent::ListAclRequest request;
    request.set_path("/data");
    PaskAgent::ListAclResponse response;
    grpc::Status status = stub->ListAcl(&context, request, &response);
    return status.ok() && response.result().error_code() == 0;
  };
  // One call alone first; once its listing is logged, so are the downloads
  // before it.
  ASSERT_TRUE(list());
  ASSERT_TRUE(WaitUntil([&] { return LoggedRequests(requests, kListRules) >= 1; }, kCallLimit));
  const size_t before = LoggedRequests(requests, kGetPool);

  constexpr int kCallers = 8;
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; i++) {
    callers.emplace_back([&] {
      if (list()) answered++;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), kCallers);
  ASSERT_TRUE(WaitUntil([&] { return LoggedRequests(requests, kListRules) >= 1 + kCallers; }, kCallLimit));
  const size_t downloads = LoggedRequests(requests, kGetPool) - before;
  EXPECT_GE(downloads, 1u);
  EXPECT_LE(downloads, static_cast<size_t>(kCallers));

  channel.reset();
  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit)) << agent.Log();
  EXPECT_EQ(agent.ExitCode(), 0);
}

}  // namespace
}  // namespace api_end_to_end_test
