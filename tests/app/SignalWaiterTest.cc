/*
 * Calls SignalWaiter's handler directly, with no real signal delivered, and checks what reaches
 * the application and the log. A counting application records the StopModules calls, so a first
 * SIGTERM or SIGINT must show one stop each and SIGALRM neither a stop nor a log line. The
 * repeated signal is tried in a forked child, whose wait status tells the parent how it ended.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app/MinimalApp.h"
#include "app/SignalWaiter.h"
#include "common/toolkit/LogCapture.h"
#include "support/WaitUntil.h"

namespace {

class StopCountingApp : public MinimalApp {
 public:
  void StopModules() override { stops++; }
  std::atomic<int> stops{0};
};

}  // namespace

TEST(SignalWaiterTest, FirstInterruptStopsAlarmDoesNot) {
  AbstractApp::did_runtime_check_ = true;
  struct Case {
    std::vector<int> signals;
    int stops;
    const char* line;
  };
  const Case cases[] = {
      {{SIGTERM}, 1, "Received a SIGTERM. Shutting down..."},
      {{SIGINT}, 1, "Received a SIGINT. Shutting down..."},
      {{SIGALRM, SIGALRM}, 0, nullptr},
      // One of each kind: each is the first of its kind.
      {{SIGINT, SIGTERM}, 2, "Received a SIGINT. Shutting down..."},
  };
  for (const Case& c : cases) {
    LogCapture log(Log_ERR);
    StopCountingApp app;
    SignalWaiter waiter(app);
    for (int signal : c.signals) waiter.SignalHandler(signal);
    EXPECT_EQ(app.stops.load(), c.stops);
    if (c.line) {
      EXPECT_EQ(log.Find("ERR", c.line).size(), 1u) << c.line;
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

// A second signal of the same kind ends the process with that signal's
// default action; run in a child process, which it ends.
TEST(SignalWaiterTest, RepeatedInterruptEndsTheProcessAtOnce) {
  AbstractApp::did_runtime_check_ = true;
  for (int signal : {SIGTERM, SIGINT}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SignalWaiter::BlockSignals();
      StopCountingApp app;
      SignalWaiter waiter(app);
      waiter.SignalHandler(signal);
      waiter.SignalHandler(signal);
      // Reached only if the second call returns; the child then exits normally and the parent's
      // WIFSIGNALED check fails.
      _exit(0);
    }
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs. After ten seconds the child is killed
    // and reaped, so none outlives the test.
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(10))) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "child did not end";
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << signal;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal);
    }
  }
}
