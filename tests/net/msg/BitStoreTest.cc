/*
 * Checks how a BitStore is written, read, resized, copied and compared. The bits live in 32-bit
 * words; on the wire an 8-byte head with the bit count precedes them, and zeros fill the words up
 * to a multiple of 8 bytes. Bits builds the stores that the tests encode or compare.
 */
#include "net/msg/BitStore.h"

#include <gtest/gtest.h>

#include <memory>

#include "net/msg/HexBytes.h"

namespace {

BitStore Bits(uint32_t size, std::initializer_list<uint32_t> set) {
  BitStore bits;
  bits.SetSize(size);
  bits.ClearBits();
  for (uint32_t bit : set) bits.SetBit(bit, true);
  return bits;
}

TEST(BitStoreTest, WireForm) {
  // Bits 0 and 3 give 1 + 8 = 9; a single word needs 4 zero bytes after it.
  EXPECT_EQ(EncodeBytes([](Encoder& e) { e % Bits(32, {0, 3}); }),
            HexBytes("20 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00"));
  EXPECT_EQ(EncodeBytes([](Encoder& e) { e % Bits(64, {32}); }),
            HexBytes("40 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"));
  // Bit 95 is the top bit of the third word: 8 + 12 bytes, plus 4 of fill, make 24.
  std::vector<char> ninety_six = EncodeBytes([](Encoder& e) { e % Bits(96, {95}); });
  ASSERT_EQ(ninety_six.size(), 24u);
  EXPECT_EQ(std::vector<char>(ninety_six.end() - 8, ninety_six.end()), HexBytes("00 00 00 80 00 00 00 00"));
}

TEST(BitStoreTest, DecodeRoundsToWholeWordsAndNeedsTheWords) {
  // 0x28 is 40 bits, which take two words; the 2 in the second word is bit 32 + 1 = 33.
  std::vector<char> forty = HexBytes("28 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00");
  auto block = std::make_unique<char[]>(forty.size());
  std::copy(forty.begin(), forty.end(), block.get());
  Decoder dec(block.get(), forty.size());
  BitStore bits;
  dec % bits;
  ASSERT_TRUE(dec.Ok());
  EXPECT_EQ(bits.Size(), 64u);
  EXPECT_TRUE(bits.GetBit(0));
  EXPECT_TRUE(bits.GetBit(33));

  // A count announcing 2^32 bits in a 16-byte payload fails without
  // allocating for them.
  std::vector<char> hostile = HexBytes("FF FF FF FF 00 00 00 00 01 00 00 00 00 00 00 00");
  // Reuses the 16-byte block, so this input must not be longer than the first.
  std::copy(hostile.begin(), hostile.end(), block.get());
  Decoder bad(block.get(), hostile.size());
  BitStore untouched = Bits(64, {40});
  bad % untouched;
  EXPECT_FALSE(bad.Ok());
  EXPECT_EQ(untouched, Bits(64, {40}));
}

TEST(BitStoreTest, SizeBitsAndEquality) {
  BitStore bits;
  bits.SetBit(40, true);
  EXPECT_EQ(bits, BitStore());  // outside the store: ignored
  bits.SetSize(33);
  EXPECT_EQ(bits.Size(), 64u);
  bits.SetSize(40);
  EXPECT_EQ(bits.Size(), 64u);  // same word count: kept

  BitStore big = Bits(96, {1, 70});
  BitStore copy;
  copy = big;
  EXPECT_EQ(copy, big);
  copy.SetBit(70, false);
  EXPECT_TRUE(big.GetBit(70));  // copies do not share words
  // Bit 70 goes with its word; only the first 32 bits remain.
  big.FreeHigherBits();
  EXPECT_EQ(big.Size(), 32u);
  EXPECT_TRUE(big.GetBit(1));

  EXPECT_FALSE(Bits(32, {2}) == Bits(64, {2}));
}

}  // namespace
