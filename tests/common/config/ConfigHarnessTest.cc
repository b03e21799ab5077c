// The configuration errors as a user sees them: the program's frame prints
// "Error: " and the text and exits with 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

// An exit code of -1 stands for a run without a normal exit: the pipes could not be made, or a
// signal ended the harness.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the harness with `args`; gives up (and kills it) after ten seconds.
Outcome RunHarness(const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // The pointers borrow the strings in args, which live until execv replaces the process. The
    // const_cast is needed because execv takes char* entries.
    std::vector<char*> argv{const_cast<char*>(LORM_CONFIG_HARNESS)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffered output inherited
    // from the test process, and 127 differs from both codes the test expects.
    _exit(127);
  }
  // While the parent holds a write end, read never reports the end of the output, even after the
  // harness has exited.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome outcome;
  // Both pipes are watched together. Reading one to its end first could block for good if the
  // harness filled the other and waited for room.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int open_fds = 2;
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    // The short timeout brings the loop back to the deadline check even when the harness prints
    // nothing.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      // A hang-up without data is still read: read then returns 0, and the branch below closes the
      // pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  // A pipe still open here means the deadline passed. Without the kill, waitpid could wait
  // forever.
  if (open_fds > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(ConfigHarness, ErrorsAsTheUserSeesThem) {
  TempDir dir;
  std::string plane = "cidr_priority_file=" + dir.Write("plane.yaml", "");
  std::string conf = dir.Write("agent.conf", "log_level = 2\n");
  // Only the temporary file exists, not stale.conf itself; the leftover alone is enough for the
  // error.
  dir.Write("stale.conf.tmpfile", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Every case but the missing-file one passes the empty plane file, so that its own argument is
  // what fails. In the last case there is no equals sign, so the whole text counts as the key and
  // the password in it must be masked.
  const Case cases[] = {
      {{plane, "nr_worker=8"}, "Error: The config argument 'nr_worker' is invalid\n"},
      {{plane, "projectquota_task_limit=3"}, "Error: The config argument 'projectquota_task_limit' is invalid\n"},
      {{plane, "s3_aws_multi_buffer_size=2G"}, "Error: The value of cfg argument 's3_aws_multi_buffer_size' is invalid\n"},
      {{plane, "cfg_file=" + dir.File("stale.conf")},
       "Error: Temp config file '" + dir.File("stale.conf") + ".tmpfile' exists!\n"},
      {{"cidr_priority_file=" + dir.File("none.yaml")}, "Error: Failed to open file: " + dir.File("none.yaml") + "\n"},
      {{plane, "etcd_user_password:hunter2"}, "Error: The config argument 'etcd_user_password******' is invalid\n"},
  };
  for (const auto& c : cases) {
    Outcome outcome = RunHarness(c.args);
    EXPECT_EQ(outcome.exit_code, 1) << c.err;
    EXPECT_EQ(outcome.err, c.err);
  }

  Outcome ok = RunHarness({plane, "cfg_file=" + conf, "etcd_user_password=hunter2", "nr_workers=8"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_NE(ok.out.find("log_level: 2\n"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("nr_workers: 8\n"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("etcd_user_password: ******\n"), std::string::npos) << ok.out;
  // The password must be missing from the whole output, not just from its own line.
  EXPECT_EQ(ok.out.find("hunter2"), std::string::npos) << ok.out;
}

}  // namespace
