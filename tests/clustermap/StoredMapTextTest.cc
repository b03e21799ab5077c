/*
 * Checks the functions that turn stored text into numbers, in hex and in decimal, with an upper
 * limit passed by the caller. One table runs the same text through both readers, so it also shows
 * where the two bases differ. Separate checks cover the id readers and the full 32-bit range.
 */
#include "clustermap/StoredMapText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The number readers take a stored text only when all of it is one number
// that fits: anything strtoul would cut, wrap or partly read is refused.
TEST(StoredMapTextTest, NumbersReadWholeOrNotAtAll) {
  // The text 10000 is 65536 in hex, one above the limit, but fits in decimal. A leading zero does
  // not mean octal: 026 reads as 26.
  struct Case {
    std::string text;
    std::optional<uint32_t> hex16;
    std::optional<uint32_t> dec16;
  } cases[] = {
      {"1f", 0x1F, std::nullopt},
      {"1F", 0x1F, std::nullopt},
      {"0x1a", 0x1A, std::nullopt},
      {"0X1A", 0x1A, std::nullopt},
      {"26", 0x26, 26},
      {"026", 0x26, 26},
      {"ffff", 0xFFFF, std::nullopt},
      {"65535", std::nullopt, 65535},
      {"10000", std::nullopt, 10000},
      {"10001", std::nullopt, 10001},
      {"65536", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1g", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t value = 7;
    bool hex = StoredMapText::ReadHex(c.text, 0xFFFF, &value);
    EXPECT_EQ(hex ? std::optional<uint32_t>(value) : std::nullopt, c.hex16);
    value = 7;
    bool dec = StoredMapText::ReadDec(c.text, 0xFFFF, &value);
    EXPECT_EQ(dec ? std::optional<uint32_t>(value) : std::nullopt, c.dec16);
  }
  // Ids: 0 names nothing.
  uint16_t id = 5;
  EXPECT_FALSE(StoredMapText::ReadHexId("0", &id));
  EXPECT_FALSE(StoredMapText::ReadDecId("00", &id));
  // A refused read leaves the output as it was.
  EXPECT_EQ(id, 5);
  uint32_t node = 0;
  EXPECT_TRUE(StoredMapText::ReadHex("FFFFFFFF", 0xFFFFFFFF, &node));
  EXPECT_EQ(node, 0xFFFFFFFFu);
  // This is 2^32, which would wrap to 0 in 32 bits.
  EXPECT_FALSE(StoredMapText::ReadHex("100000000", 0xFFFFFFFF, &node));
}

}  // namespace
