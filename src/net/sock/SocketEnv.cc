/*
 * Keeps the configuration reader and the clock in two replaceable slots that start with working
 * defaults; the setters swap null for those defaults, so Config and Now call through without a
 * null check.
 */
#include "net/sock/SocketEnv.h"

#include <atomic>

namespace {

bool NoApplication(SocketConfigValues*) {
  return false;
}

timespec SystemClock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

std::atomic<SocketEnv::ConfigFn> config_fn{NoApplication};
std::atomic<SocketEnv::ClockFn> clock_fn{SystemClock};

}  // namespace

void SocketEnv::SetConfigSource(ConfigFn fn) {
  config_fn.store(fn ? fn : NoApplication);
}
void SocketEnv::SetClock(ClockFn fn) {
  clock_fn.store(fn ? fn : SystemClock);
}

bool SocketEnv::Config(SocketConfigValues* values) {
  return config_fn.load()(values);
}
timespec SocketEnv::Now(clockid_t clock) {
  return clock_fn.load()(clock);
}
