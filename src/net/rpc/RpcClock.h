// RpcClock: the pauses between the attempts of an RPC and the clock they are
// measured on. The real clock measures on the monotonic clock and sleeps for
// real, resuming a sleep a signal interrupted. Built over an application's
// exchange registry it also ends a pause early, and answers Aborted, once
// those exchanges are aborted (the application's stop), so that a stop never
// waits out the pauses of exchanges that can no longer succeed. Tests
// derive fakes that record the pauses and return at once.
//
// Ownership: the registry is not owned and outlives the clock.
//
// Threading: the real clock is stateless and may be shared by any threads.
#pragma once

#include <cstdint>

class ExchangeRegistry;

class RpcClock {
 public:
  // The real clock whose pauses end once `exchanges` is aborted.
  explicit RpcClock(const ExchangeRegistry& exchanges) : exchanges_(&exchanges) {}
  virtual ~RpcClock() = default;
  RpcClock(const RpcClock&) = delete;
  RpcClock& operator=(const RpcClock&) = delete;

  // Monotonic milliseconds.
  virtual int64_t NowMs();
  // Sleeps `seconds` (nothing for 0 or less).
  virtual void SleepSeconds(int seconds);
  // Whether the exchanges the pauses serve are aborted: no further attempt
  // of an RPC would get through.
  virtual bool Aborted() const;

  // The real clock that no stop ever aborts: its pauses last their full
  // time. Only for code that runs outside an application (tools,
  // benchmarks, tests); a module of the application takes the
  // application's clock, whose pauses its stop cuts short.
  static RpcClock& NeverAborted();

 protected:
  // The real clock without a registry: never aborted.
  RpcClock() = default;

 private:
  // Null for the clock without a registry.
  const ExchangeRegistry* const exchanges_ = nullptr;
};
