// The access-rule requests on the wire: padded strings in their order, the
// padding at each length, a short or unterminated string failing the decode,
// and the listing request's log form.
#include "net/messages/access/ClientAccessMsgs.h"

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"

namespace {

TEST(ClientAccessMsgsTest, AddCarriesFourPaddedStrings) {
  AddClientAccessMsg msg;
  msg.path = "/a";
  msg.ip = "10.0.0.1";
  msg.id = "";
  msg.mode = "ro";
  // "/a": length 2, 2 bytes, terminator, one pad byte; "10.0.0.1": length 8,
  // 8 bytes, terminator, 3 pad bytes; the empty id: length 0, terminator and
  // 3 pad bytes; "ro" as "/a".
  EXPECT_EQ(PayloadHex(msg), GoldenHex("02000000 2F610000"
                                       "08000000 31302E30 2E302E31 00000000"
                                       "00000000 00000000"
                                       "02000000 726F0000"));
  AddClientAccessMsg got;
  msgcheck::Block block;
  ASSERT_TRUE(DecodeOwnPayload(msg, got, block));
  EXPECT_EQ(got.path, "/a");
  EXPECT_EQ(got.ip, "10.0.0.1");
  EXPECT_EQ(got.id, "");
  EXPECT_EQ(got.mode, "ro");
}

TEST(ClientAccessMsgsTest, DeleteAndListPayloads) {
  DeleteClientAccessMsg del;
  del.path = "/";
  del.ip = "";
  del.id = "abcd";
  // A 4-byte text takes 12 bytes: the terminator starts a new word.
  EXPECT_EQ(PayloadHex(del), GoldenHex("01000000 2F000000 00000000 00000000 04000000 61626364 00000000"));

  ListClientAccessMapMsg list;
  list.path = "/x/y";
  EXPECT_EQ(PayloadHex(list), GoldenHex("04000000 2F782F79 00000000"));
  EXPECT_EQ(list.ToStr(), "path=/x/y");
}

TEST(ClientAccessMsgsTest, BrokenStringsFailTheDecode) {
  struct Case {
    const char* what;
    const char* hex;
  };
  const Case cases[] = {
      {"text runs past the end", "05000000 2F61"},
      {"padding runs past the end", "02000000 2F6100"},
      {"terminator is not 0", "02000000 2F617800"},
      {"length word cut short", "0200"},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    ListClientAccessMapMsg msg;
    EXPECT_FALSE(decode(msg, 0, c.hex)) << c.what;
  }
  // Bytes after the last field are ignored.
  GoldenDecode decode;
  ListClientAccessMapMsg msg;
  EXPECT_TRUE(decode(msg, 0, "02000000 2F610000 FFFF"));
  EXPECT_EQ(msg.path, "/a");
}

TEST(ClientAccessMsgsTest, AFailedFieldLeavesTheLaterOnesEmpty) {
  GoldenDecode decode;
  DeleteClientAccessMsg msg;
  // The path decodes; the ip's length runs past the end.
  EXPECT_FALSE(decode(msg, 0, "02000000 2F610000 09000000 3130"));
  EXPECT_EQ(msg.ip, "");
  EXPECT_EQ(msg.id, "");
}

}  // namespace
