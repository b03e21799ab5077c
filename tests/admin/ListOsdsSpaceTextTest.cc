// The space text of an OSD row: four figures with one decimal, each rounded
// to single precision before it is printed, and no trailing blank.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/ListOsdsWork.h"

namespace {

constexpr int64_t kGiB = 1LL << 30;
constexpr int64_t kMi = 1LL << 20;

TEST(ListOsdsSpaceTextTest, FormatsFourFiguresAtSinglePrecision) {
  struct Case {
    int64_t free_space, total_space, free_inodes, total_inodes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {3 * kGiB / 2, 3 * kGiB, 524288, 1048576, "<1.5GiB/3.0GiB|0.5M/1.0M>"},
      {0, 0, 0, 0, "<0.0GiB/0.0GiB|0.0M/0.0M>"},
      // A quarter GiB and one byte would print 0.3 in double precision; at
      // single precision it is exactly a quarter, which prints 0.2. A
      // quarter Mi and one inode stays above the quarter and prints 0.3.
      {kGiB / 4 + 1, kGiB / 4 + 1, kMi / 4 + 1, kMi / 4 + 1, "<0.2GiB/0.2GiB|0.3M/0.3M>"},
      {1000 * kGiB, 4096 * kGiB, 250 * kMi, 1000 * kMi, "<1000.0GiB/4096.0GiB|250.0M/1000.0M>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListOsdsWork::FormatSpace(c.free_space, c.total_space, c.free_inodes, c.total_inodes), c.text) << c.text;
  }
}

}  // namespace
