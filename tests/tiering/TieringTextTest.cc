// The flush-timer and policy checks of the tiering configuration: which
// texts pass, which are malformed or hold the wrong count, and the INFO line
// each policy refusal leaves.
#include "tiering/TieringText.h"

#include <string>

#include <gtest/gtest.h>

#include "common/toolkit/LogCapture.h"

namespace {

// `count` valid entries joined with ','.
std::string Timers(int count) {
  std::string text;
  // The hour wraps at 24 and is padded to two digits: Timers(2) gives "00:15,01:15", and
  // Timers(25) ends in a second "00:15". Each entry is thus valid by itself, and a list of 25
  // fails on its count alone.
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::string(i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + ":15";
  return text;
}

TEST(TieringTextTest, FlushTimers) {
  using enum FlushTimerCheck;
  struct Case {
    std::string text;
    FlushTimerCheck want;
  };
  // Empty pieces are skipped, not refused: ",01:30,,13:00," counts as two timers, while "," counts
  // as none and fails on the count. From 1 to 24 timers pass. Spaces are not trimmed, so the piece
  // " 02:00" is malformed.
  const Case cases[] = {
      {"01:30", kPass},
      {"23:59", kPass},
      {"00:00", kPass},
      {",01:30,,13:00,", kPass},
      {"01:30,13:00", kPass},
      {Timers(24), kPass},
      {"1:30", kMalformed},
      {"01:3", kMalformed},
      {"24:00", kMalformed},
      {"12:60", kMalformed},
      {"0a:30", kMalformed},
      {"01-30", kMalformed},
      {"01:30:00", kMalformed},
      {"01:30, 02:00", kMalformed},
      {"01:30,2:00", kMalformed},
      // A malformed piece is reported before a count that is also wrong.
      {Timers(25) + ",x", kMalformed},
      {",", kWrongCount},
      {"", kWrongCount},
      {",,,", kWrongCount},
      {Timers(25), kWrongCount},
  };
  LogCapture log;
  for (const Case& c : cases) EXPECT_EQ(TieringText::StrToFlushTimers(c.text), c.want) << c.text;
  EXPECT_TRUE(log.Lines().empty()) << "the check logs nothing";
}

TEST(TieringTextTest, Policies) {
  const std::string kCold = "Failed to analysis coldtime. min=1, max=315360000";
  struct Case {
    std::string text;
    bool pass;
    // The one INFO line of the refusal; empty: none.
    std::string logged;
  };
  // A comma may lead the text but not end it. Sizes are compared by value, so 1024 and 1K are
  // duplicates. Five entries pass, while six are refused without a log line, as is a text with no
  // entry.
  const Case cases[] = {
      {"1M:3600", true, ""},
      {"1M:3600,1G:86400", true, ""},
      {",1M:3600,1G:86400", true, ""},
      {"1:1,2k:2,3m:3,4g:4,5t:5", true, ""},
      {"1M:315360000", true, ""},
      {"1M:3600,1G:86400,", false, "Failed to analysis policy, can not ends up with comma"},
      {"1M", false, "Failed to analysis policy, you must specify size,coldtime"},
      {"1M:", false, "Failed to analysis policy, you must specify size,coldtime"},
      {"1M:3600:5", false, "Failed to analysis policy, you must specify size,coldtime"},
      {"0:3600", false, "Failed to analysis policy, size must >= 0"},
      {"x:3600", false, "Failed to analysis policy, size must >= 0"},
      {"1M:0", false, kCold},
      {"1M:315360001", false, kCold},
      {"1M:0000000001", false, kCold},
      {"1M:-5", false, kCold},
      {"1M:3600,1M:7200", false, "Failed to analysis policy, duplicate size found"},
      {"1024:1,1K:2", false, "Failed to analysis policy, duplicate size found"},
      {"1:1,2:2,3:3,4:4,5:5,6:6", false, ""},
      {",", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // A new capture for each row, so a line logged by one text is not counted for the next.
    LogCapture log;
    EXPECT_EQ(TieringText::StrToPolicy(c.text), c.pass) << c.text;
    std::vector<std::string> lines = log.Lines();
    // Covers the passing texts and also the refusals that log nothing.
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << c.text << ": " << (lines.empty() ? "" : lines.front());
    } else {
      // Must be an ASSERT: the message below reads lines.front(), which needs at least one line.
      // Together the two checks show that the only line logged is the expected one, at INFO.
      ASSERT_EQ(lines.size(), 1u) << c.text;
      EXPECT_EQ(log.Find("INFO", c.logged).size(), 1u) << c.text << ": " << lines.front();
    }
  }
}

}  // namespace
