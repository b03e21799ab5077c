/*
 * Checks at three logger levels that a violated Assert writes one INFO line, and that nothing is
 * written when the condition holds or the level filters INFO out.
 */
#include "common/toolkit/Assert.h"

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"

namespace {

TEST(Assert, LogsOnlyViolatedExpectationsAtInfo) {
  struct Case {
    int level;
    bool condition;
    bool logged;
  };
  const Case cases[] = {{Log_DBG, true, false}, {Log_INFO, false, true}, {Log_WARN, false, false}};
  for (const auto& c : cases) {
    LogCapture log(c.level);
    Assert(c.condition, "queue\nempty");
    auto lines = log.Lines();
    // Stops the test on a wrong count, because lines[0] is read next.
    ASSERT_EQ(lines.size(), c.logged ? 1u : 0u) << c.level << " " << c.condition;
    if (c.logged) {
      EXPECT_EQ(lines[0].rfind("[INFO] ", 0), 0u) << lines[0];
      // The text is escaped like every outside text in a log line.
      EXPECT_NE(lines[0].find(" Assert:412] Unexpected condition queue\\nempty"), std::string::npos) << lines[0];
    }
  }
}

}  // namespace
