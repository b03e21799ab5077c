// scripts/demo against the binaries of this build (--no-build): the tour
// shows every area, each call with the answer it expects, and stops every
// process with code 0; without moto_server it says so, leaves S3 out and
// still passes; --shell keeps the same cluster and store running until the
// shell is left; a demo that is stopped half-way leaves no process behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/AgentProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace demo_script_test {
namespace {

using std::chrono::milliseconds;

// The tour with its S3 import, built with the sanitizers, on a loaded
// machine.
constexpr milliseconds kDemoLimit(300000);

struct DemoOptions {
  // Run with --shell and this text as its standard input.
  std::string shell_input;
  // The PATH the script runs with, when set.
  std::optional<std::string> path;
};

// The demo script as a child in a process group of its own, its standard
// output and error in one file.
class DemoRun {
 public:
  explicit DemoRun(const TempDir& dir, const DemoOptions& options = {}) : out_(dir.File("demo.out")) {
    const bool shell = !options.shell_input.empty();
    const std::string input = shell ? dir.Write("shell.in", options.shell_input) : "/dev/null";
    const char* source = std::getenv("LORM_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/scripts/demo";
    std::string tmp = dir.Path();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("TMPDIR", tmp.c_str(), 1);
      if (options.path) setenv("PATH", options.path->c_str(), 1);
      if (!freopen(out_.c_str(), "w", stdout)) _exit(126);
      dup2(STDOUT_FILENO, STDERR_FILENO);
      if (!freopen(input.c_str(), "r", stdin)) _exit(126);
      if (shell) {
        execl("/bin/bash", "bash", script.c_str(), "--no-build", "--shell", static_cast<char*>(nullptr));
      } else {
        execl("/bin/bash", "bash", script.c_str(), "--no-build", static_cast<char*>(nullptr));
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
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, limit, milliseconds(20))) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  bool WaitForOutput(const std::string& text, milliseconds limit) const {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, limit, milliseconds(20));
  }
  void Signal(int signal) const { kill(pid_, signal); }
  int ExitCode() const { return exit_code_; }
  std::string Output() const { return ReadWholeFile(out_); }
  const std::string& OutputFile() const { return out_; }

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

// Every text of `in_order` is found in `out`, each after the one before.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& in_order) {
  size_t at = 0;
  for (const std::string& text : in_order) {
    size_t found = out.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << out;
    at = found + text.size();
  }
}

// The answer printed on the line after the first call line that holds
// `call`; "" when there is none.
std::string AnswerTo(const std::string& out, const std::string& call) {
  size_t at = out.find("$ agent-cli ");
  while (at != std::string::npos) {
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) return "";
    if (out.substr(at, end - at).find(call) != std::string::npos) {
      return out.substr(end + 1, out.find('\n', end + 1) - end - 1);
    }
    at = out.find("$ agent-cli ", end);
  }
  return "";
}

// The imported entries of /s3, listed in the order the import made them.
void ExpectImportedListing(const std::string& out) {
  const std::string listed = AnswerTo(out, "PaskAgent.ListDir/ListDir '{\"path\": \"/s3\"}'");
  for (const char* entry : {R"({"entry_types":"Directory","entry_names":"logs"})",
                            R"({"entry_types":"RegularFile","entry_names":"readme.txt"})"}) {
    EXPECT_NE(listed.find(entry), std::string::npos) << entry << " in " << listed;
  }
}

// This process's PATH without the folders that hold moto_server: the
// machine as it is without the S3 store.
std::string PathWithoutStore() {
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string kept;
  for (std::string dir; std::getline(dirs, dir, ':');) {
    struct stat st {};
    if (dir.empty() || stat((dir + "/moto_server").c_str(), &st) == 0) continue;
    kept += (kept.empty() ? "" : ":") + dir;
  }
  return kept;
}

// The calls of the tour's areas other than S3, each with a part of the
// answer it must show.
const std::vector<std::string> kClusterAndAdministration = {
    "== The cluster",
    "PaskAgent.NodeList/NodeList",
    R"("result":"List node successfully")",
    R"({"type":"OSS","node_num_id":22,"node_name":"oss22"},{"type":"CLIENT","node_num_id":31,"node_name":"client31"})",
    "PaskAgent.ListOsds/ListOsds",
    R"("osd_id":202,"node_name":"oss22","node_id":"22","group_info":"2","role_info":"slave","state_str":"up/clean")",
    "PaskAgent.MdsOverview/MdsOverview",
    R"("disk_space_total":"429496729600","disk_space_free":"375809638400")",
    R"({"node_name":"mds12","node_num_id":12,"online":true})",
    "== The namespace",
    "PaskAgent.MkDir/MkDir",
    R"("result":"Make dir successfully.")",
    "PaskAgent.ListDir/ListDir '{\"path\": \"/data\"}'",
    R"({"entry_types":"Directory","entry_names":"reports"})",
    "PaskAgent.GetEntry/GetEntry",
    R"("node_id":"mds.mds11.11")",
    "PaskAgent.SetAttr/SetAttr",
    R"("result":"Set attr successfully")",
    "PaskAgent.Rename/Rename",
    R"("result":"Rename successfully")",
    "PaskAgent.RmDir/RmDir",
    R"("result":"RmDir successfully.")",
    "== Administration",
    "PaskAgent.Acl/AddAcl",
    R"("result":"Add acl successfully. path=/data, ip=10.9.2.31, id=")",
    "PaskAgent.Acl/ListAcl",
    R"({"path":"/data","response":"10.9.2.31      rw"},{"path":"/data","response":"10.0.1.[5-9]      ro"})",
    "PaskAgent.Qos/AddQos",
    R"("result":"Add qos successfully. path=/data/reports/, rbps=104857600, wbps=52428800)",
    "PaskAgent.Qos/ListQos",
    R"("rbps":"104857600","wbps":"52428800")",
    "== A project quota",
    "PaskAgent.ProjectQuota/AddOrUpdateProjectQuota",
    R"("result":"Add project quota successfully.")",
    "PaskAgent.ProjectQuota/ListProjectQuota",
    R"("space_limit":"10737418240","inode_used":"0","inode_limit":"100000")",
};

const std::vector<std::string> kS3 = {
    "== S3",
    "PaskAgent.Bucket/AddOrTestBucket",
    R"("result":"Add bucket successfully, bucket id=1")",
    "PaskAgent.Bucket/ListBuckets",
    R"("bucket_name":"demo-bucket")",
    R"("secret_access_key":"********")",
    "PaskAgent.BucketLink/AddBucketLink",
    R"("result":"Add bucket link successfully id=1")",
    "PaskAgent.BucketLink/ImportBucketLink",
    R"("result":"Import bucket link successfully.")",
    "PaskAgent.ListDir/ListDir '{\"path\": \"/s3\"}'",
    R"("result":"Listdir successfully. path=/s3")",
    "PaskAgent.BucketLink/StatBucketLink",
    R"("state":"Imported","import_bucket_id":1,"import_progress":{"import_total":"3","meta_finished":"3","data_finished":"3"})",
};

const std::vector<std::string> kTasksAndStatistics = {
    "== Tasks and the recycle bin",
    "PaskAgent.Task/ListTask",
    R"("status":"Success","op":"AddQuota")",
    R"("progress":{"total":"128","failed":"0","success":"128")",
    R"("add_projectquota":{"op":"ADD","path":"/data/projects")",
    "PaskAgent.Recycle/ListRecycle",
    R"({"id":1,"path":"/recycle","expiration":30,"status":"Active","usage":"2/1572864","threads":4})",
    "== Statistics",
    "PaskAgent.ClientStats/MdsStats",
    R"("result":"Client mds stats successfully")",
    R"("client_uuid":"uuid-client31","cidr":"","vpc_id":"0","client_ips":["10.9.2.31"])",
};

const std::vector<std::string> kStopped = {
    "lorm-agent stopped on SIGTERM, exit code 0",
    "lorm-cluster-sim stopped on SIGTERM, exit code 0",
};

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class DemoScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  }
  TempDir dir_;
};

TEST_F(DemoScriptTest, TheTourShowsEveryAreaAndStopsCleanly) {
  DemoRun demo(dir_);
  ASSERT_TRUE(demo.Wait(kDemoLimit)) << demo.Output();
  std::string out = demo.Output();
  EXPECT_EQ(demo.ExitCode(), 0) << out;
  ExpectInOrder(out, {"moto_server started (pid ", "lorm-cluster-sim (pid ", "lorm-agent started (pid ",
                      "lorm-agent answers on 127.0.0.1:8000"});
  ExpectInOrder(out, Joined({kClusterAndAdministration, kS3, kTasksAndStatistics, kStopped}));
  ExpectImportedListing(out);
  EXPECT_EQ(out.find("demo: the answer does not hold"), std::string::npos) << out;
  EXPECT_TRUE(Gone(PrintedPid(out, "lorm-agent started (pid "))) << out;
  EXPECT_TRUE(Gone(PrintedPid(out, "lorm-cluster-sim (pid "))) << out;
  EXPECT_TRUE(Gone(PrintedPid(out, "moto_server started (pid "))) << out;
}

TEST_F(DemoScriptTest, WithoutTheS3StoreTheTourLeavesS3OutAndPasses) {
  DemoRun demo(dir_, {.path = PathWithoutStore()});
  ASSERT_TRUE(demo.Wait(kDemoLimit)) << demo.Output();
  std::string out = demo.Output();
  EXPECT_EQ(demo.ExitCode(), 0) << out;
  const std::string said =
      "demo: moto_server is not installed (apt-get install python3-venv; python3 -m venv /opt/moto; "
      "/opt/moto/bin/pip install 'moto[server]'; export PATH=/opt/moto/bin:$PATH); the tour leaves S3 out\n";
  ExpectInOrder(out, Joined({{said}, kClusterAndAdministration, kTasksAndStatistics, kStopped}));
  EXPECT_EQ(out.find("== S3"), std::string::npos) << out;
  EXPECT_EQ(out.find("moto_server started"), std::string::npos) << out;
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
  EXPECT_TRUE(Gone(PrintedPid(out, "moto_server started (pid "))) << out;
}

// The shell is opened after the tour with everything still running: it
// reaches the API with agent-cli by its bare name and sees the files the
// tour imported, the S3 store still answers, and leaving the shell stops
// them all.
TEST_F(DemoScriptTest, ShellRunsInsideTheNamespacesUntilLeft) {
  DemoRun demo(dir_, {.shell_input = "agent-cli 127.0.0.1:8000 PaskAgent.ListDir/ListDir '{\"path\": \"/s3\"}' && "
                                     "echo \"listed from the shell\"\n"
                                     "curl -s -o /dev/null -w 'the store answers %{http_code}\\n' "
                                     "http://127.0.0.1:9000/demo-bucket\n"
                                     "exit\n"});
  ASSERT_TRUE(demo.Wait(kDemoLimit)) << demo.Output();
  std::string out = demo.Output();
  EXPECT_EQ(demo.ExitCode(), 0) << out;
  ExpectInOrder(out, {
                         "== Statistics",
                         "demo: lorm-cluster-sim, lorm-agent and moto_server keep running; this shell runs inside "
                         "their namespaces.",
                         "agent-cli 127.0.0.1:8000 PaskAgent.ListDir/ListDir '{\"path\": \"/data\"}'",
                         "agent's log:",
                         "leave the shell (exit or Ctrl-D) to stop them all cleanly",
                         R"("entry_names":"readme.txt")",
                         "listed from the shell",
                         "the store answers ",
                         "lorm-agent stopped on SIGTERM, exit code 0",
                         "lorm-cluster-sim stopped on SIGTERM, exit code 0",
                     });
  EXPECT_EQ(out.find("the store answers 000"), std::string::npos) << "nothing listened on the store's port\n" << out;
  EXPECT_TRUE(Gone(PrintedPid(out, "lorm-agent started (pid "))) << out;
  EXPECT_TRUE(Gone(PrintedPid(out, "moto_server started (pid "))) << out;
}

}  // namespace
}  // namespace demo_script_test
