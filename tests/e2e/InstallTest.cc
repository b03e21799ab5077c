// `cmake --install` of the build into a temporary prefix, as an operator
// takes it: the daemon and the API client under bin, the example files, the
// service unit and the API's schema under share; the installed client runs,
// the unit passes systemd's own check, and the Python example calls the
// daemon's API with stubs made from the installed schema.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "e2e/AgentLimits.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"

namespace install_test {
namespace {

struct CommandRun {
  int code = -1;
  std::string output;
};

// Runs `command` through the shell, at most 120 s, with both streams.
CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen(("timeout 120 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

// The names in `dir` that end in `suffix`.
std::set<std::string> FilesEndingIn(const std::string& dir, const std::string& suffix) {
  std::set<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name.size() > suffix.size() && name.ends_with(suffix)) names.insert(name);
  }
  closedir(handle);
  return names;
}

std::string SourceDir() {
  const char* source = std::getenv("LORM_SOURCE_DIR");
  return source ? source : ".";
}

// One install into a temporary prefix, shared by the tests of the suite.
class InstallTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = std::make_unique<TempDir>();
    install_ = RunCommand(Quote(LORM_CMAKE_COMMAND) + " --install " + Quote(LORM_INSTALL_BUILD_DIR) + " --prefix " +
                          Quote(Usr("")));
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  void SetUp() override { ASSERT_EQ(install_.code, 0) << install_.output; }

  // A path below the install prefix.
  static std::string Usr(const std::string& path) { return prefix_->File("usr") + (path.empty() ? "" : "/" + path); }

  static std::unique_ptr<TempDir> prefix_;
  static CommandRun install_;
};

std::unique_ptr<TempDir> InstallTest::prefix_;
CommandRun InstallTest::install_;

TEST_F(InstallTest, InstallsBinariesExamplesUnitAndSchemaUnderThePrefix) {
  EXPECT_TRUE(IsExecutable(Usr("bin/lorm-agent")));
  EXPECT_TRUE(IsExecutable(Usr("bin/agent-cli")));
  for (const char* name : {"lorm-agent.conf.example", "net_plane.yaml.example", "lorm-agent.service"})
    EXPECT_FALSE(ReadWholeFile(Usr("share/lorm-agent/") + name).empty()) << name;
  // The installed unit runs the daemon this install put in place.
  const std::string unit = ReadWholeFile(Usr("share/lorm-agent/lorm-agent.service"));
  EXPECT_NE(unit.find("\nExecStart=" + Usr("bin/lorm-agent") + " cfg_file="), std::string::npos) << unit;

  // Every file of the schema, as the build compiled it.
  const std::set<std::string> protos = FilesEndingIn(SourceDir() + "/proto", ".proto");
  ASSERT_FALSE(protos.empty());
  EXPECT_EQ(FilesEndingIn(Usr("share/lorm-agent/proto"), ".proto"), protos);
  for (const std::string& name : protos)
    EXPECT_EQ(ReadWholeFile(Usr("share/lorm-agent/proto/") + name), ReadWholeFile(SourceDir() + "/proto/" + name))
        << name;

  const CommandRun help = RunCommand(Quote(Usr("bin/agent-cli")) + " --help");
  EXPECT_EQ(help.code, 0) << help.output;
  EXPECT_TRUE(help.output.starts_with("usage: agent-cli")) << help.output;
}

TEST_F(InstallTest, InstalledServiceUnitPassesSystemdVerify) {
  if (RunCommand("sh -c 'command -v systemd-analyze'").code != 0)
    GTEST_SKIP() << "systemd-analyze is not installed here; the service unit is not verified";
  // verify names every problem it finds, also those it only warns about
  // and still exits 0 for (a value it cannot parse and ignores).
  const CommandRun verify = RunCommand("systemd-analyze verify " + Quote(Usr("share/lorm-agent/lorm-agent.service")));
  EXPECT_EQ(verify.code, 0) << verify.output;
  EXPECT_EQ(verify.output, "");
}

// The README's Python example, its stubs made from the installed schema as
// the example says, against the daemon and the stand-in master with rules
// seeded on /data.
TEST_F(InstallTest, PythonExampleCallsTheApi) {
  std::string why;
  if (!AgentProcess::NamespacesAvailable(why)) GTEST_SKIP() << why;
  if (RunCommand("/usr/bin/python3 -c 'import grpc, google.protobuf'").code != 0)
    GTEST_SKIP() << "Debian's python3-grpcio and python3-protobuf are not installed (scripts/install-deps installs "
                    "them)";
  TempDir stubs;
  const std::string proto = Usr("share/lorm-agent/proto");
  const CommandRun protoc = RunCommand("protoc -I " + Quote(proto) + " --python_out=" + Quote(stubs.Path()) +
                                       " --grpc_out=" + Quote(stubs.Path()) +
                                       " --plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin " + Quote(proto) +
                                       "/*.proto");
  ASSERT_EQ(protoc.code, 0) << protoc.output;

  AgentProcess agent;
  agent.WithClusterSim({"--mgr", "0", "--mgr-udp", "7000", "--acl", "ip:ro:/data:10.0.1.[5-9]", "--acl",
                        "id:rw:/data:client-a"});
  agent.Start(agent.Args({"http_port=8000"}));
  ASSERT_TRUE(agent.WaitForLog("Grpc server start...", kStartLimit)) << agent.Stderr() << agent.Log();
  ASSERT_TRUE(agent.WaitForLog("Found master mgr=mgr01", kStartLimit)) << agent.Log();

  // The example runs inside the daemon's namespaces, where the API listens.
  const std::string in_namespace = "nsenter --target " + std::to_string(agent.Pid()) +
                                   " --user --net --preserve-credentials env PYTHONPATH=" + Quote(stubs.Path()) +
                                   " /usr/bin/python3 " + Quote(SourceDir() + "/examples/python/list_acl.py");
  const CommandRun listed = RunCommand(in_namespace + " 127.0.0.1:8000 /data");
  EXPECT_EQ(listed.code, 0) << listed.output << agent.Log();
  EXPECT_EQ(listed.output,
            "error_code=0 result=List acl successfully. path=/data\n/data: 10.0.1.[5-9]      ro\n"
            "/data: client-a      rw\n");
  // An answer with a code of its own: a relative path is refused.
  const CommandRun refused = RunCommand(in_namespace + " 127.0.0.1:8000 data");
  EXPECT_EQ(refused.code, 1) << refused.output;
  EXPECT_TRUE(refused.output.starts_with("error_code=")) << refused.output;
  // No API behind the address: the call itself fails.
  const CommandRun unreachable = RunCommand(in_namespace + " 127.0.0.1:1 /data");
  EXPECT_EQ(unreachable.code, 2) << unreachable.output;

  agent.Signal(SIGTERM);
  ASSERT_TRUE(agent.Wait(kExitLimit));
  EXPECT_EQ(agent.ExitCode(), 0) << agent.Stderr();
}

}  // namespace
}  // namespace install_test
