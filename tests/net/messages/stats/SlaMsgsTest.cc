// The SLA record's layout and the two SLA answers' collections.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/stats/SlaMsgs.h"

namespace {

// The offsets used here are not all multiples of 8, so the value is copied instead of read through
// a pointer. Nothing checks the range: pos + 8 must lie within the payload, which is why the
// caller asserts the size first.
uint64_t U64At(const msgcheck::Bytes& bytes, size_t pos) {
  uint64_t value;
  memcpy(&value, bytes.data() + pos, 8);
  return value;
}

// The values sit at the start and end of the tables, where a wrong entry count or a wrong
// interleaving would move them. Fields not set here keep their defaults.
SlaData SampleSla() {
  SlaData d;
  d.entry_id_first = 1;
  d.entry_id_last = 2;
  d.entry_id_middle = 3;
  d.wiops = 11;
  d.table1[0] = {21, 22};
  d.table2[0] = {23, 24};
  d.table1[1] = {25, 26};
  d.table3[0] = {31, 32};
  d.table4[8] = {47, 48};
  d.path = "/d";
  return d;
}

TEST(SlaDataTest, TablesInterleaveEntryByEntry) {
  GetSlaInfoRespMsg msg;
  msg.records = {SampleSla()};
  msgcheck::Bytes payload = msgcheck::Payload(msg);
  // word, collection head, 684-byte record, "/d" padded to 8.
  ASSERT_EQ(payload.size(), 4u + 8u + 684u + 8u);
  const size_t record = 12;
  EXPECT_EQ(U64At(payload, record + 12 + 7 * 8), 11u) << "wiops ends the fixed figures";
  // The record opens with 12 bytes and eight 8-byte figures, so the tables start 76 bytes in. Ten
  // entries of 32 bytes for tables 1 and 2 and nine for tables 3 and 4 complete it: 76 + 320 + 288
  // = 684.
  const size_t tables = record + 12 + 8 * 8;
  EXPECT_EQ(U64At(payload, tables), 21u);
  EXPECT_EQ(U64At(payload, tables + 8), 22u);
  EXPECT_EQ(U64At(payload, tables + 16), 23u) << "table 2's entry 0 follows table 1's";
  EXPECT_EQ(U64At(payload, tables + 32), 25u) << "then entry 1 of table 1";
  EXPECT_EQ(U64At(payload, tables + 10 * 32), 31u) << "tables 3 and 4 after ten double entries";
  EXPECT_EQ(U64At(payload, tables + 10 * 32 + 8 * 32 + 16), 47u);
  EXPECT_EQ(U64At(payload, record + 684 - 8), 48u) << "the record's last counter";

  msgcheck::Block block;
  GetSlaInfoRespMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  ASSERT_EQ(got.records.size(), 1u);
  // Comparing whole records also covers the path and the fields that the offsets above do not
  // probe.
  EXPECT_EQ(got.records.front(), SampleSla());
}

// The fixed 684 bytes are all present, but the path belongs to the record too, so the missing end
// drops the record whole.
TEST(SlaDataTest, PathCutShortFailsTheAnswer) {
  GetSlaInfoRespMsg msg;
  msg.records = {SampleSla()};
  msgcheck::Bytes payload = msgcheck::Payload(msg);
  payload.resize(payload.size() - 3);  // inside the path's padding
  msgcheck::Block block;
  GetSlaInfoRespMsg got;
  bool decoded = true;
  ASSERT_TRUE(msgcheck::DecodeInto(got, msg.Header(), payload, decoded, block));
  EXPECT_FALSE(decoded);
  EXPECT_TRUE(got.records.empty()) << "a record is kept only when it lay wholly inside the payload";
}

// The flag does not remove the id from the payload: an empty one still takes a zero length and its
// NUL, 5 bytes. The length of "1-2-3" is 5, without the NUL.
TEST(GetSlaDataMsgTest, AllDirectoriesWithAnEmptyId) {
  GetSlaDataMsg msg;
  msg.feature_flags = GetSlaDataMsg::kAllDirs;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 00"));
  msg.feature_flags = 0;
  msg.entry_id = "1-2-3";
  EXPECT_EQ(PayloadHex(msg), GoldenHex("05000000 312D322D3300"));
}

// The total counts the collection's own head of 8 bytes but not the word before it. 76 and 78 both
// fail although the record itself is complete. The strings here carry no padding, unlike the path
// in SlaData.
TEST(GetSlaDataRespMsgTest, CollectionTotalMustMatch) {
  // "e", "/d", seven figures: 6 + 7 + 56 = 69 bytes, total 77 (0x4D).
  const std::string kRecord =
      "01000000 6500 02000000 2F6400 0100000000000000 0200000000000000 0300000000000000 0400000000000000 "
      "0500000000000000 0600000000000000 0700000000000000";
  for (const char* total : {"4C000000", "4E000000"}) {
    GoldenDecode decode;
    GetSlaDataRespMsg msg;
    EXPECT_FALSE(decode(msg, 0, "00000000 " + std::string(total) + " 01000000 " + kRecord)) << total;
  }
  GoldenDecode decode;
  GetSlaDataRespMsg msg;
  ASSERT_TRUE(decode(msg, 0, "00000000 4D000000 01000000 " + kRecord));
  ASSERT_EQ(msg.records.size(), 1u);
  EXPECT_EQ(msg.records.front().entry_info, "e");
  EXPECT_EQ(msg.records.front().path, "/d");
  EXPECT_EQ(msg.records.front().mds_ops, 7u);
}

}  // namespace

namespace {

// A new request asks for the whole list, and the selectors are then left out. The extra compat
// flag adds no word to this message. With whole_list 0 the selectors follow: 4 + 3 * 4 = 16 bytes.
TEST(GetSlaInfoMsgTest, WholeListFlagEndsThePayload) {
  GetSlaInfoMsg all;
  EXPECT_EQ(all.msg_type, 2133);
  all.compat_flags |= NetMessage::kCompatFlagExtra;
  EXPECT_EQ(msgcheck::Hex(msgcheck::Payload(all)), msgcheck::Hex(msgcheck::Bytes{1, 0, 0, 0}));
  GetSlaInfoMsg some;
  some.whole_list = 0;
  some.selector_1 = 1;
  some.selector_2 = 2;
  some.selector_3 = 3;
  EXPECT_EQ(msgcheck::Payload(some).size(), 16u);
}

TEST(GetSlaInfoMsgTest, DecodingFillsMissingSelectorsWithZero) {
  struct Case {
    const char* name;
    msgcheck::Bytes bytes;
    bool ok;
    uint32_t flag, s1, s2, s3;
  };
  // Any non-zero flag selects the whole list and is kept as received, here 2. When the selectors
  // are cut, those already read keep their values and the others become zero.
  const Case cases[] = {
      {"short", {1, 0, 0}, false, 0, 0, 0, 0},
      {"whole list, rest ignored", {2, 0, 0, 0, 7, 0, 0, 0}, true, 2, 0, 0, 0},
      {"selectors cut", {0, 0, 0, 0, 5, 0, 0, 0}, false, 0, 5, 0, 0},
      {"selectors", {0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0}, true, 0, 5, 6, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetSlaInfoMsg got;
    // An old value that no case expects, so a selector that decoding fails to reset is noticed.
    got.selector_2 = 99;
    std::vector<char> block(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(got.DecodePayload(block.data(), block.size()), c.ok);
    EXPECT_EQ(got.whole_list, c.flag);
    EXPECT_EQ(got.selector_1, c.s1);
    EXPECT_EQ(got.selector_2, c.s2);
    EXPECT_EQ(got.selector_3, c.s3);
  }
}

}  // namespace
