// SocketSettings: what a socket takes from its surroundings -- the
// configuration values it reads when it is made or switched on, and the
// monotonic clocks that time its slow operations. A socket holds the
// settings it was built with; the application passes one that reads its
// configuration, and code that runs outside an application passes BuiltIn():
// the sockets' own values and the real clock.
//
// Ownership: not owned by the sockets; the settings outlive every socket
// built with them.
//
// Threading: every operation may be called from any thread at any time.
#pragma once

#include <time.h>

// The configuration values a socket reads at the moment of use.
struct SocketConfigValues {
  int timeout_sock_conn_ms = 5000;
  int tcp_keep_idle_secs = 3;
  int tcp_keep_interval_secs = 1;
  int tcp_keep_count = 3;
};

class SocketSettings {
 public:
  virtual ~SocketSettings() = default;

  // The values as they are now (dynamic ones may change between two reads).
  virtual SocketConfigValues Values() const = 0;
  // The current time of `clock` (CLOCK_MONOTONIC or CLOCK_MONOTONIC_COARSE);
  // the real clock unless replaced.
  virtual timespec Now(clockid_t clock) const;

  // The sockets' own values and the real clock.
  static const SocketSettings& BuiltIn();
};
