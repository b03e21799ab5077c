/*
 * Keeps bits 0 to 31 inline and allocates an array only for higher words, so a one-word store
 * holds none. The array's length is never stored but derived from the bit count, so the two must
 * change together. Decoding checks the payload's length first, then resizes through SetSize and
 * fills the words.
 */
#include "net/msg/BitStore.h"

#include <algorithm>

BitStore& BitStore::operator=(const BitStore& other) {
  if (this == &other) return *this;
  uint32_t words = other.Words();
  // Compares against the old word count, so it must run before bit_count_ is overwritten.
  if (words != Words()) high_words_ = words > 1 ? std::make_unique<uint32_t[]>(words - 1) : nullptr;
  bit_count_ = other.bit_count_;
  low_word_ = other.low_word_;
  if (words > 1) std::copy_n(other.high_words_.get(), words - 1, high_words_.get());
  return *this;
}

bool BitStore::operator==(const BitStore& other) const {
  if (bit_count_ != other.bit_count_ || low_word_ != other.low_word_) return false;
  uint32_t words = Words();
  return words <= 1 || std::equal(high_words_.get(), high_words_.get() + words - 1, other.high_words_.get());
}

void BitStore::SetSize(uint32_t bits) {
  uint32_t new_words = WordsFor(bits);
  if ((bit_count_ < 32 && bits < 32) || new_words == Words()) return;
  // The new array starts zeroed and takes nothing over: going from 64 to 96 bits drops bits 32 to
  // 63, while the low word stays.
  high_words_ = new_words > 1 ? std::make_unique<uint32_t[]>(new_words - 1) : nullptr;
  bit_count_ = 32 * new_words;
}

void BitStore::SetBit(uint32_t bit, bool value) {
  if (bit >= bit_count_) return;
  // Bit 40 is bit 8 of high_words_[0].
  uint32_t& word = bit < 32 ? low_word_ : high_words_[bit / 32 - 1];
  uint32_t mask = uint32_t{1} << (bit % 32);
  word = value ? (word | mask) : (word & ~mask);
}

bool BitStore::GetBit(uint32_t bit) const {
  if (bit >= bit_count_) return false;
  uint32_t word = bit < 32 ? low_word_ : high_words_[bit / 32 - 1];
  return (word >> (bit % 32)) & 1;
}

void BitStore::ClearBits() {
  low_word_ = 0;
  uint32_t words = Words();
  if (words > 1) std::fill_n(high_words_.get(), words - 1, 0);
}

void BitStore::FreeHigherBits() {
  high_words_.reset();
  bit_count_ = 32;
}

void BitStore::Encode(Encoder& enc) const {
  uint32_t words = Words();
  enc.Put(bit_count_);
  enc.Put<uint32_t>(0);
  enc.Put(low_word_);
  for (uint32_t i = 0; i + 1 < words; ++i) enc.Put(high_words_[i]);
  if (words % 2 != 0) enc.Put<uint32_t>(0);
}

void BitStore::Encode(Decoder& dec) {
  uint32_t bits;
  uint32_t low;
  dec.Get(bits);
  dec.Skip(4);
  dec.Get(low);
  uint32_t words = WordsFor(bits);
  // 70 bits make three words: two higher ones and one padding word, 12 bytes.
  uint64_t tail_bytes = 4 * (uint64_t{words} - 1 + words % 2);
  if (dec.Failed() || !dec.Has(tail_bytes)) {
    dec.Fail();
    return;
  }
  SetSize(bits);
  bit_count_ = 32 * words;
  low_word_ = low;
  for (uint32_t i = 0; i + 1 < words; ++i) dec.Get(high_words_[i]);
  if (words % 2 != 0) dec.Skip(4);
}
