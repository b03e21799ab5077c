/*
 * Decides whether a failed request is tried again and how long to wait first. Both strategies
 * combine a limit on the count with the error's own retryable flag and share one doubling delay.
 * The caller passes in the retries made so far, so the strategies hold no state per call.
 */
#include "s3/client/RetryStrategy.h"

#include <thread>
#include <utility>

namespace aws {

RetryStrategy::RetryStrategy(Sleeper sleeper) : sleeper_(std::move(sleeper)) {}

void RetryStrategy::Pause(std::chrono::milliseconds delay) const {
  if (delay.count() <= 0) return;
  if (sleeper_) {
    sleeper_(delay);
  } else {
    std::this_thread::sleep_for(delay);
  }
}

long ExponentialDelayMs(long scale_factor_ms, long attempted_retries) {
  // 2^20 x 25 ms is about seven hours; no strategy gets near it.
  constexpr long kMaxShift = 20;
  // The bounds keep the shift valid: a negative count acts as 0. With a factor of 25, count 3
  // gives 25 x 8 = 200 ms.
  long shift = attempted_retries < 0 ? 0 : (attempted_retries > kMaxShift ? kMaxShift : attempted_retries);
  return scale_factor_ms * (1L << shift);
}

DefaultRetryStrategy::DefaultRetryStrategy(long max_retries, long scale_factor_ms, Sleeper sleeper)
    : RetryStrategy(std::move(sleeper)), max_retries_(max_retries), scale_factor_ms_(scale_factor_ms) {}

bool DefaultRetryStrategy::ShouldRetry(const S3Error& error, long attempted_retries) const {
  return attempted_retries < max_retries_ && error.ShouldRetry();
}

long DefaultRetryStrategy::CalculateDelayBeforeNextRetry(const S3Error&, long attempted_retries) const {
  return ExponentialDelayMs(scale_factor_ms_, attempted_retries);
}

StandardRetryStrategy::StandardRetryStrategy(long max_attempts, Sleeper sleeper)
    : RetryStrategy(std::move(sleeper)), max_attempts_(max_attempts) {}

bool StandardRetryStrategy::ShouldRetry(const S3Error& error, long attempted_retries) const {
  // The first attempt counts too: with a limit of 3, counts 0 and 1 allow a retry and 2 does not.
  return attempted_retries + 1 < max_attempts_ && error.ShouldRetry();
}

long StandardRetryStrategy::CalculateDelayBeforeNextRetry(const S3Error&, long attempted_retries) const {
  return ExponentialDelayMs(kScaleFactorMs, attempted_retries);
}

}  // namespace aws
