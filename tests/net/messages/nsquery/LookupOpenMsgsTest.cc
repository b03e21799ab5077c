// The lookup and open answers: which parts the lookup's response_flags and
// the open answer's feature flags select, golden payloads of their S3 groups,
// and when the lookup carries its entry.
#include "net/messages/nsquery/LookupOpenMsgs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"
#include "net/messages/nsquery/Samples.h"

namespace lookup_open_msgs_test {
namespace {

using namespace nsquery_samples;

// The remaining bucket fields and the second text are left at their defaults. They appear in the
// golden bytes as the 03 00 that ends kBucketInfo and as the empty text kText2.
S3FileGroup S3Sample() {
  S3FileGroup s3;
  s3.bucket_info.bucket_id = 5;
  s3.bucket_info.backup_bucket_id = 6;
  s3.s3_word_1 = 1;
  s3.s3_word_2 = 2;
  s3.s3_word_3 = 3;
  s3.s3_text_1 = "t";
  s3.s3_value = 0x11;
  return s3;
}
const std::string kBucketIds = "05000000 06000000 ";
const std::string kBucketInfo = kBucketIds + "03 00 ";
const std::string kWords = "01000000 02000000 03000000 ";
// A padded text: the length word 1, then "t" with its NUL filled up to four bytes.
const std::string kText1 = "01000000 74000000 ";
// An empty text still takes 8 bytes: a zero length word, the NUL and three bytes of padding.
const std::string kText2 = "00000000 00000000 ";
const std::string kValue = "1100000000000000 ";

// Fills the optional parts whatever the flags say, so that the flags and the lookup result alone
// decide what reaches the payload. The third result is left at its default of 1, which keeps it
// from bringing in the entry.
void FillLookup(LookupIntentRespMsg& msg, uint32_t response_flags, int32_t lookup_result) {
  msg.response_flags = response_flags;
  msg.lookup_result = lookup_result;
  msg.result_4 = 9;
  msg.open_text = StrView::Of("o");
  msg.pattern.own = Pattern();
  msg.path_info = Path();
  msg.lookup_value = 0x22;
  msg.s3 = S3Sample();
  msg.entry_info = Entry();
}

std::string LookupHex(uint32_t response_flags, int32_t lookup_result) {
  LookupIntentRespMsg msg;
  FillLookup(msg, response_flags, lookup_result);
  return PayloadHex(msg);
}

// The head is 8 bytes, the response flags and the lookup result. An attribute group is a 4-byte
// result plus 72 or 104 bytes of attributes; with both bits set the larger form replaces the
// smaller, giving 8 + 4 + 104 and not the sum of both.
TEST(LookupIntentRespMsgTest, PayloadSizesByFlagsAndResult) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t lookup_result;
    size_t size;
  };
  // 8 for type and flags, 12 + 8 + 8 for the three strings, 4 for the owner and 2 reserved make
  // 42.
  const size_t kEntry = 42;  // the sample entry
  const Case cases[] = {
      {"found: head and entry", 0, LormErr_OK, 8 + kEntry},
      {"read-only file is found too", 0, LormErr_RofFile, 8 + kEntry},
      {"not found: head only", 0, LormErr_DontExist, 8},
      {"short attributes", 0x08, LormErr_DontExist, 8 + 4 + 72},
      {"precise attributes win", 0x18, LormErr_DontExist, 8 + 4 + 104},
      {"second and third results", 0x03, LormErr_DontExist, 8 + 4 + 4},
  };
  for (const Case& c : cases) {
    // The hex form spends three characters on a byte, so the string length is three times the
    // payload size.
    EXPECT_EQ(LookupHex(c.flags, c.lookup_result).size(), 3 * c.size) << c.what;
  }
}

// The open group holds a result, the open text, the pattern and the path info, with the S3 parts
// last. The lookup result is "does not exist" throughout, which keeps the entry from being
// appended.
TEST(LookupIntentRespMsgTest, OpenGroupGoldenPayloads) {
  struct Case {
    uint32_t flags;
    std::string s3;
  };
  // Bit 0x40 sends the bucket ids alone, while 0x80 and the higher S3 bits send the full bucket
  // info, which wins when both are set. 0x100 adds the second text, and 0x400 adds the value on
  // top of it. Each larger form contains the smaller one, so combined flags give the largest form
  // once.
  const Case cases[] = {
      {0x004, ""},
      {0x044, kBucketIds + kWords + kText1},
      {0x084, kBucketInfo + kWords + kText1},
      {0x0C4, kBucketInfo + kWords + kText1},
      {0x104, kBucketInfo + kWords + kText1 + kText2},
      {0x404, kBucketInfo + kWords + kText1 + kText2 + kValue},
      {0x444, kBucketInfo + kWords + kText1 + kText2 + kValue},
      {0x640, kBucketInfo + kWords + kText1 + kText2 + kValue},  // 0x200 opens the group too
      {0x5C4, kBucketInfo + kWords + kText1 + kText2 + kValue},
  };
  for (const Case& c : cases) {
    uint32_t flags = c.flags;
    // Writes the flags' two low bytes in little-endian order: 0x640 becomes 40060000. Flags above
    // 0xFFFF would not fit this format.
    std::string head = fmt::format("{:02X}{:02X}0000 08000000 09000000 01000000 6F000000 ", flags & 0xFF, flags >> 8);
    EXPECT_EQ(LookupHex(flags, LormErr_DontExist), GoldenHex(head + kPatternHex + kPathHex + c.s3))
        << "flags " << flags;
  }
  // The lookup value sits between the path info and the S3 group.
  EXPECT_EQ(LookupHex(0x64, LormErr_DontExist),
            GoldenHex("64000000 08000000 09000000 01000000 6F000000 " + kPatternHex + kPathHex + "2200000000000000 " +
                      kBucketIds + kWords + kText1));
}

TEST(LookupIntentRespMsgTest, EntryFollowsWhenFoundOrWhenTheThirdResultIsZero) {
  struct Case {
    const char* what;
    std::string hex;
    bool decodes;
    bool has_entry;
  };
  // The third result counts when flag 0x02 puts it on the wire. Without that flag it keeps its
  // default of 1, so a plain "not found" carries no entry. Once an entry is due, a payload that
  // ends before it is rejected.
  const Case cases[] = {
      {"found", "00000000 00000000 " + kEntryHex, true, true},
      {"found, entry missing", "00000000 00000000", false, false},
      {"not found", "00000000 08000000", true, false},
      {"third result 0 brings the entry", "02000000 08000000 00000000 " + kEntryHex, true, true},
      {"third result 1 does not", "02000000 08000000 01000000", true, false},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    LookupIntentRespMsg msg;
    EXPECT_EQ(decode(msg, 0, c.hex), c.decodes) << c.what;
    // After a rejected payload the fields may be filled only in part, so they are not examined.
    if (!c.decodes) continue;
    EXPECT_EQ(msg.HasEntryInfo(), c.has_entry) << c.what;
    if (c.has_entry) {
      EXPECT_EQ(msg.entry_info, Entry()) << c.what;
    }
  }
}

// Both results start nonzero on purpose of the entry rule: a zero in either would make a fresh
// message claim an entry that was not filled in.
TEST(LookupIntentRespMsgTest, FreshMessageDefaults) {
  LookupIntentRespMsg msg;
  EXPECT_EQ(msg.lookup_result, 1);
  EXPECT_EQ(msg.result_3, 1);
  EXPECT_EQ(msg.s3.s3_value, UINT64_MAX);
  EXPECT_EQ(msg.s3.bucket_info.bucket_state, S3BucketInfo::kUp);
  EXPECT_FALSE(msg.HasEntryInfo());
}

// The decoded text points into the receive block, so the block must live as long as the text is
// read. It starts at byte 16: 8 for the head, 4 for the result and 4 for the text's length word.
TEST(LookupIntentRespMsgTest, OpenTextIsAViewIntoThePayload) {
  LookupIntentRespMsg sent;
  FillLookup(sent, 0x04, LormErr_DontExist);
  msgcheck::Block block;
  LookupIntentRespMsg got;
  ASSERT_TRUE(DecodeOwnPayload(sent, got, block));
  EXPECT_EQ(got.open_text.View(), "o");
  EXPECT_EQ(got.open_text.data, block.get() + 8 + 4 + 4);
  ASSERT_NE(got.pattern.Get(), nullptr);
  EXPECT_EQ(got.pattern.Get()->chunk_size(), 0x10000u);
  EXPECT_EQ(got.path_info.parent_entry_id, "p");
}

// Fills each optional part, as the lookup helper does, so the feature flags alone choose. In this
// answer the S3 group comes before the text, and the path info precedes the pattern, the reverse
// of the lookup's order.
std::string OpenHex(uint16_t flags) {
  OpenFileRespMsg msg;
  msg.feature_flags = flags;
  msg.result = 0;
  msg.s3 = S3Sample();
  msg.open_text = "o";
  msg.path_info = Path();
  msg.pattern.own = Pattern();
  msg.open_value_1 = 0x33;
  msg.open_value_2 = 0x44;
  return PayloadHex(msg);
}

TEST(OpenFileRespMsgTest, GoldenPayloadsByFeatureFlags) {
  struct Case {
    uint16_t flags;
    std::string s3;
    std::string values;
  };
  const std::string kValue2 = "4400000000000000";
  // Flag 0x10 sends the S3 group up to its second text, and 0x20 adds the value and wins when both
  // are set. The second open value is sent in every case here, while the first needs flag 0x01 and
  // goes in front of it.
  const Case cases[] = {
      {0, "", kValue2},
      {0x0E, "", kValue2},  // accepted, changes nothing
      {0x01, "", "3300000000000000 " + kValue2},
      {0x10, kBucketInfo + kWords + kText1 + kText2, kValue2},
      {0x20, kBucketInfo + kWords + kText1 + kText2 + kValue, kValue2},
      {0x30, kBucketInfo + kWords + kText1 + kText2 + kValue, kValue2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenHex(c.flags),
              GoldenHex("00000000 " + c.s3 + "01000000 6F000000 " + kPathHex + kPatternHex + c.values))
        << "flags " << c.flags;
  }
}

}  // namespace
}  // namespace lookup_open_msgs_test
