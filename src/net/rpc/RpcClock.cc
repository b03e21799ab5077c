#include "net/rpc/RpcClock.h"

#include <errno.h>
#include <time.h>

#include "nodes/ExchangeRegistry.h"

int64_t RpcClock::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void RpcClock::SleepSeconds(int seconds) {
  // In slices, so that a retry pause ends once the application's stop has
  // aborted the exchanges instead of holding the stop for up to 10 s.
  constexpr long kSliceNs = 100 * 1000 * 1000;
  for (long slices = static_cast<long>(seconds) * 10; slices > 0; --slices) {
    if (Aborted()) return;
    timespec left{0, kSliceNs};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
}

bool RpcClock::Aborted() const {
  return exchanges_ && exchanges_->Aborted();
}

RpcClock& RpcClock::NeverAborted() {
  static RpcClock clock;
  return clock;
}
