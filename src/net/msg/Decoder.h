// Decoder: reads the little-endian field primitives of a received payload.
//
// A Decoder never throws, never copies the payload and never reads outside
// it. A read whose bytes are not all present sets the length to 0 -- the
// failure mark -- still advances the position, and leaves 0 in the target of
// a typed read; every later read then fails as well. A payload reader tests
// Ok() once after its last field; bytes left over are not an error.
//
// Threading: a value object used by one thread for one decode call; it only
// reads the payload, which the caller keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "net/msg/Encoder.h"

class Decoder {
 public:
  // Over `length` bytes at `data`. A length above 4 GiB is cut to the 32-bit
  // range (frames are far smaller). A zero length is the failure mark, so a
  // read from an empty payload fails.
  Decoder(const char* data, size_t length)
      : data_(data),
        length_(length > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                               : static_cast<uint32_t>(length)),
        position_(0) {}

  const char* Data() const { return data_; }
  // The payload's byte count; 0 once a read failed.
  uint32_t Length() const { return length_; }
  uint32_t Position() const { return position_; }
  bool Failed() const { return length_ == 0; }
  // The success test of a payload reader.
  bool Ok() const { return length_ != 0 && position_ <= length_; }
  // Bytes left behind the position (0 after a failure).
  uint32_t Remaining() const { return position_ <= length_ ? length_ - position_ : 0; }
  // Marks the decode failed: a reader's own sanity check rejects the payload.
  // The position leaves the start, so that the failure shows even where
  // nothing had been read yet.
  void Fail() {
    length_ = 0;
    if (position_ == 0) position_ = 1;
  }

  // True when `n` more bytes lie inside the payload.
  bool Has(uint64_t n) const { return position_ + n <= length_; }

  // Copies `n` bytes to `dst` and advances; a shortfall fails the decoder and
  // leaves `dst` untouched.
  bool GetBlock(void* dst, uint32_t n) {
    bool ok = uint64_t{position_} + n <= length_;
    if (ok) {
      if (n != 0) std::memcpy(dst, data_ + position_, n);
    } else {
      length_ = 0;
    }
    position_ += n;
    return ok;
  }

  // Steps over `n` bytes without looking at them; fails when they are absent.
  bool Skip(uint32_t n) {
    bool ok = uint64_t{position_} + n <= length_;
    if (!ok) length_ = 0;
    position_ += n;
    return ok;
  }

  // Steps over `n` bytes; fails when the new position passes the end (the
  // position moves in any case).
  void Advance(uint32_t n) {
    if (uint64_t{position_} + n > length_) length_ = 0;
    position_ += n;
  }

  // The address of the byte at the position; meaningful only when Has() said
  // the bytes are there.
  const char* Here() const { return data_ + position_; }

  // One string field (see Encoder::PutString). On success `text` points at
  // the bytes inside the payload and `len` holds their count; `len` and
  // `text` are also set when only the length word was present. Fails when the
  // bytes, the NUL or the padding are missing, or the NUL is not 0; the
  // padding's values are not looked at.
  bool GetString(uint32_t alignment, const char*& text, uint32_t& len) {
    if (uint64_t{position_} + 4 > length_) {
      length_ = 0;
      position_ += 4;
      return false;
    }
    uint32_t word;
    std::memcpy(&word, data_ + position_, 4);
    len = wire::ToLittle(word);
    text = data_ + position_ + 4;
    uint64_t body = uint64_t{4} + len + 1;
    uint64_t field = body + (alignment - body % alignment) % alignment;
    if (uint64_t{position_} + field > length_ || text[len] != 0) {
      length_ = 0;
      position_ += 4;
      return false;
    }
    position_ += static_cast<uint32_t>(field);
    return true;
  }

  template <wire::Scalar T>
  void Get(T& value) {
    if (uint64_t{position_} + sizeof(T) <= length_) {
      std::memcpy(&value, data_ + position_, sizeof(T));
      value = wire::ToLittle(value);
    } else {
      length_ = 0;
      value = T{};
    }
    position_ += sizeof(T);
  }
  void Get(bool& value) {
    uint8_t byte;
    Get(byte);
    value = byte != 0;
  }

  // `dec % member` reads one field; see net/msg/Fields.h for every kind.
  template <wire::Scalar T>
  Decoder& operator%(T& value) {
    Get(value);
    return *this;
  }
  Decoder& operator%(bool& value) {
    Get(value);
    return *this;
  }

 private:
  const char* data_;
  uint32_t length_;
  uint32_t position_;
};
