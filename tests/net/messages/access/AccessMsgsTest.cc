// The access-rule map and its rules on the wire, the audit-log request's
// empty payload, and the block-IO and key-value answers' failures.
#include "net/messages/access/AccessMsgs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "net/messages/MessageDecode.h"

namespace {

// Builds access rules by hand, encodes them inside the map answers, compares the bytes with
// written-out hex, and checks the order the rule sets sort by. The helpers fill a rule's type and
// its five words; the tests put such rules into a map's rule set, where two rules that compare
// equal collapse into one. Two decode tests encode a valid map first and then patch single bytes
// at offsets counted back from the payload's end, which works because the last rule closes the
// payload. The tests at the end cover messages that carry no rules.
ClientAccess Rule(int32_t type, uint32_t first_word) {
  ClientAccess rule;
  rule.type = type;
  rule.words[0] = first_word;
  return rule;
}

TEST(ClientAccessTest, RuleFormsByType) {
  struct Case {
    const char* what;
    ClientAccess rule;
    std::string hex;
  };
  // Fields that a type does not carry are filled as well: address words of 9 in the client id
  // rule, a client id in the other two. None of them may show up in the golden bytes.
  ClientAccess client = Rule(ClientAccess::kTypeClientId, 1);
  client.client_id = "c7";
  client.ipv6_words = {9, 9, 9, 9};
  ClientAccess v6 = Rule(4, 2);
  v6.ipv6_words = {1, 2, 3, 4};
  v6.client_id = "unsent";
  ClientAccess v4 = Rule(1, 0x0100000A);
  v4.client_id = "unsent";
  const std::string kFourZeroWords = "00000000 00000000 00000000 00000000";
  const Case cases[] = {
      {"IPv4: the words only", v4, "01000000 0A000001" + kFourZeroWords},
      {"client id: the words and the id", client, "03000000 01000000" + kFourZeroWords + "02000000 633700"},
      {"IPv6: the words and 16 address bytes", v6,
       "04000000 02000000" + kFourZeroWords + "01000000 02000000 03000000 04000000"},
  };
  for (const Case& c : cases) {
    ListCliAccessMapRespMsg msg;
    msg.access_map["/"][0].rules.insert(c.rule);
    // u32 path count, "/" with its count of types, type 0, the rule collection.
    std::string hex = "01000000 01000000 2F00 01000000 00000000";
    char head[32];
    // The collection opens with its own byte size, which includes the size and count words, and
    // then the count 1. An IPv4 rule has 24 bytes, so 8 + 24 = 32 is written as 20000000. Only the
    // lowest size byte is formatted, so a rule form here must stay below 248 bytes.
    snprintf(head, sizeof head, "%02X000000 01000000", static_cast<unsigned>(8 + HexBytes(c.hex).size()));
    EXPECT_EQ(PayloadHex(msg), GoldenHex(hex + head + c.hex)) << c.what;
  }
}

TEST(ClientAccessTest, OrderUsesOnlyWhatTheTypeCarries) {
  struct Case {
    const char* what;
    ClientAccess a;
    ClientAccess b;
    bool equal;
  };
  ClientAccess v4_with_id = Rule(0, 5);
  v4_with_id.client_id = "x";
  ClientAccess id_a = Rule(3, 5);
  id_a.client_id = "a";
  ClientAccess id_b = Rule(3, 5);
  id_b.client_id = "b";
  ClientAccess v6_a = Rule(5, 5);
  v6_a.ipv6_words[3] = 1;
  const Case cases[] = {
      {"IPv4 rules ignore the client id", Rule(0, 5), v4_with_id, true},
      {"types differ", Rule(0, 5), Rule(1, 5), false},
      {"words differ", Rule(0, 5), Rule(0, 6), false},
      {"client ids differ", id_a, id_b, false},
      {"IPv6 addresses differ", Rule(5, 5), v6_a, false},
  };
  for (const Case& c : cases) {
    // Equality is derived from less-than alone, as std::set does it: neither rule comes before the
    // other.
    bool equal = !(c.a < c.b) && !(c.b < c.a);
    EXPECT_EQ(equal, c.equal) << c.what;
  }
}

// A rule from its fields: words are address, range start, range end, prefix
// length and mode.
ClientAccess Fields(int32_t type, uint32_t ipv4, uint32_t start, uint32_t end, uint32_t prefix, uint32_t mode) {
  ClientAccess rule;
  rule.type = type;
  rule.words = {ipv4, start, end, prefix, mode};
  return rule;
}

ClientAccess Ipv6(int32_t type, std::array<uint8_t, 16> bytes, uint32_t prefix, uint32_t mode = 2) {
  ClientAccess rule = Fields(type, 0, 0, 0, prefix, mode);
  // The bytes go in as they would lie in an address, so the value of a word depends on the host.
  // On a little-endian host {0, 0, 0, 1} gives a first word of 0x01000000 and {1} gives 1;
  // comparing words as numbers would reverse the order that the bytes demand.
  memcpy(rule.ipv6_words.data(), bytes.data(), bytes.size());
  return rule;
}

ClientAccess Id(const std::string& id, uint32_t mode = 2) {
  ClientAccess rule = Fields(ClientAccess::kTypeClientId, 0, 0, 0, 0, mode);
  rule.client_id = id;
  return rule;
}

// Which fields decide depends on the type: a single address by itself, a range by network, start
// and end, a block by address and prefix length, a client id by its bytes. The mode never decides,
// so one set cannot hold the same clients twice with different modes.
TEST(ClientAccessTest, RuleOrderNamesTheClientsNotTheMode) {
  struct Case {
    const char* what;
    ClientAccess a;
    ClientAccess b;
    int order;  // -1: a before b, 0: equal, 1: a after b
  };
  constexpr uint32_t kRw = 2, kRo = 1;
  const uint32_t ip10_2 = 0x0A000002, ip9_1 = 0x09000001, ip10_1 = 0x0A000001, ip200_1 = 0xC8000001;
  const Case cases[] = {
      {"same address, other mode", Fields(0, ip10_2, 0, 0, 32, kRw), Fields(0, ip10_2, 0, 0, 32, kRo), 0},
      {"9.0.0.1 before 10.0.0.1", Fields(0, ip9_1, 0, 0, 32, kRw), Fields(0, ip10_1, 0, 0, 32, kRw), -1},
      {"200.0.0.1 after 10.0.0.1 (unsigned)", Fields(0, ip200_1, 0, 0, 32, kRw), Fields(0, ip10_1, 0, 0, 32, kRw),
       1},
      {"a single ignores its other words", Fields(0, ip10_1, 0, 0, 32, kRw), Fields(0, ip10_1, 3, 4, 24, kRw), 0},
      {"ranges of one network by start", Fields(1, 0x0A000000, 3, 9, 24, kRw), Fields(1, 0x0A000000, 5, 6, 24, kRw),
       -1},
      {"ranges of one start by end", Fields(1, 0x0A000000, 3, 9, 24, kRw), Fields(1, 0x0A000000, 3, 5, 24, kRw), 1},
      {"ranges by network first", Fields(1, 0x0B000000, 1, 2, 24, kRw), Fields(1, 0x0A000000, 7, 9, 24, kRw), 1},
      {"same range, other mode", Fields(1, 0x0A000000, 3, 9, 24, kRw), Fields(1, 0x0A000000, 3, 9, 24, kRo), 0},
      {"blocks of one address by prefix", Fields(2, 0x0A000000, 0, 0, 8, kRw), Fields(2, 0x0A000000, 0, 0, 24, kRo),
       -1},
      {"blocks by address first", Fields(2, 0x0B000000, 0, 0, 8, kRw), Fields(2, 0x0A000000, 0, 0, 24, kRw), 1},
      {"same block, other mode", Fields(2, 0, 0, 0, 0, kRw), Fields(2, 0, 0, 0, 0, kRo), 0},
      {"client ids by bytes", Id("a"), Id("b"), -1},
      {"a client id before its extensions", Id("ab"), Id("a"), 1},
      {"client id bytes are unsigned", Id("\x80"), Id("z"), 1},
      {"same client id, other mode", Id("c7", kRw), Id("c7", kRo), 0},
      {"IPv6 by bytes, not by host-order words", Ipv6(4, {0, 0, 0, 1}, 128), Ipv6(4, {1}, 128), -1},
      {"IPv6 bytes are unsigned", Ipv6(4, {0x80}, 128), Ipv6(4, {0x7F, 0xFF}, 128), 1},
      {"same IPv6 address, other mode", Ipv6(4, {0x20, 0x01}, 128, kRw), Ipv6(4, {0x20, 0x01}, 128, kRo), 0},
      {"IPv6 blocks by address first", Ipv6(5, {0x20, 0x02}, 16), Ipv6(5, {0x20, 0x01}, 32), 1},
      {"IPv6 blocks of one address by prefix", Ipv6(5, {0x20, 0x01}, 16), Ipv6(5, {0x20, 0x01}, 32), -1},
      {"types first", Fields(2, 0, 0, 0, 0, kRw), Fields(0, 0xFFFFFFFF, 0, 0, 32, kRw), 1},
  };
  for (const Case& c : cases) {
    int order = c.a < c.b ? -1 : (c.b < c.a ? 1 : 0);
    EXPECT_EQ(order, c.order) << c.what;
    // The second check starts from the other operand. If both a < b and b < a held, order and
    // reverse would both be -1, and the comparison with -c.order would fail for an expected -1.
    int reverse = c.b < c.a ? -1 : (c.a < c.b ? 1 : 0);
    EXPECT_EQ(reverse, -c.order) << c.what;
  }
}

TEST(AccessMsgsTest, RulesThatDifferOnlyInModeFoldOnDecode) {
  ListClientAccessMapRespMsg sent;
  ClientAccessMap map;
  map["/a"][0].rules = {Rule(0, 1), Rule(0, 2)};
  // The encoder reads the map through this pointer, so the local map has to live until the payload
  // is built.
  sent.access_map_ref = &map;
  msgcheck::Bytes payload = msgcheck::Payload(sent);
  // The second rule becomes 1 in its address word and 1 in its mode word;
  // the first has mode 0.
  const size_t second_rule = payload.size() - 24;
  // A rule is a type word followed by five words, 24 bytes in all. The address is at offset 4 and
  // the mode, words[4], at 4 + 4 * 4 = 20. The set sorts address 1 before address 2, so the last
  // 24 bytes are the rule with address 2, and setting its low byte to 1 makes the addresses equal.
  payload[second_rule + 4] = 1;
  payload[second_rule + 20] = 1;
  ListClientAccessMapRespMsg got;
  bool decoded = false;
  msgcheck::Block block;
  // DecodeInto's return value and the decoded flag report different things, so both are checked
  // before the map is read.
  ASSERT_TRUE(msgcheck::DecodeInto(got, got.Header(), payload, decoded, block));
  ASSERT_TRUE(decoded);
  const auto& rules = got.access_map.at("/a").at(0).rules;
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules.begin()->words[4], 0u) << "the first rule read stays";
}

TEST(AccessMsgsTest, RepeatedRulesCollapseOnDecode) {
  ListClientAccessMapRespMsg sent;
  ClientAccessMap map;
  map["/a"][2].rules = {Rule(0, 1), Rule(0, 2)};
  sent.access_map_ref = &map;
  msgcheck::Bytes payload = msgcheck::Payload(sent);
  // Make the second rule equal to the first: its first word sits 24 bytes on.
  const size_t second_rule_word = payload.size() - 24 + 4;
  // Only the low byte of the little-endian address word changes, from 2 to 1, which makes the two
  // rules identical in all their fields.
  payload[second_rule_word] = 1;
  ListClientAccessMapRespMsg got;
  bool decoded = false;
  msgcheck::Block block;
  ASSERT_TRUE(msgcheck::DecodeInto(got, got.Header(), payload, decoded, block));
  ASSERT_TRUE(decoded);
  // The receiver reads through the reference, so after a decode it has to lead to the map that was
  // just filled.
  EXPECT_EQ(got.access_map_ref, &got.access_map);
  EXPECT_EQ(got.access_map.at("/a").at(2).rules.size(), 1u);
}

TEST(AccessMsgsTest, MapReferencePointsAtOwnMapAfterAnyDecode) {
  ClientAccessMap elsewhere;
  for (const char* hex : {"01000000 02000000 2F6100 00000000", "0100"}) {
    GoldenDecode decode;
    ListClientAccessMapRespMsg msg;
    // The reference starts at a foreign map. The first payload is one path, "/a", with no types;
    // the second ends inside the path count, so the reference must be reset even when there is
    // nothing to read.
    msg.access_map_ref = &elsewhere;
    decode(msg, 0, hex);
    EXPECT_EQ(msg.access_map_ref, &msg.access_map) << hex;
  }
}

TEST(AccessMsgsTest, AuditRequestIsEmptyAndTakesAnyPayload) {
  ListLogAuditInfoMsg msg;
  msg.compat_flags = NetMessage::kCompatFlagDefault | NetMessage::kCompatFlagExtra;
  msg.compat_extra = 5;
  EXPECT_TRUE(msgcheck::Payload(msg).empty());
  GoldenDecode decode;
  // The extra-word flag is still set on the message, yet one byte, too short for that word, is
  // accepted.
  EXPECT_TRUE(decode(msg, 0, "FF"));
}

TEST(AccessMsgsTest, BlockIOAnswer) {
  BlockIOOpRespMsg empty;
  // After the first word come two lists. An empty list still takes 8 bytes, its size word counting
  // itself and the count word.
  EXPECT_EQ(PayloadHex(empty), GoldenHex("00000000 08000000 00000000 08000000 00000000"));

  GoldenDecode decode;
  BlockIOOpRespMsg bad_second;
  // The first list is 12 bytes with one element, 7. The second claims 0x0D = 13 bytes for one
  // element, where 8 + 4 = 12 would fit, so the decode fails there.
  EXPECT_FALSE(decode(bad_second, 0, "00000000 0C000000 01000000 07000000 0D000000 01000000 08000000"));
  EXPECT_EQ(bad_second.import_ids, (std::vector<uint32_t>{7})) << "the first list decoded before the failure";
}

TEST(AccessMsgsTest, ShortKeyValueAnswerLeavesResultZero) {
  GoldenDecode decode;
  KvOpRespMsg msg;
  // The old value 9 must not survive, nor may the three bytes present be taken as a partial
  // number.
  msg.result = 9;
  EXPECT_FALSE(decode(msg, 0, "010203"));
  EXPECT_EQ(msg.result, 0);
}

}  // namespace
