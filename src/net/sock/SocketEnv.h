// SocketEnv: what the sockets take from their surroundings -- the
// application's configuration values and the monotonic clocks that time slow
// operations. The defaults are the real ones: no application (built-in
// values) and clock_gettime. The application installs its configuration
// reader at start-up; tests install fakes.
//
// Threading: the installed functions are read on every use without a lock
// (atomics); install them before sockets are used from other threads. The
// functions themselves must be callable from any thread.
#pragma once

#include <time.h>

// The configuration values a socket reads at the moment of use.
struct SocketConfigValues {
  int timeout_sock_conn_ms = 5000;
  int tcp_keep_idle_secs = 3;
  int tcp_keep_interval_secs = 1;
  int tcp_keep_count = 3;
};

class SocketEnv {
 public:
  // Fills `values` from the calling thread's application and returns true;
  // false when the thread does not belong to the application.
  using ConfigFn = bool (*)(SocketConfigValues* values);
  // The current time of `clock` (CLOCK_MONOTONIC or CLOCK_MONOTONIC_COARSE).
  using ClockFn = timespec (*)(clockid_t clock);

  // Null restores the default.
  static void SetConfigSource(ConfigFn fn);
  static void SetClock(ClockFn fn);

  // The configuration of the calling thread's application; false (and
  // `values` untouched) on a thread outside it.
  static bool Config(SocketConfigValues* values);
  static timespec Now(clockid_t clock);
};
