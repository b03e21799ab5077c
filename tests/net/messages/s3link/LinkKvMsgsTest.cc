// The link key-value request and answer by operation, and the ETag refresh
// as the agent sends it and as a forwarded copy carries it.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/s3link/LinkKvMsgs.h"
#include "net/messages/s3link/S3LinkTestRecords.h"

namespace {

TEST(LinkKvMsgTest, OperationSelectsTheFields) {
  struct Case {
    const char* what;
    uint32_t op;
    uint8_t msg_flags;
    std::string hex;
  };
  // A list request carries the size, the key and the prefix in that order, where E8030000 is
  // 0x3E8, or 1000. The strings are unpadded. The trailer is one byte and then a word, and
  // 0x04030201 has four different bytes so that its little-endian order shows as 01020304.
  const Case cases[] = {
      {"list", LinkKvMsg::kList, 0, "01000000 E8030000 01000000 6B00 02000000 373A00"},
      {"delete by prefix: no size, no key", LinkKvMsg::kDeleteRange, 0, "02000000 02000000 373A00"},
      {"other ops carry only the op", 3, 0, "03000000"},
      {"forwarded copy with the trailer", LinkKvMsg::kDeleteRange, NetMessage::kMsgFlagMirrorTrailer,
       "02000000 02000000 373A00 AB 01020304"},
  };
  for (const Case& c : cases) {
    LinkKvMsg msg;
    msg.op = c.op;
    msg.msg_flags = c.msg_flags;
    // Size, key and prefix are filled for each operation, so what is missing from the bytes was
    // left out by the operation.
    msg.size = 1000;
    msg.key = "k";
    msg.prefix = "7:";
    msg.mirror_byte = 0xAB;
    msg.mirror_word = 0x04030201;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << c.what;
  }
  LinkKvMsg msg;
  msg.op = LinkKvMsg::kList;
  msg.size = 1000;
  msg.key = "k";
  msg.prefix = "7:";
  EXPECT_EQ(msg.ToStr(), "(op=1 size=1000 key=k prefix=7:)");
}

TEST(LinkKvMsgTest, ForwardedCopyWithoutTrailerFails) {
  LinkKvMsg msg;
  NetMessageHeader header = msg.Header();
  // The flag is set in the copied header only. The payload is a complete delete request, so the
  // announced but absent trailer is the one thing that can fail.
  header.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  msgcheck::Block block;
  // Starts as true so that the false checked below must have been written by the call. The call's
  // own return value is checked separately from the decode's outcome.
  bool decoded = true;
  ASSERT_TRUE(msgcheck::DecodeInto(msg, header, HexBytes("02000000 02000000 373A00"), decoded, block));
  EXPECT_FALSE(decoded);
}

TEST(LinkKvRespMsgTest, ListingOnlyForTheListOperation) {
  {
    GoldenDecode decode;
    LinkKvRespMsg msg;
    // The list's total of 0x0D is 4 for itself, 4 for the count, 2 for "a" and 3 for "bc". The
    // last key and the result follow it, so for a listing the result is the final word.
    ASSERT_TRUE(decode(msg, 0, "01000000 0D000000 02000000 6100 626300 02000000 626300 00000000"));
    EXPECT_EQ(msg.values, (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(msg.last_key, "bc");
    EXPECT_EQ(msg.result, 0);
    EXPECT_EQ(msg.ToStr(), "(op=1 result=OK size=2)");
  }
  {
    GoldenDecode decode;
    LinkKvRespMsg msg;
    ASSERT_TRUE(decode(msg, 0, "02000000 08000000")) << "op, then the result: 8 bytes";
    EXPECT_TRUE(msg.values.empty());
    // The result is printed by name, and size counts the values, which are zero for this
    // operation.
    EXPECT_EQ(msg.ToStr(), "(op=2 result=DontExist size=0)");
  }
}

TEST(RefreshEtagMsgTest, FileSizeOnlyInAForwardedCopy) {
  EntryInfo file = SampleEntry();
  // "t" and "/p/f", padded.
  const std::string kEtag = "01000000 7400 0000 ";
  // Four letters with length word and terminator make nine bytes, so three more pad the path to
  // twelve.
  const std::string kPath = "04000000 2F702F66 00 000000";
  RefreshEtagMsg msg;
  msg.entry_info.ref = &file;
  msg.etag = "t";
  msg.full_path = "/p/f";
  msg.feature_flags = RefreshEtagMsg::kWithFullPath;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kSampleEntryHex + kEtag + kPath)) << "as the agent sends it";
  // The log shows filesize=-1, the fresh value, although this form of the message sends no size.
  EXPECT_EQ(msg.ToStr(), "(ei=(owner=3 peid=p eid=e f=f type=2) etag=t filesize=-1 full_path=/p/f)");

  // The one flag does two things: it puts the file size between the ETag and the path, and it adds
  // the trailer byte and word at the end. Sender and receiver must agree on it, or the path would
  // be read from the wrong place.
  msg.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  msg.file_size = 0x20;
  msg.mirror_byte = 1;
  msg.mirror_word = 2;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kSampleEntryHex + kEtag + "2000000000000000 " + kPath + " 01 02000000"));

  msgcheck::Block block;
  RefreshEtagMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  EXPECT_EQ(got.entry_info.ref, &got.entry_info.own);
  EXPECT_EQ(got.file_size, 0x20);
  EXPECT_EQ(got.full_path, "/p/f");
  EXPECT_EQ(got.mirror_word, 2u);
}

TEST(RefreshEtagRespMsgTest, GoldenPayload) {
  GoldenDecode decode;
  RefreshEtagRespMsg msg;
  // 0x16 is result 22 and 0x1000 is size 4096. "xy" takes seven bytes and one more pads it to
  // eight.
  ASSERT_TRUE(decode(msg, 0, "16000000 0010000000000000 02000000 787900 00"));
  EXPECT_EQ(msg.ToStr(), "result=22 filesize=4096 new_etag=xy");
}

}  // namespace
