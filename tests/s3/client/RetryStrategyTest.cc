/*
 * Asks the two retry strategies directly, with no client or network, how many attempts they allow,
 * whether an error may be retried and how long to pause, and checks that the three answers agree.
 * The retry count passed in starts at 0 for the first retry. Pauses go to a recording function
 * instead of a real sleep.
 */
#include "s3/client/RetryStrategy.h"

#include <gtest/gtest.h>

#include <vector>

namespace aws {
namespace {

TEST(RetryStrategyTest, RetriesOnlyRetryableErrorsWithinTheirLimits) {
  const S3Error retryable(S3Errors::kSlowDown, 503, "SlowDown", "slow down", true);
  const S3Error final_error(S3Errors::kAccessDenied, 403, "AccessDenied", "denied", false);
  struct Case {
    const char* name;
    const RetryStrategy& strategy;
    long max_attempts;
  };
  DefaultRetryStrategy default_strategy;
  StandardRetryStrategy standard;
  StandardRetryStrategy single(1);
  DefaultRetryStrategy none(0);
  const Case cases[] = {
      {"default", default_strategy, 11},
      {"standard", standard, 3},
      {"standard with one attempt", single, 1},
      {"default without retries", none, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.strategy.GetMaxAttempts(), c.max_attempts);
    // With a limit of 3, the calls with 0 and 1 say yes and the call with 2 says no, which leaves
    // attempts at 3. The bound of 100 ends the loop should a strategy never refuse.
    long attempts = 1;
    while (attempts < 100 && c.strategy.ShouldRetry(retryable, attempts - 1)) attempts++;
    EXPECT_EQ(attempts, c.max_attempts);
    EXPECT_FALSE(c.strategy.ShouldRetry(final_error, 0));
    std::vector<long> pauses;
    for (long n = 0; n + 1 < c.max_attempts; n++) pauses.push_back(c.strategy.CalculateDelayBeforeNextRetry(retryable, n));
    std::vector<long> expected;
    // One pause fewer than attempts: 11 attempts give ten pauses, 25 doubling up to 12800, and a
    // single attempt gives none.
    for (long n = 0, pause = 25; n + 1 < c.max_attempts; n++, pause *= 2) expected.push_back(pause);
    EXPECT_EQ(pauses, expected);
  }
}

TEST(RetryStrategyTest, PausesGoThroughTheSleeper) {
  std::vector<long> taken;
  DefaultRetryStrategy strategy([&](std::chrono::milliseconds pause) { taken.push_back(pause.count()); });
  strategy.Pause(std::chrono::milliseconds(25));
  strategy.Pause(std::chrono::milliseconds(0));
  strategy.Pause(std::chrono::milliseconds(12800));
  EXPECT_EQ(taken, (std::vector<long>{25, 12800}));
  // Far retry counts do not overflow the pause.
  EXPECT_GT(ExponentialDelayMs(25, 1000), 0);
}

}  // namespace
}  // namespace aws
