/*
 * Checks the names, CPU binding, application pointer and stop flag a new thread ends up with, and
 * what the fatal signal handler logs. A test wraps a lambda in a FunctionThread, starts it and
 * lets the lambda record what it sees from inside. Where the results go into plain locals, they
 * are read after the join, which is what makes them readable without a lock. The signal cases run
 * in a forked child, because the signal ends the whole process; the parent then reads the log file
 * the child left.
 */
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "common/threading/FakeThreadingApp.h"
#include "common/threading/Thread.h"
#include "common/toolkit/SysInfo.h"
#include "common/toolkit/ThreadName.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace {

std::string KernelName() {
  // Linux keeps a thread name of at most 15 characters plus a terminating zero, so PR_GET_NAME
  // writes up to 16 bytes; the zeroed spare byte keeps the array terminated.
  char name[17] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  return name;
}

// Both names are kept because they can differ: the kernel's copy is cut to 15 characters, the one
// used for logging is not.
struct SeenNames {
  std::string log;
  std::string kernel;
};

// Runs a thread named `name` and reports the names it saw on itself.
SeenNames RunNamed(const std::string& name, bool prefix_mode) {
  SeenNames seen;
  // The body writes into `seen` by reference, so the Join below has to come before the return.
  FunctionThread thread(name, [&](FunctionThread&) {
    seen.log = ThreadName::CurrentOrUnknown();
    seen.kernel = KernelName();
  });
  thread.SetPrefixMode(prefix_mode);
  thread.Start();
  thread.Join();
  return seen;
}

// A 20-character name shows the cut: the log keeps all of it, the kernel the first 15 characters.
// The 15-character name marks the boundary and passes whole.
TEST(ThreadTest, NamesTheNewThreadForLogAndKernel) {
  struct Case {
    std::string name;
    std::string kernel;
  } cases[] = {
      {"coresync", "coresync"},
      {"a-twenty-char-name-x", "a-twenty-char-n"},
      {"exactly15charsx", "exactly15charsx"},
  };
  for (const auto& c : cases) {
    SeenNames seen = RunNamed(c.name, false);
    EXPECT_EQ(seen.log, c.name);
    EXPECT_EQ(seen.kernel, c.kernel) << c.name;
  }
}

// With the prefix on, the kernel name is the creator's name, a slash and the thread's own name.
// "lorm-agent" (10) plus "/main" (5) gives exactly the 15 characters that fit.
TEST(ThreadTest, PrefixModeKeepsTheCreatorsNameInFront) {
  struct Case {
    std::string creator_name;  // inherited by the new thread
    std::string kernel;
  } cases[] = {
      {"lorm-agent", "lorm-agent/main"},
      {"lorm-agent/old", "lorm-agent/main"},   // cut at its first "/"
      {"fifteen-chars-x", "fifteen-chars-x"},  // no room left: unchanged
  };
  for (const auto& c : cases) {
    std::string kernel;
    // The rename happens on a throwaway thread, because PR_SET_NAME changes the calling thread and
    // would otherwise leave the test runner renamed for the next case.
    std::thread creator([&] {
      prctl(PR_SET_NAME, c.creator_name.c_str(), 0, 0, 0);
      kernel = RunNamed("main", true).kernel;
    });
    creator.join();
    EXPECT_EQ(kernel, c.kernel) << c.creator_name;
  }
}

TEST(ThreadTest, ThreadsNeverStartedJoinAtOnce) {
  FunctionThread joined("never1", [](FunctionThread&) {});
  joined.Join();
  EXPECT_TRUE(joined.IsJoined());

  FunctionThread timed("never2", [](FunctionThread&) {});
  // With no thread to wait for, this returns at once; a join that really waited would stall here
  // for up to a minute.
  EXPECT_TRUE(timed.TimedJoin(60000));
  EXPECT_TRUE(timed.IsJoined());
}

TEST(ThreadTest, TimedJoinTimesOutWhileRunningAndSucceedsAfterStop) {
  FunctionThread thread("sleeper", [](FunctionThread& self) {
    // WaitForTerminate returns true once a stop is requested; a false return just means 5 s passed
    // without one, so the loop waits again.
    while (!self.WaitForTerminate(std::chrono::milliseconds(5000))) {
    }
  });
  thread.Start();
  // A join that times out leaves the thread joinable, which is why the later TimedJoin can still
  // succeed.
  EXPECT_FALSE(thread.TimedJoin(50));
  EXPECT_FALSE(thread.IsJoined());
  thread.TerminateSelf();
  EXPECT_TRUE(thread.TimedJoin(10000));
  EXPECT_TRUE(thread.IsJoined());
  thread.Join();  // a second join is harmless
}

TEST(ThreadTest, StopRequestedBeforeStartIsSeenAtFirstCheck) {
  std::promise<bool> seen;
  FunctionThread thread("early", [&](FunctionThread& self) { seen.set_value(self.IsTerminating()); });
  // The request comes before the thread exists, so Start must not reset the stop flag.
  thread.TerminateSelf();
  thread.Start();
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(ThreadTest, NewThreadTakesOverTheCreatorsApplication) {
  FakeThreadingApp app;
  ThreadingApp* seen = nullptr;
  {
    ScopedApp scoped(&app);
    // CurrentApp is asked on the new thread, not the creator. `seen` starts as null, so a body
    // that found no application would fail the comparison.
    FunctionThread thread("apptaker", [&](FunctionThread&) { seen = Thread::CurrentApp(); });
    thread.Start();
    thread.Join();
  }
  EXPECT_EQ(seen, &app);
}

// Numbers come out ascending whatever the insertion order, each followed by a comma, so {5, 1, 0}
// gives "0,1,5," with the comma at the end.
TEST(ThreadTest, CpuSetText) {
  struct Case {
    std::vector<int> cpus;
    std::string text;
  } cases[] = {
      {{}, ""}, {{0, 2}, "0,2,"}, {{5, 1, 0}, "0,1,5,"}, {{127, 128, 300}, "127,"},  // bound, but not listed beyond 127
  };
  for (const auto& c : cases) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : c.cpus) CPU_SET(cpu, &set);
    EXPECT_EQ(CpuSetToStr(set), c.text);
  }
}

TEST(ThreadTest, StartOnCpuSetRunsOnThoseCpusAndLogsThem) {
  LogCapture log(3);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  // The process may be confined to some of the machine's CPUs, so the test binds to the first
  // permitted one rather than assuming CPU 0.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);

  cpu_set_t seen;
  CPU_ZERO(&seen);
  // A pid of 0 means the calling thread, so the mask has to be read inside the body.
  FunctionThread thread("pinned", [&](FunctionThread&) { sched_getaffinity(0, sizeof(seen), &seen); });
  thread.StartOnCpuSet(one);
  ASSERT_TRUE(thread.IsStarted());
  thread.Join();
  EXPECT_TRUE(CPU_EQUAL(&seen, &one));
  // The trailing comma matters: without it, "cpuset=1" would also match a line for CPU 12.
  EXPECT_TRUE(log.Contains("Start thread=pinned on cpuset=" + std::to_string(first) + ","));
}

// Binding to a NUMA node goes through the one reader of the node's CPUs:
// a node of the platform's tree binds the thread to its CPUs, a missing one
// is logged by the reader and the thread starts unbound.
TEST(ThreadTest, StartOnNumaNodeUsesTheNodesCpus) {
  TempDir dir;
  SysPlatform platform;
  // The node tree is built in a temporary directory, so the result does not depend on the NUMA
  // layout of the machine running the test.
  platform.numa_node_root = dir.File("node");
  // A CPU this process may run on, as node 0's only one.
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) cpu++;
  std::filesystem::create_directories(platform.numa_node_root + "/node0");
  dir.Write("node/node0/cpu" + std::to_string(cpu), "");

  struct Case {
    unsigned node;
    bool bound;
  };
  for (const Case& c : {Case{0, true}, Case{5, false}}) {
    SCOPED_TRACE(c.node);
    LogCapture log(Log_INFO);
    // Holds the number of CPUs in the thread's mask, -1 if the mask was not read, or -2 if it has
    // one CPU but the wrong one.
    int seen = -1;
    FunctionThread thread("numa", [&](FunctionThread&) {
      cpu_set_t mine;
      if (pthread_getaffinity_np(pthread_self(), sizeof(mine), &mine) == 0) seen = CPU_COUNT(&mine);
      if (seen == 1 && !CPU_ISSET(cpu, &mine)) seen = -2;
    });
    thread.StartOnNumaNode(c.node, platform);
    thread.Join();
    const std::string text = log.Content();
    if (c.bound) {
      EXPECT_EQ(seen, 1) << "bound to node 0's one CPU";
      EXPECT_NE(text.find("] Start thread=numa on cpuset=" + std::to_string(cpu) + ",\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("[WARN]"), std::string::npos) << text;
    } else {
      // An unbound thread inherits its creator's mask, so it sees as many CPUs as the test itself.
      EXPECT_EQ(seen, CPU_COUNT(&allowed)) << "unbound";
      EXPECT_NE(text.find(" NrCoresOnNode:"), std::string::npos) << text;
      EXPECT_NE(text.find("] " + platform.numa_node_root + "/node5 dont exist\n"), std::string::npos) << text;
      EXPECT_NE(text.find("[INFO] "), std::string::npos) << text;
      EXPECT_NE(text.find("] Failed to find cpu on numa=5 self=numa\n"), std::string::npos) << text;
    }
  }
}

// Runs `body` in a child process; answers the signal that ended it (0 when it
// exited), waiting at most 20 s.
int SignalOfChild(const std::function<void()>& body) {
  // Flushes stdio first, since fork copies unflushed buffers and the same text could then be
  // written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips the exit handlers and static destructors copied from the parent, so the child
    // does not run the test program's own shutdown.
    _exit(0);
  }
  int status = 0;
  // WNOHANG makes each poll return immediately; `status` is filled in once waitpid returns the
  // child's pid.
  if (WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20),
                std::chrono::milliseconds(1))) {
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  // No signal has the number -1, so a child that hung fails the caller's comparison.
  return -1;
}

TEST(ThreadTest, FatalSignalIsLoggedWithBacktraceThenEndsTheProcess) {
  struct Case {
    int signal;
    std::string text;
  } cases[] = {
      {SIGABRT, "Received a SIGABRT and shutting down..."},
      {SIGFPE, "Received a SIGFPE and shutting down..."},
      {SIGILL, "Received a SIGILL and shutting down..."},
      {SIGBUS, "Received a SIGBUS and shutting down..."},
      {SIGUSR1, "Received an unknown signal=" + std::to_string(SIGUSR1) + " and shutting down..."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.File("agent.log");
    int ended_by = SignalOfChild([&] {
      // The child starts with a copy of the parent's logger; it is dropped so that the new one
      // writes to the file the parent will read.
      Logger::logger_.reset();
      Logger::Install(std::make_unique<Logger>(3, path));
      Thread::RegSignalHandler();
      // SIGUSR1 is attached by hand to reach the handler's branch for signals it has no name for.
      signal(SIGUSR1, Thread::SignalHandler);
      std::thread([&] {
        ThreadName::SetCurrent("w1");
        raise(c.signal);
      }).join();
    });
    // After logging, the process must still die from the original signal, so that its parent sees
    // the real cause.
    EXPECT_EQ(ended_by, c.signal) << c.text;
    std::string log = ReadWholeFile(path);
    EXPECT_NE(log.find(c.text + "\nBacktrace:\n"), std::string::npos) << log;
    // backtrace_symbols_fd writes one line per frame after the header
    size_t header = log.find("Backtrace:\n");
    ASSERT_NE(header, std::string::npos);
    // 11 is the length of "Backtrace:\n", so at least one byte must follow the header.
    EXPECT_GT(log.size(), header + 11);
  }
}

TEST(ThreadTest, InterruptSignalsBlockedInCallingThreadOnly) {
  // Signal masks belong to a thread, so a short-lived one is used and the test runner's own mask
  // stays as it was.
  std::thread([] {
    ASSERT_TRUE(Thread::BlockInterruptSignals());
    sigset_t mask;
    // With a null new set, pthread_sigmask changes nothing and just reports the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGINT));
    EXPECT_TRUE(sigismember(&mask, SIGTERM));
    ASSERT_TRUE(Thread::UnblockInterruptSignals());
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGINT));
    EXPECT_FALSE(sigismember(&mask, SIGTERM));
  }).join();
}

}  // namespace
