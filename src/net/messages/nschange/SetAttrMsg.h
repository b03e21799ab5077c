// SetAttrMsg: changes the mode, owner ids and times of one entry; sent to
// the metadata server that owns the entry and answered by the result-only
// SetAttrRespMsg. valid_attrs says which of the carried attributes apply;
// every attribute is carried whatever its bit.
//
// Payload, in order: valid_attrs, mode, mtime.sec, [kWithNanos:
// mtime.nsec], atime.sec, [kWithNanos: atime.nsec], uid, gid, entry_info,
// [mirrored form (msg_flags bit 0): timestamps, with nanoseconds under
// kWithNanos], [kWithFileEvent: file_event]. Read without kWithNanos, the
// nsec members keep their values.
//
// Borrowed field: for sending, entry_info.ref points at the caller's
// record, which must outlive the send; decoding fills the message's own.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/FileEvent.h"
#include "net/messages/records/MirroredTimestamps.h"
#include "net/msg/MirroredMessageBase.h"

class SetAttrMsg : public MirroredMessageBase<SetAttrMsg> {
 public:
  static constexpr uint16_t kType = 2025;
  // valid_attrs bits.
  static constexpr int32_t kAttrMode = 0x1;
  static constexpr int32_t kAttrUid = 0x2;
  static constexpr int32_t kAttrGid = 0x4;
  static constexpr int32_t kAttrMtime = 0x8;
  static constexpr int32_t kAttrAtime = 0x10;
  // Feature flags. 0x1 is accepted and switches no field; 0x2 is refused.
  static constexpr uint16_t kWithFileEvent = 0x4;
  static constexpr uint16_t kWithNanos = 0x8;
  // Switches no field; set on every request built here.
  static constexpr uint16_t kAgentRequest = 0x10;

  SetAttrMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return 0x1D; }
  // "ei={} fe={} valid_attrs={}"; the event is shown whatever the flags.
  std::string ToStr() const override;

  // The file-type bits of mode for an EntryInfo entry_type; 0 for an
  // invalid or unknown type.
  static constexpr int32_t TypeBits(uint32_t entry_type) {
    constexpr int32_t kBits[] = {0, 0x4000, 0x8000, 0xA000, 0x6000, 0x2000, 0x1000, 0xC000};
    return entry_type < std::size(kBits) ? kBits[entry_type] : 0;
  }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    bool nanos = flags & kWithNanos;
    ctx % obj->valid_attrs % obj->mode % obj->mtime.sec;
    if (nanos) ctx % obj->mtime.nsec;
    ctx % obj->atime.sec;
    if (nanos) ctx % obj->atime.nsec;
    ctx % obj->uid % obj->gid % obj->entry_info;
    if (obj->msg_flags & kMsgFlagMirrorTrailer)
      ctx % WithFmt(MirroredTimestamps::FormatFor(nanos), obj->timestamps);
    if (flags & kWithFileEvent) ctx % obj->file_event;
  }

  int32_t valid_attrs = 0;
  // Type and permission bits.
  int32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  WireTime mtime;
  WireTime atime;
  FileEvent file_event;
  BorrowedRecord<EntryInfo> entry_info;
  // Mirrored form only.
  MirroredTimestamps timestamps;
};
