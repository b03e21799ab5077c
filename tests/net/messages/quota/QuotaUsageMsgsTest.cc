// The quota usage answers: the record layouts the usage answer's feature
// flags choose, the exceeded-quota answer without the compat extra word,
// and the counted entries of the quota information answer.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/WireHex.h"
#include "net/messages/quota/QuotaUsageMsgs.h"

namespace {

using namespace wirehex;

TEST(GetProjectQuotaDataRespMsgTest, RecordLayoutByFlags) {
  struct Case {
    uint16_t flags;
    std::string values;  // the letters in wire order
  };
  const Case cases[] = {
      {0, "abcd"},         {0x1, "abcd"},          {0x2, "abcd"},          {0x4, "abefg"},
      {0x8, "abcdf"},      {0x2 | 0x4, "abcdefg"}, {0x2 | 0x8, "abcdcdf"}, {0x4 | 0x8, "abefgcdf"},
      {0xE, "abcdefgcdf"},
  };
  ProjectQuotaUsage usage{1, 2, 3, 4, 5, 6, 7};
  for (const Case& c : cases) {
    std::string record;
    for (char letter : c.values) record += U64(static_cast<uint64_t>(letter - 'a' + 1));
    GetProjectQuotaDataRespMsg msg;
    msg.feature_flags = c.flags;
    msg.quota_data = {usage};
    uint32_t total = 8 + 8 * static_cast<uint32_t>(c.values.size());
    EXPECT_EQ(PayloadHex(msg), GoldenHex(U32(0) + U32(total) + U32(1) + record)) << c.flags;
  }
}

TEST(GetProjectQuotaDataRespMsgTest, ValueWrittenTwiceKeepsTheLaterCopy) {
  // Flags 0x4 and 0x8: A B E F G C D F, eight values, F twice.
  std::string record = U64(1) + U64(2) + U64(5) + U64(60) + U64(7) + U64(3) + U64(4) + U64(6);
  GoldenDecode decode;
  GetProjectQuotaDataRespMsg got;
  ASSERT_TRUE(decode(got, 0x4 | 0x8, U32(0) + U32(8 + 64) + U32(1) + record));
  ASSERT_EQ(got.quota_data.size(), 1u);
  EXPECT_EQ(got.quota_data.front().f, 6u);
  EXPECT_EQ(got.quota_data.front().c, 3u);
}

TEST(RequestExceededQuotaRespMsgTest, NoCompatExtraWord) {
  std::string hex = U16(1) + U32(2) + U32(3) + U32(12) + U32(1) + U32(9) + U32(0xFFFFFFFE);
  for (uint8_t compat : {uint8_t{0x01}, uint8_t{0x03}}) {
    GoldenDecode decode;
    RequestExceededQuotaRespMsg got;
    got.compat_flags = compat;
    ASSERT_TRUE(decode(got, 0, hex)) << int{compat};
    EXPECT_EQ(got.short_id, 1);
    EXPECT_EQ(got.ids, (std::list<uint32_t>{9}));
    EXPECT_EQ(got.trailing_value, -2);
    EXPECT_EQ(got.compat_extra, 0u);
    EXPECT_EQ(PayloadHex(got), GoldenHex(hex));
  }
}

TEST(GetQuotaInfoRespMsgTest, CountedEntries) {
  std::string entry = U64(1) + U64(2) + U32(3) + U32(4) + U8(1);
  GoldenDecode decode;
  GetQuotaInfoRespMsg got;
  ASSERT_TRUE(decode(got, 0, U32(5) + U32(1) + entry));
  ASSERT_EQ(got.entries.size(), 1u);
  EXPECT_EQ(got.entries.front().value_1, 1u);
  EXPECT_EQ(got.entries.front().word_2, 4u);
  EXPECT_TRUE(got.entries.front().flag);

  // Count 2 with 49 entry bytes: fails and keeps the first entry.
  GoldenDecode cut;
  GetQuotaInfoRespMsg partial;
  std::string short_entry = entry.substr(0, entry.size() - 3);
  EXPECT_FALSE(cut(partial, 0, U32(5) + U32(2) + entry + short_entry));
  EXPECT_EQ(partial.entries.size(), 1u);
}

TEST(GetDefaultQuotaRespMsgTest, MissingValueFails) {
  GoldenDecode decode;
  GetDefaultQuotaRespMsg got;
  EXPECT_FALSE(decode(got, 0, U64(1) + U64(2) + U64(3)));
  EXPECT_EQ(got.default_3, 3u);
  EXPECT_EQ(got.default_4, 0u);
}

}  // namespace
