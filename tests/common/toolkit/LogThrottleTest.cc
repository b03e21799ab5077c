#include "common/toolkit/LogThrottle.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/toolkit/LogCapture.h"

namespace {

std::atomic<long> now_ms{0};
timespec FakeClock() {
  long ms = now_ms.load();
  return timespec{ms / 1000, (ms % 1000) * 1000000};
}

TEST(LogThrottleTest, AFloodPassesAFewLinesPerWindowAndCountsTheRest) {
  LogCapture log(Log_DBG);
  now_ms = 10000;
  LogThrottle throttle("refused datagram", FakeClock, 3, 1000);
  int admitted = 0;
  for (int i = 0; i < 100; i++) admitted += throttle.Admit();
  EXPECT_EQ(admitted, 3);
  // While the window runs, nothing is reported.
  throttle.Flush();
  EXPECT_TRUE(log.Find("WARN", "similar lines left out").empty());

  // The flood goes on in the next window: the first line of it reports the
  // last window's count.
  now_ms += 1000;
  EXPECT_TRUE(throttle.Admit());
  auto reported = log.Find("WARN", "similar lines left out");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("97 similar lines left out within 1000 ms. reason=refused datagram"), std::string::npos);
  for (int i = 0; i < 10; i++) (void)throttle.Admit();

  // The flood ends: the periodic flush reports the rest once the window has
  // passed, and only once.
  now_ms += 999;
  LogThrottle::FlushAll();
  EXPECT_EQ(log.Find("WARN", "similar lines left out").size(), 1u);
  now_ms += 1;
  LogThrottle::FlushAll();
  LogThrottle::FlushAll();
  reported = log.Find("WARN", "similar lines left out");
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported[1].find("8 similar lines left out"), std::string::npos);

  // A quiet spell leaves nothing to report, and lines pass again.
  now_ms += 5000;
  throttle.Flush();
  EXPECT_TRUE(throttle.Admit());
  EXPECT_EQ(log.Find("WARN", "similar lines left out").size(), 2u);
}

}  // namespace
