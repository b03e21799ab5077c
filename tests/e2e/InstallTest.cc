// `cmake --install` of the build into a temporary prefix: the daemon and the
// API client under bin, the example files under share, and the installed
// client runs.
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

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

bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

TEST(InstallTest, InstallsBinariesAndExamplesUnderThePrefix) {
  TempDir prefix;
  const CommandRun install = RunCommand(std::string("'") + LORM_CMAKE_COMMAND + "' --install '" + LORM_INSTALL_BUILD_DIR +
                                 "' --prefix '" + prefix.File("usr") + "'");
  ASSERT_EQ(install.code, 0) << install.output;
  EXPECT_TRUE(IsExecutable(prefix.File("usr/bin/lorm-agent")));
  EXPECT_TRUE(IsExecutable(prefix.File("usr/bin/agent-cli")));
  for (const char* name : {"lorm-agent.conf.example", "net_plane.yaml.example"})
    EXPECT_FALSE(ReadWholeFile(prefix.File("usr/share/lorm-agent/") + name).empty()) << name;

  const CommandRun help = RunCommand("'" + prefix.File("usr/bin/agent-cli") + "' --help");
  EXPECT_EQ(help.code, 0) << help.output;
  EXPECT_TRUE(help.output.starts_with("usage: agent-cli")) << help.output;
}

}  // namespace
}  // namespace install_test
