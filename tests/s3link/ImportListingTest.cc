// Which object keys an import may turn into files, and the filter time a
// finished import leaves for the next one.
#include "s3link/ImportListing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using s3link::importing::IsImportableKey;
using s3link::importing::NextImportFilterTime;

TEST(ImportListingTest, OnlyKeysThatStayBelowTheRootAreImportable) {
  const std::string longest(255, 'n');
  struct Case {
    std::string key;
    bool importable;
  };
  const Case cases[] = {
      {"a", true},
      {"a/b/c.txt", true},
      {"..a/b..", true},
      {longest, true},
      {"a/" + longest, true},
      {"", false},
      {"a/", false},
      {"/a", false},
      {"a//b", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/./b", false},
      {".", false},
      {"..", false},
      {longest + "n", false},
      {"a/" + longest + "n/b", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsImportableKey(c.key), c.importable) << "key=" << c.key;
  }
}

TEST(ImportListingTest, TheFilterTimeStepsBackByTheJobAndAMinute) {
  struct Case {
    uint64_t filter_time;
    uint32_t elapsed_ms;
    uint64_t next;
  };
  const Case cases[] = {
      {30000, 50000, 0},
      {110000, 50000, 0},
      {110001, 50000, 1},
      {1700000000000, 2000, 1699999938000},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextImportFilterTime(c.filter_time, c.elapsed_ms), c.next) << c.filter_time << " " << c.elapsed_ms;
  }
}

}  // namespace
