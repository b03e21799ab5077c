/*
 * Forks, runs a callback in the child and carries its string back to the parent through a pipe.
 * End of file on the pipe marks the end of the report, and waitpid then reaps the child on both
 * the normal and the timed-out path.
 */
#include "support/ChildReport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <exception>

#include <sys/wait.h>

std::string RunInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& e) {
      report = std::string("exception: ") + e.what();
    }
    for (size_t done = 0; done < report.size();) {
      ssize_t n = write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and static destructors copied from the test process.
    _exit(0);
  }
  // While the parent held this write end, read could not report end of file after the child exits.
  close(fds[1]);
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n > 0) {
      report.append(buf, static_cast<size_t>(n));
    } else {
      ended = true;
    }
  }
  close(fds[0]);
  if (!ended) {
    kill(pid, SIGKILL);
    report += "\n";
    report += kChildTimedOut;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return report;
}
