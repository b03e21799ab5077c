// Golden payloads of the cluster-map answers, the lists a sender lends them,
// and the lengths their decoders insist on.
#include "net/messages/osd/OsdMapMsgs.h"

#include <gtest/gtest.h>

#include <string>

#include "net/messages/MessageDecode.h"
#include "net/messages/osd/SingleWordRespMsgs.h"

namespace {

// Checks the map answers byte by byte in both directions. The first test encodes messages and
// compares them with hex, the second feeds hex to decoders and expects them to accept or refuse
// it, and the third sends lists through both. Outgoing lists are borrowed through a ref pointer,
// while a decoded message holds its own copy and points ref at that.
TEST(OsdMapMsgsTest, GoldenPayloads) {
  struct Case {
    const char* what;
    std::string payload;
    std::string hex;
  };
  GetOsdStatesRespMsg states;
  std::list<uint16_t> one_osd = {0x0102};
  std::list<uint8_t> down = {2};
  std::list<uint8_t> dirty = {1};
  // The message keeps only a pointer, so the three lists must live until the payload has been
  // built. In the hex, the id 0x0102 appears low byte first as 0201, and each total is the 8-byte
  // head plus its content: 8 + 2 = 10 for the id, 8 + 1 = 9 for a state.
  states.osd_ids.ref = &one_osd;
  states.reach_states.ref = &down;
  states.consistency_states.ref = &dirty;

  GetStatesAndMirrorGroupsRespMsg with_text;
  with_text.feature_flags = GetStatesAndMirrorGroupsRespMsg::kWithExtraText;
  GetStatesAndMirrorGroupsRespMsg with_word;
  with_word.feature_flags = GetStatesAndMirrorGroupsRespMsg::kWithExtraWord;
  with_word.extra_word = 7;

  GetECGroupsRespMsg ec;
  // The member list takes 8 + 3 x 2 = 14 bytes (0E). With the three 16-bit fields before it and
  // the outer head, the outer total is 8 + 6 + 14 = 28 (1C).
  std::vector<ECGroup> groups = {ECGroup{2, 1, 5, {5, 6, 7}}};
  ec.groups.ref = &groups;

  SetStandbyGroupRespMsg set_group;
  set_group.result = 7;
  set_group.group_id = 0x0203;
  RemovePoolRespMsg removed;
  removed.value = 30;

  // A collection's total counts its own head, so an empty one has total 8 and count 0, not total
  // 0.
  const std::string kEmpty = "08000000 00000000 ";
  const Case cases[] = {
      {"empty mappings: two empty collections", PayloadHex(GetOsdMappingsRespMsg()), kEmpty + kEmpty},
      {"states of one OSD: 10 + 9 + 9 bytes", PayloadHex(states),
       "0A000000 01000000 0201 09000000 01000000 02 09000000 01000000 01"},
      {"mirror groups and states with the extra text", PayloadHex(with_text),
       kEmpty + kEmpty + kEmpty + kEmpty + kEmpty + kEmpty + "00000000 00 000000"},
      {"mirror groups and states with the extra word", PayloadHex(with_word),
       kEmpty + kEmpty + kEmpty + kEmpty + kEmpty + kEmpty + "07000000"},
      {"one EC group of three members: total 28", PayloadHex(ec),
       kEmpty + "1C000000 01000000 0200 0100 0500 0E000000 03000000 0500 0600 0700"},
      {"group stored: result, id, two reserved bytes", PayloadHex(set_group), "07000000 0302 0000"},
      {"single word", PayloadHex(removed), "1E000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.payload, GoldenHex(c.hex)) << c.what;
}

TEST(OsdMapMsgsTest, DecoderLengths) {
  struct Case {
    const char* what;
    std::function<bool(GoldenDecode&)> decode;
    bool decoded;
  };
  const Case cases[] = {
      {"group answer of 8 bytes with any reserved word",
       [](GoldenDecode& d) {
         SetMirrorGroupRespMsg m;
         return d(m, 0, "00000000 0500 FFFF");
       },
       true},
      {"group answer without the reserved word",
       [](GoldenDecode& d) {
         SetECGroupRespMsg m;
         return d(m, 0, "00000000 0500");
       },
       false},
      {"results total 8 + 4 x count",
       [](GoldenDecode& d) {
         MapOsdsRespMsg m;
         // Two results of four bytes after the 8-byte head: 8 + 4 x 2 = 16, or 0x10.
         return d(m, 0, "10000000 02000000 00000000 08000000");
       },
       true},
      {"results total one more than its content",
       [](GoldenDecode& d) {
         MapOsdsRespMsg m;
         // The spare byte at the end makes the claimed 17 bytes really present, so the refusal
         // comes from total and count disagreeing and not from a payload that is too short.
         return d(m, 0, "11000000 02000000 00000000 08000000 00");
       },
       false},
      {"EC member collection total off by one",
       [](GoldenDecode& d) {
         GetECGroupsRespMsg m;
         // Only the inner total is wrong: 0F claims 15 bytes where three members need 14. The
         // outer total stays at the correct 1C.
         return d(m, 0, "08000000 00000000 1C000000 01000000 0200 0100 0500 0F000000 03000000 0500 0600 0700 00");
       },
       false},
      {"EC outer total off by one",
       [](GoldenDecode& d) {
         GetECGroupsRespMsg m;
         // Here the inner total is right and the outer one claims 29 instead of 28, again with a
         // spare byte to cover it.
         return d(m, 0, "08000000 00000000 1D000000 01000000 0200 0100 0500 0E000000 03000000 0500 0600 0700 00");
       },
       false},
      {"consistency states are four bytes each",
       [](GoldenDecode& d) {
         GetOsdConsistencyStatesRespMsg m;
         // The values are compared as well as the return, since a decoder reading single bytes
         // could not yield 1 and 2 from these words.
         return d(m, 0, "10000000 02000000 01000000 02000000") && m.states == std::vector<uint32_t>{1, 2};
       },
       true},
  };
  for (const Case& c : cases) {
    GoldenDecode decode;
    EXPECT_EQ(c.decode(decode), c.decoded) << c.what;
  }
}

TEST(OsdMapMsgsTest, SenderListsAreEncodedAndDecodedListsTaken) {
  std::list<uint16_t> groups = {1, 2};
  std::list<uint16_t> masters = {10, 20};
  std::list<uint16_t> slaves = {11, 21};
  GetMirrorGroupsRespMsg sent;
  sent.group_ids.ref = &groups;
  sent.master_ids.ref = &masters;
  sent.second_ids.ref = &slaves;

  GetMirrorGroupsRespMsg got;
  msgcheck::Block block;
  ASSERT_TRUE(DecodeOwnPayload(sent, got, block));
  // After decoding, ref leads to the message's own list, so readers go through the same pointer
  // for borrowed and decoded data.
  EXPECT_EQ(got.group_ids.ref, &got.group_ids.own);
  EXPECT_EQ(got.master_ids.Take(), masters);
  EXPECT_EQ(got.second_ids.Take(), slaves);
  // Take hands the list over and leaves the message's own copy empty, so it can be used once per
  // list. group_ids was not taken and can still be read through Items.
  EXPECT_TRUE(got.master_ids.own.empty());
  EXPECT_EQ(got.group_ids.Items(), groups);
}

}  // namespace
