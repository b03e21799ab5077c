// The two requests about one recycled file: golden payloads, the padded
// name, the path that only the feature flag brings, the borrowed entry and
// data, and the log forms.
#include "net/messages/recycle/RecycleFileMsgs.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"

namespace {

// Compares two recycle requests with golden payloads and log texts, and decodes the file-restoring
// one to see what a receiver ends up with. The delete request is an id and an unpadded text: 4 + 4
// + 6 = 14 bytes for "1-2-3" with its terminator. The restoring request carries a borrowed entry,
// a file name, a run of data and, under a feature flag, a path. Flags travel outside the payload,
// so the decoding helper is given them separately.
TEST(RecycleDeleteFileMsgTest, GoldenPayloadAndLogForm) {
  recycle::RecycleDeleteFileMsg msg;
  msg.recycle_id = 3;
  msg.eid = "1-2-3";
  EXPECT_EQ(PayloadHex(msg), GoldenHex("03000000 05000000 312D322D3300"));
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  EXPECT_TRUE(msg.IsSupportMirroring());
  EXPECT_EQ(msg.GetFeatureMask(), 0);
  EXPECT_EQ(msg.ToStr(), "(recycle_id=3, eid=1-2-3)");
}

// EntryInfo with empty ids and name: 8 + 3 * 8 + 4 + 2 bytes.
constexpr size_t kEmptyEntrySize = 38;

TEST(ReMkFileFromRecyclingMsgTest, FileNameIsPaddedToFourBytes) {
  struct Case {
    std::string file;
    size_t field;
  };
  // The field is a 4-byte length, then the name and its terminator rounded up to four. "abc" fits
  // in 4 + 4 = 8 bytes, while "abcd" needs 4 + 8 = 12.
  const Case cases[] = {{"", 8}, {"a", 8}, {"abc", 8}, {"abcd", 12}, {"abcde", 12}, {"abcdefgh", 16}};
  for (const Case& c : cases) {
    ReMkFileFromRecyclingMsg msg;
    msg.file = c.file;
    EXPECT_EQ(msgcheck::Payload(msg).size(), 4u + 4 + 1 + kEmptyEntrySize + c.field + 8) << c.file;
  }
}

TEST(ReMkFileFromRecyclingMsgTest, GoldenPayloadWithPath) {
  EntryInfo ei;
  ei.parent_entry_id = "P";
  ei.entry_id = "E";
  ei.feature_flags = EntryInfo::kFlagMirrored;
  ReMkFileFromRecyclingMsg msg;
  msg.feature_flags = ReMkFileFromRecyclingMsg::kWithPath;
  // The message only points at the entry, so ei has to outlive each use of msg.
  msg.ei.ref = &ei;
  msg.dir_owner_id = 5;
  msg.file = "f";
  msg.path = "/d/f";
  // The path comes last, after the 8-byte value, and is padded like the file name: four characters
  // take 4 + 8 bytes.
  EXPECT_EQ(PayloadHex(msg), GoldenHex("00000000 05000000 00"
                                       "00000000 02000000 01000000 50000000 01000000 45000000 00000000 00000000"
                                       "00000000 0000"
                                       "01000000 66000000 0000000000000000 04000000 2F642F66 00000000"));
  EXPECT_TRUE(msgcheck::CheckMessage(msg));
  EXPECT_EQ(msg.GetFeatureMask(), 3);
  EXPECT_TRUE(msg.IsSupportMirroring());
  EXPECT_EQ(msg.ToStr(), "(ei=(owner=0 peid=P eid=E f= type=0m) file=f recycle)");

  GoldenDecode decode;
  ReMkFileFromRecyclingMsg got;
  ASSERT_TRUE(decode(got, ReMkFileFromRecyclingMsg::kWithPath, PayloadHex(msg)));
  EXPECT_EQ(got.ei.Get(), ei);
  EXPECT_NE(got.ei.ref, &ei) << "a decoded message holds its own entry";
  EXPECT_EQ(got.path, "/d/f");
}

TEST(ReMkFileFromRecyclingMsgTest, PathOnlyWithItsFlag) {
  ReMkFileFromRecyclingMsg sent;
  sent.file = "f";
  sent.feature_flags = ReMkFileFromRecyclingMsg::kWithPath;
  sent.path = "/d/f";
  const std::string with_path = PayloadHex(sent);

  GoldenDecode decode;
  ReMkFileFromRecyclingMsg got;
  // Because the path is the final field, a receiver without the flag still reads everything before
  // it correctly.
  ASSERT_TRUE(decode(got, 0, with_path)) << "the path's bytes are trailing bytes without the flag";
  EXPECT_EQ(got.path, "");
  EXPECT_EQ(got.file, "f");

  sent.feature_flags = 0;
  EXPECT_EQ(msgcheck::Payload(sent).size(), 4u + 4 + 1 + kEmptyEntrySize + 8 + 8) << "no path field";
}

TEST(ReMkFileFromRecyclingMsgTest, DataIsAViewOfItsLength) {
  const std::string bytes = "xyz";
  ReMkFileFromRecyclingMsg sent;
  sent.data = StrView::Of(bytes);
  // The length written is that of the view, so 3 goes out and 99 never reaches the receiver. The
  // data has no padding, and the value follows directly after its third byte.
  sent.data_len = 99;  // not consulted by the encoder
  sent.value = 7;
  EXPECT_EQ(PayloadHex(sent), GoldenHex("03000000 00000000 00"
                                        "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
                                        "00000000 0000"
                                        "00000000 00000000 78797A 0700000000000000"));
  EXPECT_TRUE(msgcheck::CheckMessage(sent));

  GoldenDecode decode;
  ReMkFileFromRecyclingMsg got;
  ASSERT_TRUE(decode(got, 0, PayloadHex(sent)));
  EXPECT_EQ(got.data_len, 3u);
  // The decoded data is a view, so the bytes behind it must still be alive when it is read.
  EXPECT_EQ(got.data.View(), "xyz");
  EXPECT_EQ(got.value, 7u);

  // A length beyond the payload fails without reading past it.
  ReMkFileFromRecyclingMsg bad;
  // The leading length is 0x7FFFFFFF, while only the 8 bytes of the value remain where the data
  // would begin.
  EXPECT_FALSE(decode(bad, 0,
                      "FFFFFF7F 00000000 00"
                      "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 0000"
                      "00000000 00000000 0700000000000000"));
}

}  // namespace
