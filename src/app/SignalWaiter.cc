/*
 * Turns process signals into ordinary calls on one thread. Run polls a signalfd for the blocked
 * signals and an eventfd for the stop request, and passes each signal it reads to SignalHandler.
 * Because the handler runs as normal thread code, it may log and stop modules, which a real signal
 * handler could not do safely.
 */
#include "app/SignalWaiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/AbstractApp.h"
#include "common/toolkit/Log.h"
#include "s3link/receiver/Utils.h"

SignalWaiter::SignalWaiter(AbstractApp& app) : Thread("sigwait"), app_(app) {
  sigset_t set = Signals();
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    // errno is saved first because close may change it; the destructor does not run when a
    // constructor throws, so the open descriptor is closed here.
    int err = errno;
    if (signal_fd_ >= 0) close(signal_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
    throw std::system_error(err, std::generic_category(), "Failed to open the signal descriptors");
  }
}

SignalWaiter::~SignalWaiter() {
  close(signal_fd_);
  close(stop_fd_);
}

sigset_t SignalWaiter::Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGALRM);
  return set;
}

bool SignalWaiter::BlockSignals() {
  sigset_t set = Signals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void SignalWaiter::TerminateSelf() {
  Thread::TerminateSelf();
  uint64_t one = 1;
  // poll waits without a timeout, so this write is what wakes Run. The counter is never read back,
  // so a stop requested before poll starts is still seen.
  ssize_t ignored = write(stop_fd_, &one, sizeof(one));
  (void)ignored;
}

void SignalWaiter::Run() {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (!IsTerminating()) {
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LOG(GENERAL, ERR, "Failed to wait for signals err={}", errno);
      return;
    }
    // Stop is checked first: a signal that arrives together with it is left unhandled.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    signalfd_siginfo info{};
    if (read(signal_fd_, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) continue;
    SignalHandler(static_cast<int>(info.ssi_signo));
  }
}

void SignalWaiter::SignalHandler(int signal) {
  // SIGALRM only ticks the S3 event receiver's connection timers.
  if (signal == SIGALRM) {
    Utils::sig_handler(SIGALRM);
    return;
  }
  bool& seen = signal == SIGINT ? seen_int_ : seen_term_;
  if (signal != SIGINT && signal != SIGTERM) {
    LOG(GENERAL, ERR, "Received an unknown signal. Shutting down...");
    app_.StopModules();
    return;
  }
  if (seen) {
    // The same signal again: the user wants the process gone now.
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // raise targets the calling thread, so unblocking the signal in this thread is enough for the
    // default action to take effect.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    return;
  }
  seen = true;
  if (signal == SIGINT) {
    LOG(GENERAL, ERR, "Received a SIGINT. Shutting down...");
  } else {
    LOG(GENERAL, ERR, "Received a SIGTERM. Shutting down...");
  }
  app_.StopModules();
}
