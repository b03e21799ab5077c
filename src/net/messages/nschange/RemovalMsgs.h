// The removal requests, sent to the metadata server that owns the parent
// directory: RmDirMsg removes a directory (answered by the result-only
// RmDirRespMsg), UnlinkFileMsg a file (answered by UnlinkFileRespMsg). Both
// name the entry by the parent's EntryInfo and the entry's name.
//
// RmDirMsg payload: [kWithFlag04Value: u64], [kWithFlag08Value: u64],
// [kWithFlag10Value: u32], parent_info, name (padded), [kWithFileEvent:
// file_event], [mirrored form: timestamps, with nanoseconds under
// kTimesWithNanos].
// UnlinkFileMsg payload: [kWithFlag04Value: u64], parent_info, name
// (padded), [kWithFileEvent: file_event], then in the mirrored form
// first_timestamps, entry_info, second_timestamps (nanoseconds under
// kTimesWithNanos), [kWithFlag40Value: u32], [kWithFlag80Value: u64].
// The mirrored form is the one with msg_flags bit 0; the agent never sends
// it.
//
// Borrowed field: for sending, parent_info.ref points at the caller's
// record, which must outlive the send; decoding fills the message's own.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/FileEvent.h"
#include "net/messages/records/MirroredTimestamps.h"
#include "net/msg/MirroredMessageBase.h"

class RmDirMsg : public MirroredMessageBase<RmDirMsg> {
 public:
  static constexpr uint16_t kType = 2003;
  // Feature flags.
  static constexpr uint16_t kWithFileEvent = 0x1;
  static constexpr uint16_t kTimesWithNanos = 0x2;
  static constexpr uint16_t kWithFlag04Value = 0x4;
  static constexpr uint16_t kWithFlag08Value = 0x8;
  static constexpr uint16_t kWithFlag10Value = 0x10;
  // Switches no field; set by the in-process file-system client.
  static constexpr uint16_t kFsClientRequest = 0x20;

  RmDirMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3F; }
  // "name={} fe={} pei={}"; the event is shown whatever the flags.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    if (flags & kWithFlag04Value) ctx % obj->flag04_value;
    if (flags & kWithFlag08Value) ctx % obj->flag08_value;
    if (flags & kWithFlag10Value) ctx % obj->flag10_value;
    ctx % obj->parent_info % Pad4(obj->name);
    if (flags & kWithFileEvent) ctx % obj->file_event;
    if (obj->msg_flags & kMsgFlagMirrorTrailer)
      ctx % WithFmt(MirroredTimestamps::FormatFor(flags & kTimesWithNanos), obj->timestamps);
  }

  std::string name;
  FileEvent file_event;
  uint64_t flag04_value = 0;
  uint64_t flag08_value = 0;
  uint32_t flag10_value = 0;
  BorrowedRecord<EntryInfo> parent_info;
  // Mirrored form only.
  MirroredTimestamps timestamps;
};

class UnlinkFileMsg : public MirroredMessageBase<UnlinkFileMsg> {
 public:
  static constexpr uint16_t kType = 2007;
  // Feature flags; 0x20 is refused.
  static constexpr uint16_t kWithFileEvent = 0x1;
  static constexpr uint16_t kTimesWithNanos = 0x2;
  static constexpr uint16_t kWithFlag04Value = 0x4;
  // Switch no field: set by the in-process file-system client; set on every
  // unlink built here.
  static constexpr uint16_t kFsClientRequest = 0x8;
  static constexpr uint16_t kAgentRequest = 0x10;
  // Mirrored form only.
  static constexpr uint16_t kWithFlag40Value = 0x40;
  static constexpr uint16_t kWithFlag80Value = 0x80;

  UnlinkFileMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return 0xDF; }
  // "name={} fe={} ei={} pei={}"; every record is shown whatever the flags.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    if (flags & kWithFlag04Value) ctx % obj->flag04_value;
    ctx % obj->parent_info % Pad4(obj->name);
    if (flags & kWithFileEvent) ctx % obj->file_event;
    if (obj->msg_flags & kMsgFlagMirrorTrailer) {
      MirroredTimestampsFormat format = MirroredTimestamps::FormatFor(flags & kTimesWithNanos);
      ctx % WithFmt(format, obj->first_timestamps) % obj->entry_info % WithFmt(format, obj->second_timestamps);
      if (flags & kWithFlag40Value) ctx % obj->flag40_value;
      if (flags & kWithFlag80Value) ctx % obj->flag80_value;
    }
  }

  uint32_t flag40_value = 0;
  std::string name;
  FileEvent file_event;
  uint64_t flag04_value = 0;
  BorrowedRecord<EntryInfo> parent_info;
  uint64_t flag80_value = 0;
  // Mirrored form only: the time records and the removed file.
  MirroredTimestamps first_timestamps;
  EntryInfo entry_info;
  MirroredTimestamps second_timestamps;
};
