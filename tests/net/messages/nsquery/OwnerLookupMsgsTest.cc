// The owner lookup step and its answer, the attribute value answer (a sized view
// into the payload) and the debug command.
#include "net/messages/nsquery/OwnerLookupMsgs.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"
#include "net/messages/nsquery/Samples.h"

namespace owner_lookup_msgs_test {
namespace {

using namespace nsquery_samples;

// The sender refers to the caller's path and entry, so both must outlive the encoding. The path
// "//a/b/" goes out in its normalized form "/a/b", four characters and a NUL.
TEST(LocateOwnerMDSMsgTest, SendsTheWalkersPathAndEntryAndDecodesCopies) {
  ::Path path("//a/b/");
  EntryInfo entry = Entry();
  LocateOwnerMDSMsg msg;
  msg.search_depth = 2;
  msg.curr_depth = 1;
  msg.entry.ref = &entry;
  msg.path_ref = &path;
  // The path ends with its NUL: no padding follows.
  const std::string hex = "02000000 01000000 " + kEntryHex + "04000000 2F612F62 00";
  EXPECT_EQ(PayloadHex(msg), GoldenHex(hex));
  EXPECT_EQ(msg.ToStr(), "(path=/a/b ei=" + entry.str() + " search_depth=2 curr_depth=1)");

  GoldenDecode decode;
  LocateOwnerMDSMsg got;
  ASSERT_TRUE(decode(got, 0, hex));
  // The decoder leaves path_ref null, and the text comes from the message's own copy. The entry's
  // ref is instead pointed at the entry's own storage, so Get() works the same on both sides.
  EXPECT_EQ(got.path_ref, nullptr);
  EXPECT_EQ(got.PathText(), "/a/b");
  EXPECT_EQ(got.entry.Get(), entry);
  EXPECT_EQ(got.entry.ref, &got.entry.own);
  EXPECT_EQ(got.search_depth, 2u);
  EXPECT_EQ(got.curr_depth, 1u);
  // The same bytes without the path's final NUL: all four characters are there, yet the payload is
  // rejected.
  GoldenDecode cut;
  LocateOwnerMDSMsg unterminated;
  EXPECT_FALSE(cut(unterminated, 0, "02000000 01000000 " + kEntryHex + "04000000 2F612F62"));
}

TEST(LocateOwnerMDSRespMsgTest, EntryAndDepth) {
  GoldenDecode decode;
  LocateOwnerMDSRespMsg msg;
  ASSERT_TRUE(decode(msg, 0, "00000000 " + kEntryHex + "03000000"));
  EXPECT_EQ(msg.result, 0);
  // The cast narrows the comparison to the plain entry fields; the depth that follows them on the
  // wire is checked separately.
  EXPECT_EQ(static_cast<const EntryInfo&>(msg.entry), Entry());
  EXPECT_EQ(msg.entry.depth, 3u);
  GoldenDecode short_decode;
  LocateOwnerMDSRespMsg without_depth;
  EXPECT_FALSE(short_decode(without_depth, 0, "00000000 " + kEntryHex));
}

// The length word alone bounds the value. A zero byte inside it is kept and bytes after it are
// ignored, but a length larger than what remains, such as 4 with three bytes left, is rejected.
TEST(GetMdsXAttrRespMsgTest, ValueIsSizedBytesWithoutTerminator) {
  struct Case {
    const char* what;
    std::string hex;
    bool decodes;
    std::string value;
  };
  const Case cases[] = {
      {"three bytes", "00000000 03000000 616263", true, "abc"},
      {"empty", "00000000 00000000", true, ""},
      {"binary bytes stay", "00000000 03000000 610062", true, std::string("a\0b", 3)},
      {"trailing bytes ignored", "00000000 01000000 61 FFFF", true, "a"},
      {"length beyond the payload", "00000000 04000000 616263", false, ""},
      {"length far beyond", "00000000 FFFFFFFF 616263", false, ""},
      {"length word cut", "00000000 0300", false, ""},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    GetMdsXAttrRespMsg msg;
    EXPECT_EQ(decode(msg, 0, c.hex), c.decodes) << c.what;
    if (c.decodes) {
      EXPECT_EQ(msg.value.View(), c.value) << c.what;
      // The value points into the payload at byte 8, after the result and the length word, even
      // when it is empty. It is therefore valid only while the block lives.
      EXPECT_EQ(msg.value.bytes.data, decode.block.get() + 8) << c.what;
    }
  }
  GetMdsXAttrRespMsg sent;
  sent.result = 28;
  sent.value.bytes = StrView::Of("abc");
  EXPECT_EQ(PayloadHex(sent), GoldenHex("1C000000 03000000 616263"));
}

// Six characters and one NUL follow the length word, 11 bytes in total, with no fill up to a
// multiple of four.
TEST(DebugMsgTest, CommandLineIsAnUnpaddedText) {
  DebugMsg msg;
  msg.text_value = StrView::Of("dump x");
  EXPECT_EQ(PayloadHex(msg), GoldenHex("06000000 64756D702078 00"));
  EXPECT_EQ(msg.msg_type, 1029);
  EXPECT_EQ(msg.GetFeatureMask(), 0);
}

}  // namespace
}  // namespace owner_lookup_msgs_test
