// MirroredTimestamps: the four time values a metadata server adds when it
// forwards a namespace change to its mirror partner, and WireTime, one time
// value as seconds and nanoseconds.
//
// The record has no length or count on the wire. Its format is not on the
// wire either: each message derives it from one of its feature flags. Format
// kWithNanos writes sec then nsec of each time (64 bytes); format 0 writes
// the four sec only (32 bytes) and, when read, leaves the nsec as they were.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <array>
#include <cstdint>

#include "net/msg/Fields.h"

// Format bits of MirroredTimestamps::EncodeFmt.
using MirroredTimestampsFormat = uint32_t;

struct WireTime {
  int64_t sec = 0;
  int64_t nsec = 0;

  bool operator==(const WireTime& other) const = default;
};

struct MirroredTimestamps {
  // Format bit: every time carries its nanoseconds.
  static constexpr MirroredTimestampsFormat kWithNanos = 0x1;

  static constexpr MirroredTimestampsFormat FormatFor(bool with_nanos) { return with_nanos ? kWithNanos : 0; }

  template <typename This, typename Ctx>
  static void EncodeFmt(MirroredTimestampsFormat format, This obj, Ctx& ctx) {
    for (auto& time : obj->times) {
      ctx % time.sec;
      if (format & kWithNanos) ctx % time.nsec;
    }
  }

  bool operator==(const MirroredTimestamps& other) const = default;

  std::array<WireTime, 4> times{};
};
