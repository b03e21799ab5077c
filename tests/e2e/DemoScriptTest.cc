// scripts/demo against the binaries of this build (--no-build): the calls it
// makes get their answers and both processes stop with code 0; a demo that
// is stopped half-way leaves no process behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/AgentProcess.h"
#include "support/TempDir.h"

namespace demo_script_test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDemoLimit(90000);

// The demo script as a child in a process group of its own, its standard
// output and error in one file; with `shell_input`, run with --shell and
// that text as its standard input.
class DemoRun {
 public:
  explicit DemoRun(const TempDir& dir, const std::string& shell_input = "") : out_(dir.File("demo.out")) {
    const std::string input = shell_input.empty() ? "/dev/null" : dir.Write("shell.in", shell_input);
    const char* source = std::getenv("LORM_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/scripts/demo";
    std::string tmp = dir.Path();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("TMPDIR", tmp.c_str(), 1);
      if (!freopen(out_.c_str(), "w", stdout)) _exit(126);
      dup2(STDOUT_FILENO, STDERR_FILENO);
      if (!freopen(input.c_str(), "r", stdin)) _exit(126);
      if (shell_input.empty()) {
        execlp("bash", "bash", script.c_str(), "--no-build", static_cast<char*>(nullptr));
      } else {
        execlp("bash", "bash", script.c_str(), "--no-build", "--shell", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }
  ~DemoRun() {
    if (exit_code_ >= 0) return;
    // Whatever happened, nothing may outlive the test: the script's own
    // clean-up first, then the hard way.
    killpg(pid_, SIGTERM);
    if (!Wait(milliseconds(20000))) {
      killpg(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Wait(milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  bool WaitForOutput(const std::string& text, milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }
  void Signal(int signal) const { kill(pid_, signal); }
  int ExitCode() const { return exit_code_; }
  std::string Output() const { return ReadWholeFile(out_); }

 private:
  std::string out_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

// The pid printed after `label` ("lorm-agent started (pid "), or -1.
pid_t PrintedPid(const std::string& output, const std::string& label) {
  size_t at = output.find(label);
  if (at == std::string::npos) return -1;
  return static_cast<pid_t>(std::atoi(output.c_str() + at + label.size()));
}

bool Gone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

class DemoScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }
  TempDir dir_;
};

TEST_F(DemoScriptTest, CallsTheAgentAndStopsBothCleanly) {
  DemoRun demo(dir_);
  ASSERT_TRUE(demo.Wait(kDemoLimit)) << demo.Output();
  std::string out = demo.Output();
  EXPECT_EQ(demo.ExitCode(), 0) << out;
  // Each call is printed with its answer, in the order made.
  const char* in_order[] = {
      "lorm-cluster-sim (pid ",
      "lorm-agent started (pid ",
      "lorm-agent answers on 127.0.0.1:8000",
      "PaskAgent.SetLogLevel/SetLogLevel",
      "\"result\":\"Set agent log level successfully.\"",
      "PaskAgent.Acl/ListAcl",
      "\"acl_info_list\":[{\"path\":\"/data\",\"response\":\"10.0.1.[5-9]      ro\"}]",
      "PaskAgent.Acl/AddAcl",
      "\"result\":\"Add acl successfully. path=/data, ip=10.9.2.7, id=\"",
      "PaskAgent.Acl/ListAcl",
      "{\"path\":\"/data\",\"response\":\"10.9.2.7      rw\"},{\"path\":\"/data\",\"response\":\"10.0.1.[5-9]      ro\"}",
      "PaskAgent.Tiering/StatTiering",
      "UNIMPLEMENTED (12)",
      "lorm-agent stopped on SIGTERM, exit code 0",
      "lorm-cluster-sim stopped on SIGTERM, exit code 0",
  };
  size_t at = 0;
  for (const char* line : in_order) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << out;
    at = found;
  }
  EXPECT_TRUE(Gone(PrintedPid(out, "lorm-agent started (pid "))) << out;
  EXPECT_TRUE(Gone(PrintedPid(out, "lorm-cluster-sim (pid "))) << out;
}

TEST_F(DemoScriptTest, StoppedHalfWayLeavesNoProcessBehind) {
  DemoRun demo(dir_);
  ASSERT_TRUE(demo.WaitForOutput("lorm-agent started (pid ", kDemoLimit)) << demo.Output();
  demo.Signal(SIGTERM);
  ASSERT_TRUE(demo.Wait(milliseconds(30000))) << demo.Output();
  std::string out = demo.Output();
  EXPECT_NE(demo.ExitCode(), 0) << out;
  EXPECT_TRUE(Gone(PrintedPid(out, "lorm-agent started (pid "))) << out;
  EXPECT_TRUE(Gone(PrintedPid(out, "lorm-cluster-sim (pid "))) << out;
}

// The shell is opened after the calls with both processes still running, it
// reaches the API with agent-cli by its bare name, and leaving it stops both.
TEST_F(DemoScriptTest, ShellRunsInsideTheNamespacesUntilLeft) {
  DemoRun demo(dir_,
               "agent-cli 127.0.0.1:8000 PaskAgent.Acl/ListAcl '{\"path\": \"/data\"}' && echo \"listed from the shell\"\n"
               "exit\n");
  ASSERT_TRUE(demo.Wait(kDemoLimit)) << demo.Output();
  std::string out = demo.Output();
  EXPECT_EQ(demo.ExitCode(), 0) << out;
  const char* in_order[] = {
      "UNIMPLEMENTED (12)",
      "this shell runs inside their namespaces",
      "agent-cli 127.0.0.1:8000 PaskAgent.Acl/ListAcl '{\"path\": \"/data\"}'",
      "agent's log:",
      "leave the shell (exit or Ctrl-D) to stop both cleanly",
      "\"acl_info_list\":[",
      "listed from the shell",
      "lorm-agent stopped on SIGTERM, exit code 0",
      "lorm-cluster-sim stopped on SIGTERM, exit code 0",
  };
  size_t at = 0;
  for (const char* line : in_order) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << out;
    at = found;
  }
  EXPECT_TRUE(Gone(PrintedPid(out, "lorm-agent started (pid "))) << out;
}

}  // namespace
}  // namespace demo_script_test
