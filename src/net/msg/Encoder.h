// Encoder: appends the little-endian field primitives of a payload to a
// caller's buffer.
//
// An Encoder never throws and never allocates. A write that does not fit
// (or any write when the buffer is null) copies nothing, sets the capacity
// to 0 -- the failure mark -- and still advances the length, so that a failed
// pass ends holding the exact size the whole payload needs. An Encoder made
// over a null buffer is a sizing pass.
//
// Threading: a value object used by one thread for one encode call; it owns
// nothing.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace wire {

// Integral and enumeration types written as their bytes, little-endian.
template <typename T>
concept Scalar = (std::is_integral_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, bool>;

// The agent runs on little-endian hosts only, where the wire form of an
// integer is its in-memory form; this is the one place that knows it.
static_assert(std::endian::native == std::endian::little, "the wire codec assumes a little-endian host");
template <typename T>
inline T ToLittle(T value) {
  return value;
}

}  // namespace wire

class Encoder {
 public:
  // Over `capacity` bytes at `buffer`; a null buffer makes a sizing pass.
  Encoder(char* buffer, uint32_t capacity) : buffer_(buffer), capacity_(buffer ? capacity : 0), length_(0) {}
  // A sizing pass: writes nothing, ends with Length() = the payload's size.
  static Encoder Sizing() { return Encoder(nullptr, 0); }

  char* Buffer() const { return buffer_; }
  // 0 once a write did not fit (or in a sizing pass).
  uint32_t Capacity() const { return capacity_; }
  // Bytes written so far, which is the write position; after a failure the
  // bytes the payload needs.
  uint32_t Length() const { return length_; }
  // True while every write so far fitted. A sizing pass of a non-empty
  // payload ends not Fits().
  bool Fits() const { return capacity_ != 0 && length_ <= capacity_; }

  // Appends `n` bytes, whole or not at all.
  void PutBlock(const void* src, uint32_t n) {
    if (uint64_t{length_} + n <= capacity_) {
      if (n != 0) std::memcpy(buffer_ + length_, src, n);
    } else {
      capacity_ = 0;
    }
    length_ += n;
  }

  // Appends `n` zero bytes (reserved and padding fields).
  void Skip(uint32_t n) {
    if (uint64_t{length_} + n <= capacity_) {
      if (n != 0) std::memset(buffer_ + length_, 0, n);
    } else {
      capacity_ = 0;
    }
    length_ += n;
  }

  // One fixed-width integer or enumeration, little-endian: PutBlock of its
  // size, with the width known at compile time.
  template <wire::Scalar T>
  void Put(T value) {
    if (uint64_t{length_} + sizeof(T) <= capacity_) {
      value = wire::ToLittle(value);
      std::memcpy(buffer_ + length_, &value, sizeof(T));
    } else {
      capacity_ = 0;
    }
    length_ += sizeof(T);
  }
  void Put(bool value) { Put<uint8_t>(value ? 1 : 0); }

  // One string field: u32 length, the bytes, one NUL, then zero bytes up to
  // a multiple of `alignment` counted from the length word. Written whole or
  // not at all.
  void PutString(const char* data, uint32_t len, uint32_t alignment) {
    uint64_t body = uint64_t{4} + len + 1;
    uint64_t field = body + (alignment - body % alignment) % alignment;
    if (uint64_t{length_} + field <= capacity_) {
      char* at = buffer_ + length_;
      uint32_t word = wire::ToLittle(len);
      std::memcpy(at, &word, 4);
      if (alignment == 4) {
        // The NUL and the padding are the last 1 to 4 bytes of the field
        // (which is at least 8 long): one zero word ending there covers
        // them without a call, and the text copied next restores whatever
        // part of it the word overlapped.
        const uint32_t zero = 0;
        std::memcpy(at + field - 4, &zero, 4);
        if (len != 0) std::memcpy(at + 4, data, len);
      } else {
        if (len != 0) std::memcpy(at + 4, data, len);
        std::memset(at + 4 + len, 0, static_cast<size_t>(field - 4 - len));
      }
    } else {
      capacity_ = 0;
    }
    length_ += static_cast<uint32_t>(field);
  }

  // Overwrites 4 bytes at `pos` with `value` when they lie within
  // `capacity_then`, the capacity the encoder had when the field began: the
  // back-fill of counts and totals, which also lands when a later element
  // overflowed (the failed buffer is discarded anyway).
  void PatchU32(uint32_t pos, uint32_t value, uint32_t capacity_then) {
    if (buffer_ != nullptr && uint64_t{pos} + 4 <= capacity_then) {
      value = wire::ToLittle(value);
      std::memcpy(buffer_ + pos, &value, 4);
    }
  }

  // `enc % value` writes one field; see net/msg/Fields.h for every kind.
  template <wire::Scalar T>
  Encoder& operator%(const T& value) {
    Put(value);
    return *this;
  }
  Encoder& operator%(const bool& value) {
    Put(value);
    return *this;
  }

 private:
  char* buffer_;
  uint32_t capacity_;
  uint32_t length_;
};
