// The agent-cli command line against a loopback server: what it prints, on
// which stream, and its exit code.
#include "agent-cli/AgentCli.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeAclServer.h"
#include "agent-cli/ApiCall.h"

namespace agentcli {
namespace {

// The exact line printed for path /data, final newline included. The rule and result texts repeat
// FakeAclServer::kRuleText and kListText, so a change there must be made here too.
const std::string kListed =
    R"({"result":{"error_code":0,"result":"List acl successfully"},)"
    R"("acl_info_list":[{"path":"/data","response":"10.1.2.[5-9]      ro"}]})"
    "\n";

// Everything one in-process run yields. The two streams are kept apart so that a test can tell
// text on the wrong one.
struct CliRun {
  int code;
  std::string out;
  std::string err;
};

CliRun RunCli(const std::vector<std::string>& args) {
  // The views borrow the strings of args, which outlive the call. No program name is passed:
  // element 0 is already the first real argument.
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunAgentCli(views, out, err);
  return {code, out.str(), err.str()};
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    // The zeroed address leaves the port at 0, so bind lets the system pick a free one and
    // getsockname reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // The order of the chain matters: the port is only known once bind has succeeded.
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  // The open socket is what keeps the port from being taken by a listener, so the object must live
  // until the call under test has ended.
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// Runs each command line against one shared server and compares the exit code and both streams
// exactly. The AddAcl row relies on the server holding that call for up to 20 s: with --timeout=1
// the deadline comes first and gives status 4.
TEST(AgentCliTest, CallsTheServerAndPrintsTheAnswerOrItsStatus) {
  FakeAclServer server;
  const std::string at = server.Address();
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;  // exact
  } cases[] = {
      {{at, "PaskAgent.Acl/ListAcl", R"({"path":"/data"})"}, kExitOk, kListed, ""},
      {{"--timeout=5", at, "/PaskAgent.Acl/ListAcl", R"({"path":"/data"})"}, kExitOk, kListed, ""},
      // Without a request the defaults travel.
      {{at, "PaskAgent.Acl/ListAcl"},
       kExitOk,
       R"({"result":{"error_code":0,"result":"List acl successfully"},)"
       R"("acl_info_list":[{"path":"","response":"10.1.2.[5-9]      ro"}]})"
       "\n",
       ""},
      {{at, "PaskAgent.Acl/DeleteAcl", R"({"path":"/data","ip":"1.2.3.4"})"},
       kExitCallFailed, "", "CANCELLED (1): the rule is in use\n"},
      {{at, "PaskAgent.Mkfs/Mkfs"}, kExitCallFailed, "", "UNIMPLEMENTED (12)\n"},
      {{"--timeout=1", at, "PaskAgent.Acl/AddAcl"}, kExitCallFailed, "",
       "DEADLINE_EXCEEDED (4): Deadline Exceeded\n"},
  };
  for (const auto& c : cases) {
    // Each row has at least two arguments. The second is the method, or the address where
    // --timeout leads.
    SCOPED_TRACE(c.args[1]);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(AgentCliTest, HelpAndListPrintWithoutCalling) {
  const CliRun help = RunCli({"--help"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_TRUE(help.out.starts_with("usage: agent-cli [--timeout=SECONDS] ADDRESS")) << help.out;
  EXPECT_NE(help.out.find("port 8000"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  // Help wins even behind a complete call, so the address on port 1 is not contacted and the exit
  // code is still success.
  EXPECT_EQ(RunCli({"127.0.0.1:1", "PaskAgent.Acl/ListAcl", "--help"}).code, kExitOk);

  const CliRun list = RunCli({"--list"});
  EXPECT_EQ(list.code, kExitOk);
  EXPECT_EQ(list.err, "");
  // The first text includes its newline and so pins the end of that line; the second is only the
  // start of a longer one.
  for (const char* line : {"PaskAgent.Acl/ListAcl {path}\n", "PaskAgent.Acl/DeleteAcl {"})
    EXPECT_NE(list.out.find(line), std::string::npos) << line;
  // Every line names a method that can be found again by its name.
  std::istringstream lines(list.out);
  int methods = 0;
  // The count goes up in the loop header, so the streaming lines that continue skips are counted
  // as well.
  for (std::string line; std::getline(lines, line); methods++) {
    // The name is the text before the first space: "PaskAgent.Acl/ListAcl {path}" gives
    // "PaskAgent.Acl/ListAcl".
    const std::string name = line.substr(0, line.find(' '));
    if (line.ends_with("(streaming)")) continue;
    EXPECT_TRUE(FindApiMethod(name)) << line;
  }
  // A lower bound, so that methods added to the API do not break the test.
  EXPECT_GE(methods, 77);
}

// The port is added only where none is given. A bare IPv6 address also gets brackets, since
// "fd00::1:8000" would read as one longer address. Targets that carry a scheme pass through
// unchanged.
TEST(AgentCliTest, AddressWithoutPortMeansTheDefaultPort) {
  const struct {
    const char* given;
    const char* target;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5:8000"},
      {"agent-host", "agent-host:8000"},
      {"10.0.0.5:9000", "10.0.0.5:9000"},
      {"[fd00::1]", "[fd00::1]:8000"},
      {"[fd00::1]:9000", "[fd00::1]:9000"},
      {"fd00::1", "[fd00::1]:8000"},
      {"unix:/run/agent.sock", "unix:/run/agent.sock"},
      {"dns:///agent-host:9000", "dns:///agent-host:9000"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithDefaultPort(c.given), c.target) << c.given;
}

// A refused connection is reported as a failed call, with the same exit code as an error status
// sent by a server. The ten seconds are only an upper bound, as the refusal comes at once.
TEST(AgentCliTest, UnreachableAgentIsACallFailure) {
  RefusingPort port;
  const CliRun run = RunCli({"--timeout=10", port.Address(), "PaskAgent.Acl/ListAcl"});
  EXPECT_EQ(run.code, kExitCallFailed);
  EXPECT_EQ(run.out, "");
  // Only the status name and number are compared; the rest of the text comes from gRPC and may
  // vary.
  EXPECT_TRUE(run.err.starts_with("UNAVAILABLE (14): ")) << run.err;
}

// Wrong command lines are refused before anything is sent.
TEST(AgentCliTest, RefusesWrongCommandLinesWithoutCalling) {
  // A live server stands behind the address, so that a request sent by mistake would reach a
  // handler and show in the count checked at the end.
  FakeAclServer server;
  const std::string at = server.Address();
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{}, "wrong number of arguments"},
      {{at}, "wrong number of arguments"},
      {{at, "PaskAgent.Acl/ListAcl", "{}", "{}"}, "wrong number of arguments"},
      {{"", "PaskAgent.Acl/ListAcl"}, "empty address"},
      {{at, "PaskAgent.Acl/Nope"}, "names no method of service PaskAgent.Acl"},
      {{at, "Acl/ListAcl"}, "is not in package PaskAgent"},
      {{at, "PaskAgent.Acl/ListAcl", R"({"pth":"/a"})"}, "invalid ListAclRequest"},
      {{at, "PaskAgent.Acl/ListAcl", "{"}, "invalid ListAclRequest"},
      {{"--timeout=0", at, "PaskAgent.Acl/ListAcl"}, "invalid --timeout=0"},
      {{"--timeout=1s", at, "PaskAgent.Acl/ListAcl"}, "invalid --timeout=1s"},
      {{"--timeout=", at, "PaskAgent.Acl/ListAcl"}, "invalid --timeout="},
      {{"--verbose", at, "PaskAgent.Acl/ListAcl"}, "unknown option --verbose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.code, kExitUsage);
    EXPECT_EQ(run.out, "");
    // The reason may sit anywhere in the text, and the usage line must come with it.
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: agent-cli"), std::string::npos) << run.err;
  }
  // Checked once after the loop, so it covers all rows together.
  EXPECT_EQ(server.Calls(), 0);
}

// The built program, as the demo and scripts run it.
TEST(AgentCliTest, ProgramPrintsToItsStreamsAndExitsWithItsCode) {
  FakeAclServer server;
  // The arguments are a piece of shell text, which is why the JSON is wrapped in single quotes.
  const struct {
    std::string args;
    int code;
    std::string output;  // standard output, then standard error
  } cases[] = {
      {server.Address() + " PaskAgent.Acl/ListAcl '{\"path\":\"/data\"}'", kExitOk, kListed},
      {server.Address() + " PaskAgent.Acl/DeleteAcl", kExitCallFailed,
       "CANCELLED (1): the rule is in use\n"},
      {server.Address() + " PaskAgent.Acl/Nope", kExitUsage,
       "agent-cli: method \"PaskAgent.Acl/Nope\" names no method of service PaskAgent.Acl\n"
       "usage: agent-cli [--timeout=SECONDS] ADDRESS PaskAgent.<Service>/<Method> [JSON]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // popen reads standard output only, so 2>&1 joins standard error to it. The outer timeout of
    // 60 s ends a program that hangs; the inner 20 s bound the call itself.
    const std::string command = "timeout 60 " + std::string(AGENT_CLI_PATH) + " --timeout=20 " + c.args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    // The pipe is read to its end first: pclose waits for the command, which could block on a full
    // pipe if nobody drained it.
    const int status = pclose(pipe);
    // WEXITSTATUS has a meaning only for a command that exited by itself, so this must hold before
    // the code is compared.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_EQ(output, c.output);
  }
}

}  // namespace
}  // namespace agentcli
