// The requests that store an EC group and take a groups snapshot: golden
// payloads, what a short or inconsistent payload leaves in the fields, and an
// acknowledgement id that outlives the bytes it was read from.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/messages/MessageDecode.h"
#include "net/messages/osd/CreateGroupsSnapshotMsg.h"
#include "net/messages/osd/SetECGroupMsg.h"

namespace {

// Group 9, 2+1, master 5, members 5, 6, 7, flag false, no acknowledgement id.
const char* const kGroupNine = "0900 0200 0100 0500 0E000000 03000000 0500 0600 0700 00 00000000 00";

// The member count matches two data plus one parity. The flag and the acknowledgement id stay at
// their defaults for the tests to change.
SetECGroupMsg GroupNine() {
  SetECGroupMsg msg;
  msg.group_id = 9;
  msg.data_num = 2;
  msg.parity_num = 1;
  msg.master_osd_id = 5;
  msg.group_osd_ids = {5, 6, 7};
  return msg;
}

TEST(GroupRequestMsgsTest, SetECGroupGoldenPayloads) {
  SetECGroupMsg empty;
  SetECGroupMsg with_id = GroupNine();
  with_id.ack_id = "ab";
  // The plain frame's compat word never leads this payload.
  SetECGroupMsg compat = GroupNine();
  compat.compat_flags = 0x02;
  compat.compat_extra = 0x11223344;

  // Four 2-byte ids and counts, an 8-byte list head, three 2-byte members, the flag byte, a 4-byte
  // length and the NUL: 8 + 8 + 6 + 1 + 4 + 1 = 28.
  EXPECT_EQ(msgcheck::Payload(GroupNine()).size(), 28u);
  EXPECT_EQ(PayloadHex(GroupNine()), GoldenHex(kGroupNine));
  EXPECT_EQ(PayloadHex(compat), GoldenHex(kGroupNine));
  EXPECT_EQ(PayloadHex(empty), GoldenHex("0000 0000 0000 0000 08000000 00000000 00 00000000 00"));
  EXPECT_EQ(PayloadHex(with_id),
            GoldenHex("0900 0200 0100 0500 0E000000 03000000 0500 0600 0700 00 02000000 6162 00"));
}

TEST(GroupRequestMsgsTest, SetECGroupDecodes) {
  struct Case {
    const char* what;
    std::string hex;
    bool decoded;
    std::function<void(const SetECGroupMsg&)> check;
  };
  const std::string full = kGroupNine;
  // The list's total must equal 8 plus two bytes per member, so three members need 14 and none
  // needs 8. A field cut in the middle keeps its default: with seven bytes one byte is left for
  // the master id, which stays 0, while the fields before it are already set.
  const Case cases[] = {
      {"the golden bytes give the fields back", full, true,
       [](const SetECGroupMsg& m) {
         EXPECT_EQ(m.group_id, 9);
         EXPECT_EQ(m.data_num, 2);
         EXPECT_EQ(m.parity_num, 1);
         EXPECT_EQ(m.master_osd_id, 5);
         EXPECT_EQ(m.group_osd_ids, (std::vector<uint16_t>{5, 6, 7}));
         EXPECT_FALSE(m.group_flag);
         EXPECT_EQ(m.ack_id, "");
       }},
      {"collection total 16 instead of 14", "0900 0200 0100 0500 10000000 03000000 0500 0600 0700 00 00000000 00",
       false, [](const SetECGroupMsg& m) { EXPECT_FALSE(m.group_flag); }},
      {"the final zero byte missing", full.substr(0, full.size() - 3), false, nullptr},
      {"the id's terminator not zero", full.substr(0, full.size() - 3) + " 01", false, nullptr},
      {"seven bytes reach the parity count only", "0900 0200 0100 05", false,
       [](const SetECGroupMsg& m) {
         EXPECT_EQ(m.group_id, 9);
         EXPECT_EQ(m.parity_num, 1);
         EXPECT_EQ(m.master_osd_id, 0);
         EXPECT_FALSE(m.group_flag);
       }},
      {"three bytes reach the group id only", "0900 02", false,
       [](const SetECGroupMsg& m) {
         EXPECT_EQ(m.group_id, 9);
         EXPECT_EQ(m.data_num, 0);
         EXPECT_EQ(m.parity_num, 0);
         EXPECT_EQ(m.master_osd_id, 0);
       }},
      {"an empty member list", "0100 0100 0100 0000 08000000 00000000 00 00000000 00", true,
       [](const SetECGroupMsg& m) { EXPECT_TRUE(m.group_osd_ids.empty()); }},
      {"an empty member list whose total says 10", "0100 0100 0100 0000 0A000000 00000000 00 00000000 00", false,
       nullptr},
      {"a flag byte of 2 reads true", "0100 0100 0100 0000 08000000 00000000 02 00000000 00", true,
       [](const SetECGroupMsg& m) { EXPECT_TRUE(m.group_flag); }},
      {"bytes after a whole payload are ignored", full + " 5A 5A", true, nullptr},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    // A new message for each case, so fields left over from an earlier payload cannot pass for
    // defaults.
    SetECGroupMsg got;
    // A list a short payload does not reach stays as it was.
    got.group_osd_ids = {42};
    // In the empty-list case that decodes, the preset 42 also proves that a decoded list replaces
    // the old content and is not appended to it.
    EXPECT_EQ(decode(got, 0, c.hex), c.decoded) << c.what;
    // A case whose verdict is enough carries a null check, and calling an empty std::function
    // would throw.
    if (c.check) c.check(got);
  }

  GoldenDecode decode;
  SetECGroupMsg short_head;
  short_head.group_osd_ids = {42};
  // The payload ends after the list's total and before its count, so the four leading fields are
  // read but the list is not touched.
  EXPECT_FALSE(decode(short_head, 0, "0900 0200 0100 0500 0E000000"));
  EXPECT_EQ(short_head.group_osd_ids, std::vector<uint16_t>{42});
}

TEST(GroupRequestMsgsTest, DecodedAcknowledgementIdOutlivesTheReceiveBuffer) {
  SetECGroupMsg sent = GroupNine();
  sent.ack_id = "5F-1-ack";
  msgcheck::Bytes payload = msgcheck::Payload(sent);
  SetECGroupMsg got;
  {
    auto buffer = std::make_unique<char[]>(payload.size());
    std::memcpy(buffer.get(), payload.data(), payload.size());
    ASSERT_TRUE(got.DecodePayload(buffer.get(), payload.size()));
    // Overwriting before the release spoils the bytes themselves, so a view would no longer see
    // the id even if the freed memory were left alone.
    std::memset(buffer.get(), 'x', payload.size());
  }
  // Read after the buffer was overwritten and freed: under the address
  // sanitizer a view into it would fail here.
  EXPECT_EQ(got.ack_id, "5F-1-ack");
}

TEST(GroupRequestMsgsTest, SnapshotRequestPayloads) {
  struct Case {
    const char* what;
    SchemaType schema;
    std::string text;
    std::string hex;
  };
  // The text field is a length word, the characters and a NUL, filled up to a multiple of four: 4
  // + 3 + 1 = 8 for "abc", but 4 + 4 + 1 = 9 becomes 12 for "abcd". An empty text takes 8, which
  // with the two leading words makes 16.
  const Case cases[] = {
      {"schema ec, no text: 16 bytes", SchemaType_EC, "", "02000000 03000000 00000000 00 000000"},
      {"a text of 3: an 8-byte field", SchemaType_Mirror, "abc", "02000000 01000000 03000000 616263 00"},
      {"a text of 4: a 12-byte field", SchemaType_Standby, "abcd", "02000000 02000000 04000000 61626364 00 000000"},
  };
  for (const Case& c : cases) {
    CreateGroupsSnapshotMsg msg;
    msg.node_type = 2;
    msg.schema = c.schema;
    msg.text = c.text;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << c.what;
  }

  // Unlike the group request, this message does put the compat word in front of its payload when
  // the compat flag is set.
  CreateGroupsSnapshotMsg with_word;
  with_word.compat_flags = 0x02;
  with_word.compat_extra = 7;
  with_word.node_type = 2;
  EXPECT_EQ(PayloadHex(with_word), GoldenHex("07000000 02000000 00000000 00000000 00 000000"));

  GoldenDecode decode;
  CreateGroupsSnapshotMsg wide;
  // The schema word is 0x0103 and reads as 3, so only its low byte reaches the field.
  EXPECT_TRUE(decode(wide, 0, "02000000 03010000 02000000 6563 00 0000"));
  EXPECT_EQ(wide.schema, SchemaType_EC);
  EXPECT_EQ(wide.text, "ec");
  CreateGroupsSnapshotMsg bad_nul;
  // The byte after the two characters is 1, and a text without its zero terminator is rejected.
  EXPECT_FALSE(decode(bad_nul, 0, "02000000 03000000 02000000 6563 01 0000"));
  CreateGroupsSnapshotMsg cut;
  // The length says four characters but two follow.
  EXPECT_FALSE(decode(cut, 0, "02000000 03000000 04000000 6162"));
}

}  // namespace
