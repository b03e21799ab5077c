// BitStore: the bit set in which nodes announce their feature flags, and its
// wire form.
//
// In memory: a bit count (a multiple of 32 after any resize; 32 for a new
// store), bits 0..31 in the low word and an owned array of the higher words.
// On the wire: u32 bit count, u32 reserved 0, the low word, the higher words,
// and one more zero word when the number of words is odd, so that the words
// behind the 8 head bytes always come in an even number.
//
// Threading: no lock; the owner serialises access. Copies never share the
// higher words.
#pragma once

#include <cstdint>
#include <memory>

#include "net/msg/Decoder.h"
#include "net/msg/Encoder.h"

class BitStore {
 public:
  BitStore() = default;
  BitStore(const BitStore& other) { *this = other; }
  BitStore& operator=(const BitStore& other);
  bool operator==(const BitStore& other) const;

  uint32_t Size() const { return bit_count_; }
  // Makes room for `bits` bits, rounded up to whole 32-bit words. Keeps the
  // store when the word count would not change or both sizes are below 32;
  // does not clear: callers clear with ClearBits after resizing.
  void SetSize(uint32_t bits);
  // Sets or clears one bit; a bit at or above Size() is ignored.
  void SetBit(uint32_t bit, bool value);
  bool GetBit(uint32_t bit) const;
  void ClearBits();
  // Drops the higher words; keeps the low word; Size() becomes 32.
  void FreeHigherBits();

  void Encode(Encoder& enc) const;
  // Replaces the store with the one on the wire. The announced words must be
  // present before the store is resized for them; a shortfall fails the
  // decoder and leaves the store as it was.
  void Encode(Decoder& dec);

 private:
  static uint32_t WordsFor(uint32_t bits) { return bits < 32 ? 1 : (bits / 32) + (bits % 32 != 0); }
  uint32_t Words() const { return WordsFor(bit_count_); }

  uint32_t bit_count_ = 32;
  uint32_t low_word_ = 0;
  std::unique_ptr<uint32_t[]> high_words_;
};

inline Encoder& operator%(Encoder& enc, const BitStore& bits) {
  bits.Encode(enc);
  return enc;
}
inline Decoder& operator%(Decoder& dec, BitStore& bits) {
  bits.Encode(dec);
  return dec;
}
