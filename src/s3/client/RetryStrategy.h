// RetryStrategy: whether and when the client tries a failed request again.
// The client runs one strategy inside each call: after attempt n+1 failed
// (n = 0, 1, ... retries made so far), it asks ShouldRetry(error, n) and,
// when that holds, pauses CalculateDelayBeforeNextRetry(error, n)
// milliseconds through the strategy's sleeper before the next attempt.
//
// Both strategies here retry only errors whose retryable flag is set, with
// pauses of 25 ms x 2^n (25, 50, 100, ... ms):
// - DefaultRetryStrategy: up to 10 retries (11 attempts); what every client
//   uses unless its configuration names another.
// - StandardRetryStrategy: up to `max_attempts` attempts in all (3 by
//   default).
//
// The sleeper is a seam: tests record the pauses instead of taking them.
//
// Threading: immutable after construction; one strategy may serve many
// clients and threads at once, as long as its sleeper may.
#pragma once

#include <chrono>
#include <functional>

#include "s3/client/S3Error.h"

namespace aws {

class RetryStrategy {
 public:
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  // An empty sleeper means the calling thread sleeps.
  explicit RetryStrategy(Sleeper sleeper);
  virtual ~RetryStrategy() = default;

  virtual bool ShouldRetry(const S3Error& error, long attempted_retries) const = 0;
  // Milliseconds to wait before retry number `attempted_retries` + 1.
  virtual long CalculateDelayBeforeNextRetry(const S3Error& error, long attempted_retries) const = 0;
  // The most attempts a call makes, the first one included.
  virtual long GetMaxAttempts() const = 0;

  // Waits `delay` through the sleeper.
  void Pause(std::chrono::milliseconds delay) const;

 private:
  const Sleeper sleeper_;
};

// The pause before retry n + 1: `scale_factor_ms` x 2^n, n capped so the
// product cannot overflow.
long ExponentialDelayMs(long scale_factor_ms, long attempted_retries);

class DefaultRetryStrategy : public RetryStrategy {
 public:
  explicit DefaultRetryStrategy(long max_retries = 10, long scale_factor_ms = 25, Sleeper sleeper = {});
  explicit DefaultRetryStrategy(Sleeper sleeper) : DefaultRetryStrategy(10, 25, std::move(sleeper)) {}

  bool ShouldRetry(const S3Error& error, long attempted_retries) const override;
  long CalculateDelayBeforeNextRetry(const S3Error& error, long attempted_retries) const override;
  long GetMaxAttempts() const override { return max_retries_ + 1; }

 private:
  const long max_retries_;
  const long scale_factor_ms_;
};

class StandardRetryStrategy : public RetryStrategy {
 public:
  explicit StandardRetryStrategy(long max_attempts = 3, Sleeper sleeper = {});

  bool ShouldRetry(const S3Error& error, long attempted_retries) const override;
  long CalculateDelayBeforeNextRetry(const S3Error& error, long attempted_retries) const override;
  long GetMaxAttempts() const override { return max_attempts_; }

 private:
  static constexpr long kScaleFactorMs = 25;
  const long max_attempts_;
};

}  // namespace aws
