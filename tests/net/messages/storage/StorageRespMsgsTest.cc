// The storage answers: DynamicFileAttribs' forms by selector, where each
// answer's feature flags put the record's optional parts and its extra
// value, and the list, view and map payloads.
#include "net/messages/storage/StorageRespMsgs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"

namespace {

// Numbered in field order, so a golden string shows directly which members were sent: 5 and 7 are
// the fine stamps, 8 is attr_4.
DynamicFileAttribs Attribs() {
  DynamicFileAttribs a;
  a.attr_1 = 1;
  a.attr_2 = 2;
  a.attr_3 = 3;
  a.stamp_1 = 4;
  a.stamp_1_fine = 5;
  a.stamp_2 = 6;
  a.stamp_2_fine = 7;
  a.attr_4 = 8;
  return a;
}
// One little-endian 8-byte value in hex. Only the lowest byte is filled, so v must lie between 0
// and 255.
std::string U64(int v) { return fmt::format("{:02X}00000000000000 ", v); }

TEST(StorageRespMsgsTest, RecordFormsAndExtraValueByFlags) {
  struct Case {
    const char* what;
    std::string hex;
    std::string golden;
  };
  // The record's attr_4 is 8 and the separate extra value is 9, so the output tells which of the
  // two was sent.
  auto close = [](uint16_t flags) {
    CloseChunkRespMsg m;
    m.feature_flags = flags;
    m.attribs = Attribs();
    m.result = 2;
    m.extra_value = 9;
    return PayloadHex(m);
  };
  auto trunc = [](uint16_t flags) {
    TruncLocalFileRespMsg m;
    m.feature_flags = flags;
    m.attribs = Attribs();
    m.result = 2;
    return PayloadHex(m);
  };
  // The same bits mean different things per answer: here 0x2 selects the precise form, while in
  // the truncate answer 0x1 does and 0x2 adds attr_4.
  auto set_attr = [](uint16_t flags) {
    SetLocalAttrRespMsg m;
    m.feature_flags = flags;
    m.attribs = Attribs();
    m.result = 2;
    return PayloadHex(m);
  };
  const std::string kPlain = U64(1) + U64(2) + U64(3) + U64(4) + U64(6);
  // Each fine stamp directly follows its own stamp, so the precise form is not the plain one with
  // two values appended.
  const std::string kPrecise = U64(1) + U64(2) + U64(3) + U64(4) + U64(5) + U64(6) + U64(7);
  const std::string kResult = "02000000 ";
  // For the close answer 0x2 asks for the extra value and 0x4 moves it into the record. With 0x2
  // alone the 9 follows the result, with 0x6 attr_4 goes before it and the 9 is not sent. The
  // plain size is 5 * 8 + 4 = 44 bytes, the fullest 8 * 8 + 4 = 68.
  const Case cases[] = {
      {"trunc plain: 44 bytes", trunc(0), kPlain + kResult},
      {"trunc precise", trunc(0x1), kPrecise + kResult},
      {"trunc extended", trunc(0x2), kPlain + U64(8) + kResult},
      {"trunc both: 68 bytes", trunc(0x3), kPrecise + U64(8) + kResult},
      {"close: extra value after the result", close(0x2), kPlain + kResult + U64(9)},
      {"close: extra value inside the record", close(0x6), kPlain + U64(8) + kResult},
      {"close precise", close(0x1), kPrecise + kResult},
      {"close all", close(0x7), kPrecise + U64(8) + kResult},
      {"set attr: 0x01 changes nothing", set_attr(0x1), kPlain + kResult},
      {"set attr: 0x02 is the precise form", set_attr(0x2), kPrecise + kResult},
      {"set attr: attr_4 never sent", set_attr(0x3), kPrecise + kResult},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hex, GoldenHex(c.golden)) << c.what;
}

// Members that the flags leave out are not reset, so a reused message still shows 77 and 88 here.
// Whoever reads the fine stamps or attr_4 has to check the flags first.
TEST(StorageRespMsgsTest, ReaderFillsOnlyTheSelectedMembers) {
  GoldenDecode decode;
  TruncLocalFileRespMsg msg;
  msg.attribs.stamp_1_fine = 77;
  msg.attribs.attr_4 = 88;
  ASSERT_TRUE(decode(msg, 0, U64(1) + U64(2) + U64(3) + U64(4) + U64(6) + "00000000"));
  EXPECT_EQ(msg.attribs.stamp_2, 6u);
  EXPECT_EQ(msg.attribs.stamp_1_fine, 77u);
  EXPECT_EQ(msg.attribs.attr_4, 88u);
}

// In this answer attr_3 comes after the stamps, whereas DynamicFileAttribs puts it before them.
// Without the flag the fine stamps 4 and 6 are skipped, and the result stays last in both forms.
TEST(StorageRespMsgsTest, ChunkFileAttribsValuesBeforeResult) {
  GetChunkFileAttribsRespMsg msg;
  msg.attr_1 = 1;
  msg.attr_2 = 2;
  msg.stamp_1 = 3;
  msg.stamp_1_fine = 4;
  msg.stamp_2 = 5;
  msg.stamp_2_fine = 6;
  msg.attr_3 = 7;
  msg.result = 2;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(U64(1) + U64(2) + U64(3) + U64(5) + U64(7) + "02000000"));
  msg.feature_flags = GetChunkFileAttribsRespMsg::kPrecise;
  EXPECT_EQ(PayloadHex(msg),
            GoldenHex(U64(1) + U64(2) + U64(3) + U64(4) + U64(5) + U64(6) + U64(7) + "02000000"));
}

TEST(StorageRespMsgsTest, CloseAndCleanupDetailsOnlyUnderTheirFlag) {
  CloseFileRespMsg close;
  close.result = 3;
  close.flag_value = true;
  close.word_value = 9;
  close.text_1 = "a";
  close.text_3 = "abcd";
  EXPECT_EQ(PayloadHex(close), GoldenHex("03000000"));
  close.feature_flags = FileCloseRespMsg::kWithDetails;
  // After the result come one flag byte, a word and three texts. Each text is a length, the
  // characters and a NUL, padded to a multiple of 4 counted from its own start: 8, 8 and 12 bytes.
  // "abcd" needs a further 4 bytes just for its NUL.
  const std::string kDetails = "03000000 01 09000000 01000000 61000000 00000000 00000000 04000000 61626364 00000000";
  EXPECT_EQ(PayloadHex(close), GoldenHex(kDetails));
  GoldenDecode decode;
  CleanupRespMsg cleanup;
  // The bytes of the close answer decode as a cleanup answer, since the two share one layout and
  // differ in message type.
  ASSERT_TRUE(decode(cleanup, FileCloseRespMsg::kWithDetails, kDetails));
  EXPECT_EQ(cleanup.msg_type, 3040);
  EXPECT_TRUE(cleanup.flag_value);
  EXPECT_EQ(cleanup.text_3, "abcd");
}

TEST(StorageRespMsgsTest, ChunkPathAndDirectoryLists) {
  GoldenDecode decode;
  RmChunkPathsRespMsg paths;
  // Total 8 + "a/b" and NUL + "c" and NUL.
  ASSERT_TRUE(decode(paths, 0, "0E000000 02000000 612F6200 6300"));
  EXPECT_EQ(paths.paths, (std::vector<std::string>{"a/b", "c"}));
  GoldenDecode bad_total;
  RmChunkPathsRespMsg wrong;
  // The spare byte makes the total of 15 fit the bytes present, yet the two strings use only 14.
  // The total must match what the elements take up, not just stay within the payload.
  EXPECT_FALSE(bad_total(wrong, 0, "0F000000 02000000 612F6200 6300 00"));

  ListChunkDirIncrementalRespMsg list;
  list.result = 0;
  list.new_offset = 5;
  list.names = {"x"};
  list.values = {-1};
  // Names and values are separate collections, each with its own total and count: 8 + 2 = 10 for
  // "x" and its NUL, 8 + 4 = 12 for the one value.
  EXPECT_EQ(PayloadHex(list), GoldenHex("00000000 0500000000000000 0A000000 01000000 7800 0C000000 01000000 FFFFFFFF"));
}

// The data is a length and raw bytes, with no NUL or padding. The map nests plain counts without
// totals: one outer key 1, holding one inner key 2 with the value 3.
TEST(StorageRespMsgsTest, MovingFileInsertDataAndIdMap) {
  MovingFileInsertRespMsg msg;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 00000000"));
  msg.feature_flags = MovingFileInsertRespMsg::kWithIdMap;
  msg.data.bytes = StrView::Of("ab");
  msg.id_map[1][2] = 3;
  const std::string kGolden = "00000000 02000000 6162 01000000 01000000 01000000 02000000 03000000";
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kGolden));
  GoldenDecode decode;
  MovingFileInsertRespMsg got;
  ASSERT_TRUE(decode(got, MovingFileInsertRespMsg::kWithIdMap, kGolden));
  EXPECT_EQ(got.data.View(), "ab");
  EXPECT_EQ(got.id_map, msg.id_map);
  GoldenDecode too_long;
  MovingFileInsertRespMsg cut;
  // The length claims three bytes where two are left, so decoding has to fail instead of reading
  // past the end.
  EXPECT_FALSE(too_long(cut, 0, "00000000 03000000 6162"));
}

TEST(StorageRespMsgsTest, MovingDentryInsertIsItsResult) {
  MovingDentryInsertRespMsg msg;
  msg.int_value = 8;
  EXPECT_EQ(PayloadHex(msg), GoldenHex("08000000"));
  EXPECT_EQ(msg.msg_type, 2062);
}

}  // namespace
