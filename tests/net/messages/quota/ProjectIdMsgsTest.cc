// The project id request as the agent sends it and with the extensions its
// feature flags add, its mirror trailer, and the answer's optional entry.
#include <string>

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"
#include "net/messages/WireHex.h"
#include "net/messages/quota/ProjectIdMsgs.h"

namespace {

using namespace wirehex;

// Builds a project id request from a fixed entry and compares its bytes for several flag settings,
// then decodes the same bytes and encodes them again. The expected hex is always the base part
// plus a tail that depends on the flags. Senders lend the entry by pointer, so it is declared
// before the message that uses it. The mirror trailer and the answer are covered separately.
EntryInfo Entry() {
  EntryInfo e;
  e.owner_id = 2;
  e.parent_entry_id = "p";
  e.entry_id = "e";
  e.file_name = "f";
  e.entry_type = EntryInfo::kTypeRegular;
  return e;
}

// The zero word after the owner id and the two closing zero bytes stand for parts Entry does not
// set. The entry type takes four bytes here, but one byte in the request itself.
std::string EntryHex() {
  return U32(2) + U32(0) + Str4("p") + Str4("e") + Str4("f") + U32(2) + Zeros(2);
}

// The request's fields, the entry borrowed from `entry`.
void FillRequest(SetProjectIDMsg& msg, const EntryInfo& entry) {
  msg.entry.ref = &entry;
  msg.project_id = 10;
  msg.old_project_id = 11;
  msg.name = "f";
  msg.entry_type = EntryInfo::kTypeRegular;
  msg.entry_id = "e";
  msg.ignore_existing = true;
  // The extension fields are filled in for every case, so one appearing without its flag would
  // break the comparison.
  msg.ext_text1 = "x";
  msg.ext_text2 = "y";
  msg.ext_text3 = "a";
  msg.ext_text4 = "b";
  msg.ext_text5 = "c";
  msg.ext_value = -1;
  msg.second_flag = true;
}

// The request repeats the file name, type and entry id after the two project ids, this time with
// unpadded strings. The last byte is ignore_existing.
std::string BaseHex() {
  return EntryHex() + U64(10) + U64(11) + StrNoPad("f") + U8(2) + StrNoPad("e") + U8(1);
}

TEST(SetProjectIDMsgTest, PayloadByFlags) {
  EntryInfo entry = Entry();
  struct Case {
    const char* what;
    uint16_t flags;
    uint32_t ext_flags;
    bool has_text2;
    std::string tail;
  };
  const Case cases[] = {
      {"as the agent sends it", 0, 0x10000, true, ""},
      {"bare extension", SetProjectIDMsg::kExtension, 0, false, U32(0) + StrNoPad("x") + U8(0)},
      {"second text", SetProjectIDMsg::kExtension, 0, true, U32(0) + StrNoPad("x") + U8(1) + StrNoPad("y")},
      {"more texts", SetProjectIDMsg::kExtension, 0x10000, false,
       U32(0x10000) + StrNoPad("x") + U8(0) + StrNoPad("a") + StrNoPad("b") + StrNoPad("c") + U32(0xFFFFFFFF)},
      {"second entry", SetProjectIDMsg::kSecondEntry, 0, false, EntryHex() + U8(1)},
  };
  for (const Case& c : cases) {
    SetProjectIDMsg msg;
    FillRequest(msg, entry);
    msg.feature_flags = c.flags;
    // These extension flags are written only under kExtension, so the first case sets 0x10000 and
    // still expects no tail. With both set, three more texts follow and then ext_value, where -1
    // becomes FFFFFFFF.
    msg.ext_flags = c.ext_flags;
    // Goes out as a byte of its own that tells the reader whether the second text follows: 1 and
    // then "y", or 0 and nothing.
    msg.ext_has_text2 = c.has_text2;
    msg.second_entry.ref = &entry;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(BaseHex() + c.tail)) << c.what;

    GoldenDecode decode;
    SetProjectIDMsg got;
    ASSERT_TRUE(decode(got, c.flags, BaseHex() + c.tail)) << c.what;
    EXPECT_EQ(got.entry.Get(), entry) << c.what;
    EXPECT_EQ(got.entry.ref, &got.entry.own) << c.what;
    EXPECT_EQ(got.entry_type, 2) << c.what;
    // Encoding the decoded message again also checks the tail fields that are not compared by
    // name: one lost in decoding would change these bytes.
    EXPECT_EQ(PayloadHex(got), GoldenHex(BaseHex() + c.tail)) << c.what;
  }
}

TEST(SetProjectIDMsgTest, MirrorTrailerByteThenWord) {
  EntryInfo entry = Entry();
  SetProjectIDMsg msg;
  FillRequest(msg, entry);
  // The trailer is switched on by msg_flags, not by the feature flags. It follows the whole
  // payload without alignment, and the word 0x01020304 goes out low byte first.
  msg.msg_flags = NetMessage::kMsgFlagMirrorTrailer;
  msg.mirror_byte = 0xAB;
  msg.mirror_word = 0x01020304;
  EXPECT_EQ(PayloadHex(msg), GoldenHex(BaseHex() + "AB 04030201"));
}

TEST(SetProjectIDRespMsgTest, EntryOnlyWithItsFlag) {
  GoldenDecode plain;
  SetProjectIDRespMsg got;
  ASSERT_TRUE(plain(got, 0, U32(0) + U32(15)));
  EXPECT_EQ(got.chunk_result, 15);

  GoldenDecode with_entry;
  SetProjectIDRespMsg full;
  ASSERT_TRUE(with_entry(full, SetProjectIDRespMsg::kWithEntry, U32(0) + U32(0) + EntryHex()));
  EXPECT_EQ(full.entry.Get(), Entry());

  GoldenDecode missing_entry;
  SetProjectIDRespMsg cut;
  // Once the flag announces an entry it is required: the two result words alone no longer decode.
  EXPECT_FALSE(missing_entry(cut, SetProjectIDRespMsg::kWithEntry, U32(0) + U32(0)));
  GoldenDecode missing_chunk_result;
  SetProjectIDRespMsg half;
  EXPECT_FALSE(missing_chunk_result(half, 0, U32(0)));
}

}  // namespace
