/*
 * Checks that comparing held node ids with a downloaded list splits them into added, removed and
 * kept, each in ascending order whatever the order of the download.
 */
#include "nodes/sync/NodeListDiff.h"

#include <gtest/gtest.h>

namespace synctk {
namespace {

TEST(NodeListDiffTest, AddedRemovedKept) {
  using V = std::vector<uint32_t>;
  struct Case {
    const char* what;
    V held, downloaded, added, removed, kept;
  };
  // In the last case 3 is listed twice but added once, 0 is dropped, and the repeated 2 is kept
  // once.
  const Case cases[] = {
      {"nothing changed", {1, 2}, {2, 1}, {}, {}, {1, 2}},
      {"two new", {1}, {1, 7, 3}, {3, 7}, {}, {1}},
      {"one gone", {1, 2, 3}, {1, 3}, {}, {2}, {1, 3}},
      {"empty download removes all", {4, 5}, {}, {}, {4, 5}, {}},
      {"first download adds all", {}, {9, 8}, {8, 9}, {}, {}},
      {"duplicates and id 0 in the download", {2}, {3, 3, 0, 2, 2}, {3}, {}, {2}},
  };
  for (const Case& c : cases) {
    NodeListDiff d = DiffNodeIds(c.held, c.downloaded);
    EXPECT_EQ(d.added, c.added) << c.what;
    EXPECT_EQ(d.removed, c.removed) << c.what;
    EXPECT_EQ(d.kept, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace synctk
