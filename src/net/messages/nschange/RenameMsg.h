// RenameMsg: moves one entry from a directory to a directory (the same one,
// or another); sent to the metadata server that owns the source's parent
// and answered by RenameRespMsg. Both parents travel whole, so the server
// needs no further lookup.
//
// Payload, in order: entry_type, from_info, to_info, old_name (padded),
// new_name (padded), [kWithFlag04Value: u64], [kWithFileEvent: file_event],
// [mirrored form (msg_flags bit 0): timestamps (nanoseconds under
// kTimesWithNanos), and under kWithTimeMap the nested map], [kWithGroup08:
// one byte, three u32, three u64], [kWithGroup10: u32, then a count and
// that many bytes], [kWithFlag80Value: u32], [kWithFlag400Value: u64].
// The agent fills none of the optional groups: a received message carries
// them through decoding and encoding unchanged. 0x20, 0x100 and 0x200 are
// accepted and switch no field.
//
// Borrowed fields: for sending, from_info.ref and to_info.ref point at the
// caller's records, which must outlive the send; decoding fills the
// message's own.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/FileEvent.h"
#include "net/messages/records/MirroredTimestamps.h"
#include "net/msg/MirroredMessageBase.h"

// The group that feature flag 0x8 switches on.
struct RenameGroup08 {
  uint8_t byte_value = 0;
  uint32_t words[3] = {0, 0, 0};
  uint64_t longs[3] = {0, 0, 0};

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->byte_value % obj->words[0] % obj->words[1] % obj->words[2] % obj->longs[0] % obj->longs[1] %
        obj->longs[2];
  }
  bool operator==(const RenameGroup08& other) const = default;
};

// The group that feature flag 0x10 switches on.
struct RenameGroup10 {
  uint32_t word = 0;
  std::vector<uint8_t> bytes;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->word % Counted(obj->bytes);
  }
  bool operator==(const RenameGroup10& other) const = default;
};

class RenameMsg : public MirroredMessageBase<RenameMsg> {
 public:
  static constexpr uint16_t kType = 2023;
  // Feature flags.
  static constexpr uint16_t kWithFileEvent = 0x1;
  static constexpr uint16_t kTimesWithNanos = 0x2;
  static constexpr uint16_t kWithFlag04Value = 0x4;
  static constexpr uint16_t kWithGroup08 = 0x8;
  static constexpr uint16_t kWithGroup10 = 0x10;
  // Switches no field; set on every rename built here.
  static constexpr uint16_t kAgentRequest = 0x20;
  static constexpr uint16_t kWithTimeMap = 0x40;
  static constexpr uint16_t kWithFlag80Value = 0x80;
  static constexpr uint16_t kWithFlag400Value = 0x400;

  RenameMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return 0x7FF; }
  // "from={} to={} old_name={} new_name={} type={} fe={}".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    ctx % obj->entry_type % obj->from_info % obj->to_info % Pad4(obj->old_name) % Pad4(obj->new_name);
    if (flags & kWithFlag04Value) ctx % obj->flag04_value;
    if (flags & kWithFileEvent) ctx % obj->file_event;
    if (obj->msg_flags & kMsgFlagMirrorTrailer) {
      MirroredTimestampsFormat format = MirroredTimestamps::FormatFor(flags & kTimesWithNanos);
      ctx % WithFmt(format, obj->first_timestamps) % WithFmt(format, obj->second_timestamps);
      if (flags & kWithTimeMap) ctx % obj->time_map;
    }
    if (flags & kWithGroup08) ctx % obj->group08;
    if (flags & kWithGroup10) ctx % obj->group10;
    if (flags & kWithFlag80Value) ctx % obj->flag80_value;
    if (flags & kWithFlag400Value) ctx % obj->flag400_value;
  }

  // The EntryInfo entry type of the source entry.
  uint32_t entry_type = EntryInfo::kTypeInvalid;
  // The source's parent directory and the target's.
  BorrowedRecord<EntryInfo> from_info;
  BorrowedRecord<EntryInfo> to_info;
  std::string old_name;
  std::string new_name;
  FileEvent file_event;
  // The optional groups, carried as received.
  uint64_t flag04_value = 0;
  MirroredTimestamps first_timestamps;
  MirroredTimestamps second_timestamps;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> time_map;
  RenameGroup08 group08;
  RenameGroup10 group10;
  uint32_t flag80_value = 0;
  uint64_t flag400_value = 0;
};
