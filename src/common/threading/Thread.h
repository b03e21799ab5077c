// Thread: the base of every long-lived thread of the agent. A Thread owns a
// name, a POSIX thread and a stop flag with the mutex and condition variable
// that guard it. The new thread names itself (log name and kernel name),
// takes over the application pointer of the thread that constructed the
// object, and then runs the virtual Run().
//
// Threading: TerminateSelf() and IsTerminating() may be called from any
// thread, before or after Start(). Start, Join and TimedJoin are called by the
// owner, never by the thread itself. The destructor neither joins nor
// detaches: owners join first.
//
// The same header holds the process-wide fatal-signal handler and the masking
// of SIGINT and SIGTERM around the start of the modules.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>

#include "common/threading/Mutex.h"
#include "common/toolkit/SysInfo.h"

class ThreadingApp;

class Thread {
 public:
  explicit Thread(std::string name);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Creates the POSIX thread. Throws std::system_error "Failed to
  // pthread_create" with the error number; the handle is then reset.
  void Start();
  // Creates the thread bound to `cpus`. Failures are logged (WARN), not
  // thrown; the handle then stays 0.
  void StartOnCpuSet(const cpu_set_t& cpus);
  // Starts on the CPUs of one NUMA node, as SysInfo::NrCoresOnNode reads
  // them through `platform`, or unbound when the node has none.
  void StartOnNumaNode(unsigned node, const SysPlatform& platform = SysPlatform());

  // 0, or the error number of pthread_detach.
  int detach();
  // Wait for the end of the thread; on a thread never started (or already
  // joined) they return at once and set the joined flag.
  virtual void Join();
  // False when the thread still runs after `ms`. Throws std::system_error
  // "Failed to pthread_timedjoin_np" on any other failure.
  virtual bool TimedJoin(int ms);
  // Sets the stop flag and wakes every waiter of the thread's condition
  // variable. Returns at once.
  virtual void TerminateSelf();
  bool IsTerminating();

  const std::string& GetName() const { return name_; }
  bool IsJoined() const { return joined_.load(); }
  bool IsStarted() const { return handle_ != 0; }
  // In prefix mode the kernel name is "<process name>/<name>"; set before
  // Start (the application turns it on for the main thread).
  void SetPrefixMode(bool on) { prefix_mode_ = on; }
  // Added to the scheduling priority the new thread inherits; set before
  // Start.
  void SetNiceIncrement(int increment) { nice_increment_ = increment; }

  // The POSIX entry function; `thread` is the Thread.
  static void* RunStatic(void* thread);

  // Log name of the calling thread (the name the logger prints).
  static void SetCurrentThreadName(std::string name);
  // Kernel name of the calling thread, cut to 15 characters; in prefix mode
  // of the calling thread's Thread the process name and "/" come first.
  static void SetCurrentKernelThreadName(std::string name);
  static void SetCurrentThreadNames(std::string name);

  // The application of the calling thread, or nullptr.
  static ThreadingApp* CurrentApp();
  // Sets the calling thread's application (the initial thread sets it for
  // itself; new threads take it from their Thread object).
  static void SetCurrentApp(ThreadingApp* app);
  // The Thread object running on the calling thread, or nullptr.
  static Thread* Current();
  // Makes `thread` the calling thread's object (the initial thread, whose
  // body is not started through Start).
  static void SetCurrent(Thread* thread);

  // Installs SignalHandler for SIGFPE, SIGBUS, SIGILL and SIGABRT.
  static void RegSignalHandler();
  // Writes the signal's fixed text and the backtrace to the log descriptor,
  // then ends the process with the signal's default action. Does only
  // async-signal-safe work.
  static void SignalHandler(int signal);
  // The fixed log text of a fatal signal, ending in a line feed.
  static const char* FatalSignalText(int signal);

  // Add or remove SIGINT and SIGTERM in the calling thread's mask; true when
  // the mask was changed.
  static bool BlockInterruptSignals();
  static bool UnblockInterruptSignals();

 protected:
  // The thread body. Bodies poll IsTerminating() and wait on cond_ with
  // time-outs.
  virtual void Run() = 0;

  // Waits on the thread's condition variable until the stop flag is set or
  // `timeout` has passed; answers the stop flag.
  bool WaitForTerminate(std::chrono::milliseconds timeout);

  // Guards stop_; cond_ is the thread's own wait point.
  Mutex mutex_;
  std::condition_variable cond_;

 private:
  // Constant after construction (prefix mode: until Start).
  const std::string name_;
  ThreadingApp* app_;
  bool prefix_mode_ = false;
  int nice_increment_ = 0;

  // Touched by the owner only.
  pthread_t handle_ = 0;
  pthread_attr_t attr_;

  // Written by the thread itself in prefix mode.
  std::string kernel_prefix_;

  bool stop_ GUARDED_BY(mutex_) = false;

  // Thread-safe by itself.
  std::atomic<bool> joined_{false};
};

// The members of the set among CPUs 0 to 127, ascending, each followed by ",".
std::string CpuSetToStr(const cpu_set_t& cpus);
