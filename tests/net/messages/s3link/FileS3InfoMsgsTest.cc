// The file S3 information request's optional strings and their wire order,
// the hot size and dentry requests, and the dentry answer.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/s3link/FileS3InfoMsgs.h"
#include "net/messages/s3link/S3LinkTestRecords.h"

namespace {

// The two flags are independent. With only the key's flag set, the key moves up to follow the head
// directly, and nothing marks the place of the missing path.
TEST(SetFileS3InfoMsgTest, PathBeforeKvKeyEachUnderItsFlag) {
  // layer 2, etag "t", key "k", all unpadded.
  const std::string kHead = kSampleEntryHex + "02000000 01000000 7400 01000000 6B00 ";
  const std::string kPath = "02000000 2F6600 ";
  const std::string kKvKey = "04000000 373A733A00";
  struct Case {
    uint16_t flags;
    std::string hex;
  };
  const Case cases[] = {
      {0, kHead},
      {SetFileS3InfoMsg::kWithPath, kHead + kPath},
      {SetFileS3InfoMsg::kWithPath | SetFileS3InfoMsg::kWithKvKey, kHead + kPath + kKvKey},
      {SetFileS3InfoMsg::kWithKvKey, kHead + kKvKey},
  };
  EntryInfo file = SampleEntry();
  for (const Case& c : cases) {
    SetFileS3InfoMsg msg;
    msg.entry_info.ref = &file;
    msg.feature_flags = c.flags;
    msg.layer = SetFileS3InfoMsg::kLayerBucketLink;
    msg.etag = "t";
    msg.s3_key = "k";
    // Both optional strings are filled in each case, so the flags alone decide what is sent.
    msg.kv_key = "7:s:";
    msg.path = "/f";
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << "flags " << c.flags;
    msgcheck::Block block;
    SetFileS3InfoMsg got;
    ASSERT_TRUE(DecodeOwnPayload(msg, got, block)) << "flags " << c.flags;
    // The & binds tighter than the ?:, so this tests the flag and then picks the string. A string
    // that was not sent decodes as empty.
    EXPECT_EQ(got.path, c.flags & SetFileS3InfoMsg::kWithPath ? "/f" : "") << "flags " << c.flags;
    EXPECT_EQ(got.kv_key, c.flags & SetFileS3InfoMsg::kWithKvKey ? "7:s:" : "") << "flags " << c.flags;
    // Key and path are printed even when they were not sent, with nothing after the equals sign.
    EXPECT_EQ(got.ToStr(), std::string("(layer=2, etag=t, s3_key=k, key=") + got.kv_key + ", path=" + got.path + ")");
  }
}

// A hot size of zero is still written as a full eight-byte value; it is not treated as absent.
TEST(SetFileHotSizeMsgTest, GoldenPayload) {
  EntryInfo file = SampleEntry();
  SetFileHotSizeMsg msg;
  msg.entry_info.ref = &file;
  msg.hot_size = 0;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kSampleEntryHex + "0000000000000000"));
  EXPECT_EQ(msg.ToStr(), "(hot_size=0)");
}

// Length word, three letters and terminator make exactly eight bytes, so "dir" needs no padding
// and the last four bytes are the link id. The id is never set here: its default of zero is sent
// like any other value.
TEST(SetDentryMsgTest, NamePaddedLinkIdZeroClears) {
  EntryInfo parent = SampleEntry();
  SetDentryMsg msg;
  msg.entry_info.ref = &parent;
  msg.name = "dir";
  EXPECT_EQ(PayloadHex(msg), GoldenHex(kSampleEntryHex + "03000000 64697200 00000000"));
  EXPECT_EQ(msg.ToStr(), "(parent=(owner=3 peid=p eid=e f=f type=2) name=dir linkid=0)");
  msgcheck::Block block;
  SetDentryMsg got;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  EXPECT_EQ(got.entry_info.own, parent);
  EXPECT_EQ(got.name, "dir");
}

TEST(SetDentryRespMsgTest, ResultWordOnly) {
  GoldenDecode decode;
  SetDentryRespMsg msg;
  // The two bytes after the result word are ignored, so a longer answer still decodes. Three
  // bytes, as below, are too few for the word.
  EXPECT_TRUE(decode(msg, 0, "09000000 FFFF"));
  EXPECT_EQ(msg.result, 9);
  // The log form falls back to a fixed text and does not show the result, so the code has to be
  // read from the field.
  EXPECT_EQ(msg.ToStr(), "NoMsgDetails");
  SetDentryRespMsg short_msg;
  EXPECT_FALSE(decode(short_msg, 0, "090000"));
}

}  // namespace
