// The S3 event receiver of the real daemon, called with curl from inside
// the daemon's network namespace (curl joins its user and network
// namespaces through nsenter): GET and POST in any case and on any path,
// the absolute form, keep-alive, header parsing, the request size limit,
// the refusals, and a busy port at start-up; over raw sockets, requests
// followed by the end of the sender's data and pipelined requests beyond
// the read buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/AgentLimits.h"
#include "e2e/NamespaceSocket.h"
#include "support/AgentProcess.h"
#include "support/ReceiverAnswers.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace web_server_end_to_end_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kCurlLimit(20000);

const std::vector<std::string> kSimMaster = {"--mgr", "0", "--mgr-udp", "7000"};

const std::string kUrl = "http://127.0.0.1:8001/";
// An S3 test notification (24 bytes): answered 200, nothing else done.
const std::string kTestEvent = R"({"Event":"s3:TestEvent"})";
struct CurlResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class WebServerEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }

  void StartAgent() {
    agent_.WithClusterSim(kSimMaster);
    agent_.Start(agent_.Args());
    ASSERT_TRUE(agent_.WaitForLog("webserver listen port:8001 ok.", kStartLimit)) << agent_.Stderr() << agent_.Log();
    // The receiver answers 500 until the API serves, and the API server
    // starts after the receiver.
    ASSERT_TRUE(agent_.WaitForLog("Grpc server start...", kStartLimit)) << agent_.Stderr() << agent_.Log();
  }

  void TearDown() override {
    if (agent_.Pid() <= 0 || agent_.ExitCode() >= 0) return;
    agent_.Signal(SIGTERM);
    EXPECT_TRUE(agent_.Wait(kExitLimit));
    EXPECT_EQ(agent_.ExitCode(), 0);
  }

  // curl in the agent's namespaces, with the answer's header and body on
  // standard output exactly as they came.
  CurlResult Curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"nsenter", "--target", std::to_string(agent_.Pid()), "--user", "--net",
                                     "--preserve-credentials", "curl", "-sS", "-i", "--http1.1", "-H", "Expect:",
                                     "--max-time", "10"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = dir_.File("curl.out");
    std::string err = dir_.File("curl.err");
    pid_t pid = fork();
    if (pid == 0) {
      int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd < 0 || err_fd < 0) _exit(125);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      std::vector<char*> raw;
      for (std::string& arg : argv) raw.push_back(arg.data());
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    CurlResult result;
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, kCurlLimit)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.err = "curl did not finish";
      return result;
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadWholeFile(out);
    result.err = ReadWholeFile(err);
    return result;
  }

  AgentProcess agent_;
  TempDir dir_;
};

TEST_F(WebServerEndToEndTest, GetAndPostInAnyCaseOnAnyPathAreAnsweredAndClosed) {
  StartAgent();
  const std::vector<std::vector<std::string>> cases = {
      {kUrl},
      {"-X", "get", "http://127.0.0.1:8001/some/path?x=1"},
      {"-X", "PoSt", "--data-binary", kTestEvent, "http://[::1]:8001/events"},
      {"--data-binary", kTestEvent, "-H", "Content-Type: application/json", "http://10.9.2.3:8001/"},
      {"--request-target", "http://bucket.example:8001/abs/path", kUrl},
  };
  for (const auto& args : cases) {
    CurlResult result = Curl(args);
    EXPECT_EQ(result.exit_code, 0) << args.back() << ": " << result.err;
    EXPECT_EQ(result.out, kOkClose) << args.back();
  }
}

TEST_F(WebServerEndToEndTest, KeepAliveKeepsTheConnectionForTheNextRequest) {
  StartAgent();
  // num_connects: 1 for the first transfer, 0 for one on the kept connection.
  CurlResult result = Curl({"-H", "Connection: keep-alive", "-w", "[%{num_connects}]", kUrl, kUrl + "again"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kOkKeepAlive + "[1]" + kOkKeepAlive + "[0]");
}

TEST_F(WebServerEndToEndTest, HeadersBodiesLimitsAndRefusals) {
  StartAgent();
  // A notification the agent reads, NUL bytes after it included.
  const std::string body_with_nul = dir_.Write("nul.json", kTestEvent + std::string("\0\0tail", 6));
  // Without the headers curl adds of its own, the request line, Host and
  // the padding header make exactly the given size.
  auto padded = [](size_t size) {
    const size_t fixed = std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1:8001\r\nX-Pad: \r\n\r\n").size();
    return std::vector<std::string>{"-H", "User-Agent:", "-H", "Accept:", "-H", "X-Pad: " + std::string(size - fixed, 'p'),
                                    kUrl};
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {"lower-case content-length", {"-H", "content-length: 24", "--data-binary", kTestEvent, kUrl}, 0, kOkClose},
      {"bytes beyond Content-Length", {"-H", "Content-Length: 24", "--data-binary", kTestEvent + "{EXTRA", kUrl}, 0,
       kOkClose},
      {"unreadable body", {"--data-binary", "hello world!", kUrl}, 0, kBadRequest},
      {"body holding NUL", {"--data-binary", "@" + body_with_nul, kUrl}, 0, kOkClose},
      {"5119 bytes", padded(5119), 0, kOkClose},
      // Closed without an answer; the byte it left unread makes the close a
      // reset (curl: 56).
      {"5120 bytes", padded(5120), 56, ""},
      {"PUT", {"-X", "PUT", kUrl}, 0, kBadRequest},
      {"HTTP/1.0", {"--http1.0", kUrl}, 0, kBadRequest},
      {"target without slash", {"--request-target", "abc", kUrl}, 0, kBadRequest},
      {"negative length", {"-H", "Content-Length: -1", "--data-binary", "x", kUrl}, 0, kBadRequest},
      {"length beyond the buffer", {"-H", "Content-Length: 999999", "--data-binary", "x", kUrl}, 0, kBadRequest},
  };
  for (const Case& c : cases) {
    CurlResult result = Curl(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.name;
  }
  // The daemon still serves after all of them.
  EXPECT_EQ(Curl({kUrl}).out, kOkClose);
}

// What `fd` receives until the peer closes, at most `limit`.
std::string ReadToEnd(int fd, milliseconds limit = kCurlLimit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) return got;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

TEST_F(WebServerEndToEndTest, RequestsFollowedByTheEndOfThePeersDataAreAnswered) {
  StartAgent();
  // As nc -N and many senders do: the request, then shutdown(SHUT_WR); the
  // request and the end of the data go in one segment.
  constexpr int kSenders = 50;
  std::vector<int> fds = ConnectManyInNamespace(agent_.Pid(), 8001, "127.0.0.1", kSenders);
  ASSERT_EQ(fds.size(), static_cast<size_t>(kSenders));
  const std::string requests[] = {
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kTestEvent.size()) + "\r\n\r\n" + kTestEvent,
      "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n",
  };
  for (size_t i = 0; i < fds.size(); i++) {
    const std::string& request = requests[i % 2];
    ASSERT_EQ(send(fds[i], request.data(), request.size(), MSG_NOSIGNAL | MSG_MORE),
              static_cast<ssize_t>(request.size()));
    ASSERT_EQ(shutdown(fds[i], SHUT_WR), 0);
  }
  size_t answered = 0;
  for (size_t i = 0; i < fds.size(); i++) {
    // A keep-alive request is answered as such, then the connection ends:
    // nothing more can come.
    const std::string answer = ReadToEnd(fds[i]);
    answered += answer == (i % 2 == 0 ? kOkClose : kOkKeepAlive);
    close(fds[i]);
  }
  EXPECT_EQ(answered, fds.size());
}

TEST_F(WebServerEndToEndTest, PipelinedRequestsBeyondTheBufferAreAnsweredInOrder) {
  StartAgent();
  // Six requests of 1500 bytes in one send (9000 bytes, the buffer holds
  // 5119), all but the last with keep-alive.
  std::string burst;
  std::string expected;
  for (int i = 0; i < 6; i++) {
    std::string request = "GET /" + std::to_string(i) + " HTTP/1.1\r\n" +
                          (i < 5 ? "Connection: keep-alive\r\n" : "") + "X-Pad: ";
    request += std::string(1500 - request.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(request.size(), 1500u);
    burst += request;
    expected += i < 5 ? kOkKeepAlive : kOkClose;
  }
  int fd = ConnectInNamespace(agent_.Pid(), 8001);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, burst.data(), burst.size(), MSG_NOSIGNAL), static_cast<ssize_t>(burst.size()));
  EXPECT_EQ(ReadToEnd(fd), expected);
  close(fd);
}

TEST_F(WebServerEndToEndTest, ABusyPortEndsStartUpWithExitCodeTwo) {
  // The stand-in's management server holds the receiver's port.
  agent_.WithClusterSim({"--mgr", "8001", "--mgr-udp", "7000"});
  agent_.Start(agent_.Args());
  ASSERT_TRUE(agent_.Wait(kExitLimit)) << agent_.Log();
  EXPECT_EQ(agent_.ExitCode(), 2) << agent_.Stderr();
  std::string log = agent_.Log();
  EXPECT_NE(log.find("Failed to bind port=8001, errno=98"), std::string::npos) << log;
  EXPECT_NE(log.find("exception_msg=Unable to initialize the web server."), std::string::npos) << log;
  EXPECT_NE(log.find("All modules stopped. Exiting now!"), std::string::npos) << log;
}

}  // namespace
}  // namespace web_server_end_to_end_test
