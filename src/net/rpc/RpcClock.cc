#include "net/rpc/RpcClock.h"

#include <errno.h>
#include <time.h>

int64_t RpcClock::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void RpcClock::SleepSeconds(int seconds) {
  if (seconds <= 0) return;
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

RpcClock& RpcClock::Real() {
  static RpcClock clock;
  return clock;
}
