// SignalWaiter: the one thread that takes SIGINT, SIGTERM and SIGALRM. The
// program entry blocks these signals before any thread exists, so every
// thread inherits the blocked mask and they reach the process only here,
// at any moment of start-up, run and stop.
//
// SIGINT and SIGTERM log and stop the application's modules; a second one of
// the same kind ends the process at once with the signal's default action.
// SIGALRM never stops the daemon: it ticks the S3 event receiver's timers.
//
// Threading: the owner starts, stops (TerminateSelf) and joins it; the
// application must outlive it.
#pragma once

#include <signal.h>

#include <atomic>

#include "common/threading/Thread.h"

class AbstractApp;

class SignalWaiter : public Thread {
 public:
  explicit SignalWaiter(AbstractApp& app);
  ~SignalWaiter() override;

  // Blocks the signals this thread takes in the calling thread; call before
  // any other thread is created. True when the mask was changed.
  static bool BlockSignals();

  void TerminateSelf() override;

  // The reaction to one signal, as the waiting loop runs it.
  void SignalHandler(int signal);

 protected:
  void Run() override;

 private:
  static sigset_t Signals();

  AbstractApp& app_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  // Touched by the waiting thread only.
  bool seen_int_ = false;
  bool seen_term_ = false;
};
