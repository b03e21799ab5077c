/*
 * Runs tables of time texts, some malformed, through the comparison and the list sorting of the
 * timer settings.
 */
#include <gtest/gtest.h>

#include "s3link/S3TimerCfg.h"

namespace {

TEST(S3TimerCfgTest, OrdersByTimeOfDay) {
  struct Case {
    const char* lhs;
    const char* rhs;
    bool less;
  };
  // As plain text 9:05 would sort after 09:10, so the hours have to compare as numbers.
  const Case cases[] = {
      {"07:30", "08:00", true}, {"08:00", "07:30", false}, {"07:30", "07:30", false},
      {"9:05", "09:10", true},  {"x:10", "00:20", true},   {"10", "09:59", false},
  };
  for (const Case& c : cases) EXPECT_EQ(S3TimerCfg::cmp_time(c.lhs, c.rhs), c.less) << c.lhs << " " << c.rhs;
}

TEST(S3TimerCfgTest, SortedLists) {
  struct Case {
    const char* timer;
    const char* sorted;
  };
  // Empty items vanish when several times are sorted, but a single time keeps its stray commas.
  const Case cases[] = {
      {"08:00,,07:30", "07:30,08:00"},
      {",08:00,", ",08:00,"},
      {"23:00,00:00,12:30,12:05", "00:00,12:05,12:30,23:00"},
      {",,", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S3TimerCfg::GetSortedTimer(c.timer), c.sorted) << c.timer;
}

}  // namespace
