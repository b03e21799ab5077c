// Golden payloads of the configuration map request and answer, the maps the
// answer's flags select, and what a cut-short request leaves.
#include "net/messages/config/ConfigMsg.h"

#include <gtest/gtest.h>

#include "net/messages/MessageDecode.h"

namespace {

// Compares the configuration request and answer with golden bytes and checks what their decoders
// leave when input is short, repeated or not flagged. The request pads its strings to whole words,
// while the map entries of the answer end right after the terminator. Which maps the answer
// carries is told only by the feature flags, so encoder and decoder need the same flags to agree
// on a payload.
TEST(ConfigMsgTest, RequestGoldenPayloads) {
  struct Case {
    const char* what;
    int32_t op;
    const char* key;
    const char* value;
    int32_t node_type;
    const char* hex;
  };
  // The 16-byte key takes 4 + 16 + 1 + 3 = 24 bytes with length, terminator and padding, and
  // "true" takes 4 + 4 + 1 + 3 = 12.
  const Case cases[] = {
      {"download: empty key and value take 8 bytes each", 0, "", "", 5,
       "00000000 00000000 00000000 00000000 00000000 05000000 00000000"},
      {"write of a key", 1, "flush_work_pause", "true", 4,
       "01000000 10000000 666C7573685F776F726B5F7061757365 00 000000 04000000 74727565 00 000000 04000000 00000000"},
  };
  for (const Case& c : cases) {
    ConfigMsg msg;
    msg.op = c.op;
    msg.key = c.key;
    msg.value = c.value;
    msg.node_type = c.node_type;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << c.what;
  }
}

TEST(ConfigMsgTest, RequestCutInsideValueLeavesLaterFieldsZero) {
  ConfigMsg sent;
  sent.key = "cidr_priority";
  sent.value = "a,b";
  sent.node_type = 4;
  sent.node_id = 9;
  msgcheck::Bytes payload = msgcheck::Payload(sent);
  // key takes 20 bytes; stop two bytes into value's text.
  payload.resize(4 + 20 + 6);
  ConfigMsg got;
  // Stale numbers show that fields behind the cut are reset, not left as they were.
  got.node_type = 77;
  got.node_id = 77;
  bool decoded = true;
  msgcheck::Block block;
  // DecodeInto returns true here although the payload does not decode; the failure is reported
  // through decoded, which starts as true so that the change is visible.
  ASSERT_TRUE(msgcheck::DecodeInto(got, sent.Header(), payload, decoded, block));
  EXPECT_FALSE(decoded);
  EXPECT_EQ(got.key, "cidr_priority");
  EXPECT_EQ(got.value, "");
  EXPECT_EQ(got.node_type, 0);
  EXPECT_EQ(got.node_id, 0u);
}

TEST(ConfigRespMsgTest, FlagsSelectTheMaps) {
  ConfigRespMsg msg;
  msg.result = 20;
  msg.number_map = {{7, "x"}, {2, "yz"}};
  msg.text_map = {{"ab", "1"}, {"a", "2"}};
  struct Case {
    uint16_t flags;
    std::string hex;
  };
  // Keys in ascending order: 2 before 7, "a" before "ab".
  const std::string numbers = "02000000 02000000 02000000 797A00 07000000 01000000 7800";
  const std::string texts = "02000000 01000000 6100 01000000 3200 02000000 616200 01000000 3100";
  const Case cases[] = {
      {0, "14000000"},
      {ConfigRespMsg::kWithNumberMap, "14000000 " + numbers},
      {ConfigRespMsg::kWithTextMap, "14000000 " + texts},
      {ConfigRespMsg::kWithNumberMap | ConfigRespMsg::kWithTextMap, "14000000 " + numbers + " " + texts},
  };
  // Both maps stay filled throughout and only the flags change, so a map that is missing from the
  // bytes was left out by its flag.
  for (const Case& c : cases) {
    msg.feature_flags = c.flags;
    EXPECT_EQ(PayloadHex(msg), GoldenHex(c.hex)) << "flags " << c.flags;
  }
}

TEST(ConfigRespMsgTest, DecodesMapsByItsOwnFlags) {
  GoldenDecode decode;
  ConfigRespMsg bare;
  // Without a flag the decoder neither reads nor clears the map, so the stale entry survives and
  // the words after the result are ignored.
  bare.number_map = {{1, "stale"}};
  ASSERT_TRUE(decode(bare, 0, "00000000 01000000 02000000"));
  EXPECT_EQ(bare.number_map.size(), 1u) << "no map is read without its flag";
  EXPECT_TRUE(bare.text_map.empty());

  ConfigRespMsg twice;
  ASSERT_TRUE(decode(twice, ConfigRespMsg::kWithNumberMap,
                     "00000000 02000000 02000000 01000000 6100 02000000 01000000 6200"));
  // The payload gives key 2 first "a" and then "b". KeyValue then returns "b", whereas a map
  // holding only key 1 gives it nothing to return.
  EXPECT_EQ(twice.number_map, (std::map<uint32_t, std::string>{{2, "b"}})) << "a repeated key keeps its last value";
  EXPECT_EQ(twice.KeyValue(), "b");

  ConfigRespMsg short_count;
  // The count promises two entries but the bytes end after the first, "a" with "2".
  EXPECT_FALSE(decode(short_count, ConfigRespMsg::kWithTextMap, "00000000 02000000 01000000 6100 01000000 3200"));
  EXPECT_EQ(short_count.text_map.size(), 1u) << "entries read before the shortfall stay";
}

TEST(ConfigRespMsgTest, KeyValueOfAnAnswerWithoutIt) {
  ConfigRespMsg msg;
  msg.number_map = {{1, "other"}};
  EXPECT_EQ(msg.KeyValue(), "");
}

}  // namespace
