/*
 * Runs an object's Run() on a POSIX thread and manages that thread's start, names, stop request
 * and join. The starting functions pass the object to a static entry function, which fills the
 * thread-local pointers, sets the names and the nice value, and only then calls Run(). Stopping is
 * cooperative: a flag under the object's mutex is raised and its condition variable notified, and
 * Run() has to look at it. The handle and the joined flag decide whether a join still has anything
 * to wait for. Separate static parts report fatal signals with a backtrace and mask the interrupt
 * signals.
 */
#include "common/threading/Thread.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/toolkit/Log.h"
#include "common/toolkit/SysInfo.h"
#include "common/toolkit/ThreadName.h"

namespace {

// Both are set per thread in RunStatic and stay null in a thread not started here, unless
// SetCurrent or SetCurrentApp is called. They are plain pointers and own nothing.
thread_local Thread* curr_thread = nullptr;
thread_local ThreadingApp* curr_app = nullptr;

constexpr int kBacktraceFrames = 32;
constexpr size_t kKernelNameMax = 15;  // the 16-byte kernel field keeps one byte for the terminator

// write() may take only part of the text or be interrupted by a signal, so it loops until all is
// out; any other error drops the rest, as a signal handler has nowhere to report it.
void WriteAll(int fd, const char* text, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    len -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, strlen(text)); }

// Decimal text of a non-negative number without the allocator, for the
// signal handler.
void WriteNumber(int fd, int value) {
  char digits[16];
  int pos = sizeof(digits);
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  // Fills the buffer from its end: 31 puts '1' in digits[15] and '3' in digits[14], then two bytes
  // are written. The do-while makes 0 come out as "0".
  do {
    digits[--pos] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && pos > 0);
  WriteAll(fd, digits + pos, sizeof(digits) - pos);
}

// Changes the mask of the calling thread only; threads it creates afterwards inherit that mask.
bool ChangeInterruptMask(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return pthread_sigmask(how, &set, nullptr) == 0;
}

}  // namespace

// Takes over the app of the constructing thread, which need not be the one that calls Start();
// RunStatic makes it the new thread's current app.
Thread::Thread(std::string name) : name_(std::move(name)), app_(curr_app) { pthread_attr_init(&attr_); }

Thread::~Thread() { pthread_attr_destroy(&attr_); }

void Thread::Start() {
  LOG(GENERAL, CTX, "Start normal thread {}", name_);
  joined_ = false;
  int err = pthread_create(&handle_, &attr_, RunStatic, this);
  if (err != 0) {
    // After a failed pthread_create the handle's content is undefined; 0 turns Join(), TimedJoin()
    // and detach() into no-ops.
    handle_ = 0;
    throw std::system_error(err, std::generic_category(), "Failed to pthread_create");
  }
}

std::string CpuSetToStr(const cpu_set_t& cpus) {
  std::string text;
  for (int cpu = 0; cpu < 128; cpu++) {
    if (CPU_ISSET(cpu, &cpus)) text += std::to_string(cpu) + ",";
  }
  return text;
}

// Failures here are only logged, while Start() throws, so the caller does not learn that no thread
// runs. The affinity goes into a local attribute object rather than attr_, so a later Start() is
// not pinned by it.
void Thread::StartOnCpuSet(const cpu_set_t& cpus) {
  std::string text = CpuSetToStr(cpus);
  LOG(GENERAL, INFO, "Start thread={} on cpuset={}", name_, text);
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) {
    LOG(GENERAL, WARN, "Failed to pthread_attr_init thread={} cpuset={} err={}", name_, text, strerror(err));
    return;
  }
  err = pthread_attr_setaffinity_np(&attr, sizeof(cpu_set_t), &cpus);
  if (err != 0) {
    LOG(GENERAL, WARN, "Failed to pthread_attr_setaffinity_np thread={} cpuset={} err={}", name_, text,
        strerror(err));
    pthread_attr_destroy(&attr);
    return;
  }
  joined_ = false;
  err = pthread_create(&handle_, &attr, RunStatic, this);
  if (err != 0) {
    handle_ = 0;
    LOG(GENERAL, WARN, "Failed to pthread_create thread={} cpuset={} err={}", name_, text, strerror(err));
  }
  pthread_attr_destroy(&attr);
}

void Thread::StartOnNumaNode(unsigned node, const SysPlatform& platform) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (SysInfo::NrCoresOnNode(static_cast<int>(node), &cpus, platform) != 0) {
    StartOnCpuSet(cpus);
    return;
  }
  // Without a CPU list for the node the thread still starts, but unpinned.
  LOG(GENERAL, INFO, "Failed to find cpu on numa={} self={}", node, name_);
  Start();
}

int Thread::detach() {
  if (handle_ == 0) return 0;
  int err = pthread_detach(handle_);
  if (err == 0) return 0;
  LOG(GENERAL, INFO, "detach pthread failed. ret={}, errno={}, thread name={}", err, errno, name_);
  return err;
}

void Thread::Join() {
  // A second join of the same POSIX thread is undefined; the joined flag
  // makes repeated joins harmless.
  if (handle_ != 0 && !joined_) pthread_join(handle_, nullptr);
  joined_ = true;
}

bool Thread::TimedJoin(int ms) {
  if (handle_ == 0 || joined_) {
    joined_ = true;
    return true;
  }
  // pthread_timedjoin_np wants an absolute CLOCK_REALTIME time. With 1500 ms at a clock of 10.7 s,
  // the seconds become 11 and the nanoseconds 1200000000; the carry makes that 12.2 s. A negative
  // wait counts as 0 and just polls.
  timespec deadline{};
  if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) return false;
  if (ms < 0) ms = 0;
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int err = pthread_timedjoin_np(handle_, nullptr, &deadline);
  if (err == 0) {
    joined_ = true;
    return true;
  }
  if (err == ETIMEDOUT) return false;
  throw std::system_error(err, std::generic_category(), "Failed to pthread_timedjoin_np");
}

void Thread::TerminateSelf() {
  ScopedLock lock(mutex_);
  stop_ = true;
  cond_.notify_all();
}

bool Thread::IsTerminating() {
  ScopedLock lock(mutex_);
  return stop_;
}

bool Thread::WaitForTerminate(std::chrono::milliseconds timeout) {
  UniqueLock lock(mutex_);
  // The predicate is tested before sleeping, so a stop requested earlier returns at once, and
  // spurious wake-ups do not end the wait. The result is false only when the timeout passed
  // without a request.
  cond_.wait_for(lock.Native(), timeout, [this]() REQUIRES(mutex_) { return stop_; });
  return stop_;
}

void* Thread::RunStatic(void* arg) {
  auto* thread = static_cast<Thread*>(arg);
  // Must come before the kernel name is set, since SetCurrentKernelThreadName finds the prefix
  // settings through this pointer.
  curr_thread = thread;
  SetCurrentThreadName(thread->name_);
  SetCurrentKernelThreadName(thread->name_);
  curr_app = thread->app_;

  // getpriority may return -1 as a valid nice value, so only errno, cleared beforehand, tells it
  // from an error. On Linux the thread id limits the change to this thread.
  errno = 0;
  int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (priority != -1 || errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), priority + thread->nice_increment_);

  thread->Run();
  return nullptr;
}

void Thread::SetCurrentThreadName(std::string name) { ThreadName::SetCurrent(std::move(name)); }

void Thread::SetCurrentKernelThreadName(std::string name) {
  Thread* self = curr_thread;
  // A thread the agent did not create has no Thread object; it gets the
  // plain name rather than a prefix it cannot keep.
  if (!self || !self->prefix_mode_) {
    prctl(PR_SET_NAME, name.substr(0, kKernelNameMax).c_str(), 0, 0, 0);
    return;
  }
  // A new thread inherits its creator's kernel name, so the first call takes the prefix from
  // there, up to any slash, and keeps it for later renames. A creator named "agent/main" gives
  // "agent"; the name "StreamListener" then becomes "agent/StreamLis", cut to 15 characters.
  if (self->kernel_prefix_.empty()) {
    char current[17] = {};
    if (prctl(PR_GET_NAME, current, 0, 0, 0) != 0) return;
    current[16] = '\0';
    std::string prefix(current);
    size_t slash = prefix.find('/');
    if (slash != std::string::npos) prefix.resize(slash);
    self->kernel_prefix_ = prefix;
  }
  // A prefix of 15 characters leaves no room for the slash, so the kernel name stays as it is.
  if (self->kernel_prefix_.size() > kKernelNameMax - 1) return;
  std::string full = self->kernel_prefix_ + "/" + name;
  prctl(PR_SET_NAME, full.substr(0, kKernelNameMax).c_str(), 0, 0, 0);
}

void Thread::SetCurrentThreadNames(std::string name) {
  SetCurrentThreadName(name);
  SetCurrentKernelThreadName(std::move(name));
}

ThreadingApp* Thread::CurrentApp() { return curr_app; }
void Thread::SetCurrentApp(ThreadingApp* app) { curr_app = app; }
Thread* Thread::Current() { return curr_thread; }
void Thread::SetCurrent(Thread* thread) { curr_thread = thread; }

void Thread::RegSignalHandler() {
  // The first backtrace() loads the unwinder, which allocates; do it here so
  // that the handler itself does not.
  void* frames[1];
  backtrace(frames, 1);
  signal(SIGFPE, SignalHandler);
  signal(SIGBUS, SignalHandler);
  signal(SIGILL, SignalHandler);
  signal(SIGABRT, SignalHandler);
}

// Returns string literals, so the handler needs no formatting or allocation; null makes it write
// the signal's number instead.
const char* Thread::FatalSignalText(int signal) {
  switch (signal) {
    case SIGILL:
      return "Received a SIGILL and shutting down...\n";
    case SIGABRT:
      return "Received a SIGABRT and shutting down...\n";
    case SIGBUS:
      return "Received a SIGBUS and shutting down...\n";
    case SIGFPE:
      return "Received a SIGFPE and shutting down...\n";
    default:
      return nullptr;
  }
}

void Thread::SignalHandler(int sig) {
  // Only async-signal-safe calls: the interrupted thread may hold the
  // allocator's or the logger's lock.
  int saved_errno = errno;
  Logger* logger = Logger::logger_.get();
  int fd = logger ? logger->Fd() : STDERR_FILENO;

  const char* text = FatalSignalText(sig);
  if (text) {
    WriteText(fd, text);
  } else {
    WriteText(fd, "Received an unknown signal=");
    WriteNumber(fd, sig);
    WriteText(fd, " and shutting down...\n");
  }
  void* frames[kBacktraceFrames];
  int count = backtrace(frames, kBacktraceFrames);
  WriteText(fd, "Backtrace:\n");
  // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result.
  backtrace_symbols_fd(frames, count, fd);

  // The default action ends the process once the handler returns (the signal
  // is blocked while the handler runs).
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

bool Thread::BlockInterruptSignals() { return ChangeInterruptMask(SIG_BLOCK); }
bool Thread::UnblockInterruptSignals() { return ChangeInterruptMask(SIG_UNBLOCK); }
