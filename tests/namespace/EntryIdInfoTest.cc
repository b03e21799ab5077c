// The numeric form of entry ids by which the master keys its per-directory
// records: the split into counter, node id and time, the ids too short or
// not hexadecimal to split, and the rebuilt text the tiering records are
// matched against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "namespace/EntryIdInfo.h"

namespace {

TEST(EntryIdInfoTest, SplitsCounterNodeAndTime) {
  struct Case {
    std::string id;
    EntryIdInfo parts;
    std::string rebuilt;
  };
  const std::vector<Case> cases = {
      {"1000B5F000000", {1, 0x5F000000, 0x000B}, "1000B5F000000"},
      {"A1B2C3D4" "00FF" "0000ABCD", {0xA1B2C3D4, 0xABCD, 0xFF}, "A1B2C3D400FFABCD"},
      {"3f" "000b" "5f0000aa", {0x3F, 0x5F0000AA, 0xB}, "3F000B5F0000AA"},
      // Twelve characters or fewer carry no counter.
      {"000B5F000000", {}, "000000"},
      {"pask", {}, "000000"},
      {"", {}, "000000"},
      // Parts that are not hexadecimal, or a counter beyond 32 bits.
      {"Z000B5F000000", {}, "000000"},
      {"1000B5F00000G", {}, "000000"},
      {"123456789" "000B" "5F000000", {}, "000000"},
  };
  for (const Case& c : cases) {
    EntryIdInfo got = EntryIdInfo::FromEntryId(c.id);
    EXPECT_EQ(got, c.parts) << c.id;
    EXPECT_EQ(got.ToEntryId(), c.rebuilt) << c.id;
  }
  EXPECT_EQ(EntryIdInfo::FromEntryId("1000B5F000000").str(), "(cnt=1 time=1593835520 nid=11)");
}

}  // namespace
