/*
 * Checks the wire forms of containers and what reading them does to the target. Coll puts a total
 * length and a count before the elements, Counted a count alone; string lists have a total, a
 * count and NUL-ended strings, and maps a count and key-value pairs. Writing is compared with hex
 * dumps, and reading goes through DecodeHex, which returns the decoder's final state. Several
 * targets start with old contents, so that replaced and untouched can be told apart.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/msg/Fields.h"
#include "net/msg/HexBytes.h"

namespace {

using Bytes = std::vector<char>;

// Decodes `hex` from a heap block of exactly its size with `read`.
template <typename Read>
bool DecodeHex(const std::string& hex, Read read) {
  Bytes bytes = HexBytes(hex);
  auto block = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  Decoder dec(block.get(), bytes.size());
  read(dec);
  return dec.Ok();
}

// Takes 3 bytes on the wire, a u16 and a u8 without padding, whatever its size in memory; the
// capacity limit in the hostile count test is worked out from those 3.
struct Pair {
  uint16_t a = 0;
  uint8_t b = 0;
  // One field list serves both directions: % writes or reads depending on Ctx, so the order of the
  // fields here is the wire order.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->a % obj->b;
  }
  // Looks at a alone, so a std::set treats two pairs with the same a as one.
  bool operator<(const Pair& o) const { return a < o.a; }
};

// A record of one u32: the element-wise path of a vector.
struct One {
  uint32_t v = 0;
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->v;
  }
};

TEST(CollectionsTest, CollectionWithTotalAndCountOnly) {
  std::vector<uint32_t> none;
  std::vector<uint32_t> seven = {7};
  std::list<uint16_t> three = {1, 2, 3};
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % Coll(none); }), HexBytes("08 00 00 00 00 00 00 00"));
  // The total includes its own 8-byte head: 8 + 4 = 12 = 0x0C.
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % Coll(seven); }), HexBytes("0C 00 00 00 01 00 00 00 07 00 00 00"));
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % Coll(three); }).size(), 14u);
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % Coll(three); })[0], 14);
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % Counted(none); }), HexBytes("00 00 00 00"));
  std::list<Pair> pairs = {{0x0102, 3}, {0x0405, 6}};
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % Counted(pairs); }), HexBytes("02 00 00 00 02 01 03 05 04 06"));
}

TEST(CollectionsTest, CollectionReadsCheckCountAndTotal) {
  struct Case {
    const char* what;
    std::string hex;
    bool ok;
    std::vector<uint32_t> items;
  };
  // The items column holds for failing rows too: elements read before the failure stay, as in {7},
  // while a cut head leaves the old {42}, because the container is not touched before the head has
  // been read.
  const Case cases[] = {
      {"one element", "0C 00 00 00 01 00 00 00 07 00 00 00", true, {7}},
      {"total one too many", "0D 00 00 00 01 00 00 00 07 00 00 00", false, {7}},
      {"second element missing", "0C 00 00 00 02 00 00 00 07 00 00 00", false, {7}},
      {"hostile count", "0C 00 00 00 FF FF FF FF 07 00 00 00", false, {7}},
      {"empty", "08 00 00 00 00 00 00 00", true, {}},
      {"head cut", "08 00 00 00 00 00", false, {42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> items = {42};
    std::list<uint32_t> listed = {42};
    EXPECT_EQ(DecodeHex(c.hex, [&](Decoder& d) { d % Coll(items); }), c.ok);
    EXPECT_EQ(items, c.items);
    // The element-wise paths of other containers and of records behave
    // alike.
    EXPECT_EQ(DecodeHex(c.hex, [&](Decoder& d) { d % Coll(listed); }), c.ok);
    EXPECT_EQ(std::vector<uint32_t>(listed.begin(), listed.end()), c.items);
    std::vector<One> records = {{42}};
    EXPECT_EQ(DecodeHex(c.hex, [&](Decoder& d) { d % Coll(records); }), c.ok);
    std::vector<uint32_t> values;
    for (const One& one : records) values.push_back(one.v);
    EXPECT_EQ(values, c.items);
  }
}

TEST(CollectionsTest, ReadsReplaceLongerContents) {
  const std::string seven = "0C 00 00 00 01 00 00 00 07 00 00 00";
  std::vector<uint32_t> scalars = {1, 2, 3};
  EXPECT_TRUE(DecodeHex(seven, [&](Decoder& d) { d % Coll(scalars); }));
  EXPECT_EQ(scalars, std::vector<uint32_t>{7});
  std::vector<One> records = {{1}, {2}, {3}};
  EXPECT_TRUE(DecodeHex(seven, [&](Decoder& d) { d % Coll(records); }));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].v, 7u);
}

TEST(CollectionsTest, HostileCountReservesNoMoreThanTheBytesHold) {
  // Count 2^32-1, then room for two 3-byte elements.
  std::vector<Pair> pairs;
  // After the 8-byte head 6 bytes remain, so two pairs are read and the third fails. Reserving by
  // the count alone would ask for 2^32-1 elements; the bytes present allow 6 / 3 = 2.
  EXPECT_FALSE(DecodeHex("16 00 00 00 FF FF FF FF 01 00 02 03 00 04", [&](Decoder& d) { d % Coll(pairs); }));
  EXPECT_EQ(pairs.size(), 2u);
  EXPECT_LE(pairs.capacity(), 6u / 3u);
  std::vector<uint64_t> wide;
  EXPECT_FALSE(DecodeHex("FF FF FF FF 01 00 00 00 00 00 00 00", [&](Decoder& d) { d % Counted(wide); }));
  EXPECT_LE(wide.capacity(), 1u);
  // A string list whose count claims 2^32-1 strings of an 8-byte body: each
  // string takes at least its NUL, so no more than 8 can be there.
  std::vector<std::string> names;
  EXPECT_FALSE(DecodeHex("10 00 00 00 FF FF FF FF 61 62 63 64 65 66 67 00", [&](Decoder& d) { d % names; }));
  EXPECT_LE(names.capacity(), 8u);
}

TEST(CollectionsTest, RecordElementsAndSets) {
  std::vector<Pair> pairs = {{1, 2}, {3, 4}};
  Bytes bytes = EncodeBytes([&](Encoder& e) { e % Coll(pairs); });
  std::set<Pair> set;
  std::deque<std::shared_ptr<Pair>> shared;
  std::string hex;
  // The cast gives a number from 0 to 255, so a byte with its top bit set is still printed as two
  // digits.
  for (char b : bytes) hex += fmt::format("{:02x}", uint8_t(b));
  EXPECT_TRUE(DecodeHex(hex, [&](Decoder& d) { d % Coll(set); }));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(DecodeHex(hex, [&](Decoder& d) { d % Coll(shared); }));
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[1]->a, 3);
  // Each element needs an object of its own; with one shared object both entries would show the
  // same pair.
  EXPECT_NE(shared[0], shared[1]);
}

TEST(CollectionsTest, StringListForms) {
  std::list<std::string> a_bc = {"a", "bc"};
  std::vector<std::string> none;
  std::set<std::string> one_empty = {""};
  // The total is 8 + 2 + 3 = 13 = 0x0D. The strings have no length words and only the NUL
  // separates them, so an empty string still takes a byte and differs from an empty list.
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % a_bc; }), HexBytes("0D 00 00 00 02 00 00 00 61 00 62 63 00"));
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % none; }), HexBytes("08 00 00 00 00 00 00 00"));
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % one_empty; }), HexBytes("09 00 00 00 01 00 00 00 00"));
}

TEST(CollectionsTest, StringListReads) {
  struct Case {
    const char* what;
    std::string hex;
    bool ok;
    std::vector<std::string> names;
  };
  // A good row has a total of at least 8 that stays inside the payload, a body that is empty or
  // ends in NUL, and a count equal to the number of strings in the body.
  const Case cases[] = {
      {"two strings", "0D 00 00 00 02 00 00 00 61 00 62 63 00", true, {"a", "bc"}},
      {"one empty string", "09 00 00 00 01 00 00 00 00", true, {""}},
      {"empty", "08 00 00 00 00 00 00 00", true, {}},
      {"body not ending in NUL", "0D 00 00 00 02 00 00 00 61 00 62 63 64", false, {}},
      {"three strings for count 2", "0E 00 00 00 02 00 00 00 61 00 62 00 63 00", false, {"a", "b"}},
      {"two strings for count 3", "0D 00 00 00 03 00 00 00 61 00 62 63 00", false, {"a", "bc"}},
      {"count 0 with a body", "09 00 00 00 00 00 00 00 00", false, {}},
      {"empty body with a count", "08 00 00 00 01 00 00 00", false, {}},
      {"body beyond the payload", "20 00 00 00 01 00 00 00 61 00", false, {}},
      {"total below the head", "04 00 00 00 01 00 00 00 61 00", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names = {"old"};
    EXPECT_EQ(DecodeHex(c.hex, [&](Decoder& d) { d % names; }), c.ok);
    if (c.ok) {
      EXPECT_EQ(names, c.names);
    }
  }
  std::set<std::string> set = {"old"};
  // The count is held against the strings read, not against the size of the set: two x leave one
  // element and still succeed.
  EXPECT_TRUE(DecodeHex("0C 00 00 00 02 00 00 00 78 00 78 00", [&](Decoder& d) { d % set; }));
  EXPECT_EQ(set, std::set<std::string>{"x"});
}

TEST(CollectionsTest, MapsKeepTheLaterValueOfARepeatedKey) {
  std::map<uint32_t, uint32_t> map = {{1, 10}, {5, 50}};
  EXPECT_EQ(EncodeBytes([&](Encoder& e) { e % map; }),
            HexBytes("02 00 00 00 01 00 00 00 0A 00 00 00 05 00 00 00 32 00 00 00"));
  std::map<uint32_t, uint32_t> back = {{9, 9}};
  EXPECT_TRUE(DecodeHex("02 00 00 00 05 00 00 00 01 00 00 00 05 00 00 00 02 00 00 00", [&](Decoder& d) { d % back; }));
  EXPECT_EQ(back, (std::map<uint32_t, uint32_t>{{5, 2}}));

  // A missing count leaves the map as it was; a missing value fails.
  std::map<uint32_t, uint32_t> kept = {{9, 9}};
  EXPECT_FALSE(DecodeHex("02 00", [&](Decoder& d) { d % kept; }));
  EXPECT_EQ(kept, (std::map<uint32_t, uint32_t>{{9, 9}}));
  // Count 1 and key 5 are whole, but just one byte of the 4-byte value is there.
  EXPECT_FALSE(DecodeHex("01 00 00 00 05 00 00 00 01", [&](Decoder& d) { d % kept; }));

  // String keys are unpadded strings; nested maps are emptied first.
  std::map<std::string, std::map<uint32_t, uint32_t>> nested = {{"ab", {{1, 2}}}};
  // The outer count takes 4 bytes and the key 4 + 3, so the inner map's count starts at byte 11,
  // without any alignment.
  Bytes bytes = EncodeBytes([&](Encoder& e) { e % nested; });
  EXPECT_EQ(bytes, HexBytes("01 00 00 00 02 00 00 00 61 62 00 01 00 00 00 01 00 00 00 02 00 00 00"));
}

TEST(CollectionsTest, BackFillHappensEvenWhenAnElementOverflows) {
  std::vector<uint64_t> many(4, 1);
  Bytes small(12, '\x55');
  // The full form needs 8 + 4 * 8 = 40 = 0x28 bytes; the head fits in these 12, but the first u64
  // does not fit in the remaining 4.
  Encoder enc(small.data(), 12);
  enc % Coll(many);
  EXPECT_EQ(enc.Capacity(), 0u);
  EXPECT_EQ(enc.Length(), 40u);
  // The head holds the full total and count, although the capacity has dropped to 0.
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 8), HexBytes("28 00 00 00 04 00 00 00"));
}

}  // namespace
