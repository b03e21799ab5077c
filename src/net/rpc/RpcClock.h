// RpcClock: the pauses between the attempts of an RPC and the clock they are
// measured on. The default sleeps for real on the monotonic clock and
// resumes a sleep a signal interrupted; tests inject a fake that records the
// pauses and returns at once.
//
// Threading: the default is stateless and may be shared by any threads.
#pragma once

#include <cstdint>

class RpcClock {
 public:
  virtual ~RpcClock() = default;
  // Monotonic milliseconds.
  virtual int64_t NowMs();
  // Sleeps `seconds` (nothing for 0 or less); the real clock wakes early
  // once the exchanges are aborted (the daemon's stop).
  virtual void SleepSeconds(int seconds);

  // The process-wide real clock.
  static RpcClock& Real();
};
