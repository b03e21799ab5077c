#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <sys/wait.h>

#include "support/WaitUntil.h"

namespace child_process {
namespace {

constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(50);

}  // namespace
}  // namespace child_process

// Everything the child needs is made before fork, so that the child only
// calls functions that are safe in a copy of a threaded process.
pid_t SpawnInGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
                   const std::string& err) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry; entry++) envp.push_back(*entry);
  envp.push_back(nullptr);
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = out_fd < 0 || err_fd < 0 ? -1 : fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) _exit(kExecFailed);
    execvpe(args[0], args.data(), envp.data());
    _exit(kExecFailed);
  }
  if (pid > 0) setpgid(pid, pid);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  return pid;
}

int WaitExit(pid_t pid, std::chrono::steady_clock::duration limit) {
  int status = 0;
  pid_t done = 0;
  (void)WaitUntil(
      [&] {
        done = waitpid(pid, &status, WNOHANG);
        return done != 0;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(limit), child_process::kPoll);
  if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return -1;
}

// The leader is reaped only after the last signal to its group: until then
// its id, which is the group's, cannot be given to another process.
void KillGroup(pid_t pid) {
  kill(-pid, SIGTERM);
  siginfo_t info{};
  (void)WaitUntil(
      [&] {
        info.si_pid = 0;
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
      },
      child_process::kStopLimit, child_process::kPoll);
  // Whatever of the group still runs (the leader after the time-out, or
  // children that outlived it).
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
