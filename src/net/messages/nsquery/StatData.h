// StatData: a file's attributes as the stat, lookup and batch-stat answers
// carry them, and StatDataFormat, the bits that choose their wire form.
//
// Wire form in format f:
//   when f has kFlagsFirst or kBlockCount: flags, word_e (u32 each); then
//     with kBlockCount a u64 block count -- written as the sum of
//     target_blocks when flags has kWithTargetBlocks, else the 512-byte
//     blocks of size rounded up; read and discarded --
//     otherwise, when flags has kWithTargetBlocks, target_blocks as a
//     collection of u64;
//   time_a, time_b, time_c, time_d (i64 each), each followed at once by its
//     fine part when f has kFine;
//   unless f has kNoSize: size (i64), word_a, word_b (u32 each);
//   word_c, word_d (u32 each);
//   unless f has kFlagsFirst: word_e (u32).
// The short form kShort is 72 bytes, the precise form kPrecise 104.
//
// The time and word members are named by their wire order; their meaning is
// the metadata server's.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "net/msg/Fields.h"

struct StatDataFormat {
  static constexpr uint32_t kBlockCount = 0x01;
  static constexpr uint32_t kFlagsFirst = 0x10;
  static constexpr uint32_t kNoSize = 0x100;
  static constexpr uint32_t kFine = 0x1000;
  static constexpr uint32_t kShort = kFlagsFirst | kBlockCount;
  static constexpr uint32_t kPrecise = kFine | kShort;
};

struct StatData {
  // flags: the record carries one block count per storage target.
  static constexpr uint32_t kWithTargetBlocks = 0x1;
  static constexpr uint32_t kShortSize = 72;
  static constexpr uint32_t kPreciseSize = 104;

  uint32_t flags = 0;
  int64_t size = 0;
  int64_t time_a = 0;
  int64_t time_a_fine = 0;
  int64_t time_d = 0;
  int64_t time_d_fine = 0;
  uint32_t word_a = 0;
  uint32_t word_e = 0;
  uint32_t word_c = 0;
  uint32_t word_d = 0;
  int64_t time_c = 0;
  int64_t time_c_fine = 0;
  int64_t time_b = 0;
  int64_t time_b_fine = 0;
  uint32_t word_b = 0;
  std::vector<uint64_t> target_blocks;

  // The block count the block-count forms send.
  uint64_t BlockCount() const {
    if (!(flags & kWithTargetBlocks)) return (static_cast<uint64_t>(size) + 511) >> 9;
    uint64_t sum = 0;
    for (uint64_t blocks : target_blocks) sum += blocks;
    return sum;
  }

  template <typename This, typename Ctx>
  static void EncodeFmt(uint32_t format, This obj, Ctx& ctx) {
    constexpr bool kWriting = std::is_const_v<std::remove_pointer_t<This>>;
    if (format & (StatDataFormat::kBlockCount | StatDataFormat::kFlagsFirst)) {
      ctx % obj->flags % obj->word_e;
      if (format & StatDataFormat::kBlockCount) {
        // Derived on writing; a reader has nothing to keep it in.
        uint64_t blocks = 0;
        if constexpr (kWriting) blocks = obj->BlockCount();
        ctx % blocks;
      } else if (obj->flags & kWithTargetBlocks) {
        ctx % Coll(obj->target_blocks);
      }
    }
    bool fine = format & StatDataFormat::kFine;
    ctx % obj->time_a;
    if (fine) ctx % obj->time_a_fine;
    ctx % obj->time_b;
    if (fine) ctx % obj->time_b_fine;
    ctx % obj->time_c;
    if (fine) ctx % obj->time_c_fine;
    ctx % obj->time_d;
    if (fine) ctx % obj->time_d_fine;
    if (!(format & StatDataFormat::kNoSize)) ctx % obj->size % obj->word_a % obj->word_b;
    ctx % obj->word_c % obj->word_d;
    if (!(format & StatDataFormat::kFlagsFirst)) ctx % obj->word_e;
  }
};
