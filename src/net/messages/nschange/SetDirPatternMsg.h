// SetDirPatternMsg: replaces a directory's stripe pattern; sent to the
// metadata server that owns the directory and answered by the result-only
// SetDirPatternRespMsg.
//
// Payload: entry_info, the stripe pattern record, [kWithUid: uid]. The
// mirrored form adds only the frame's trailer.
//
// Borrowed fields: for sending, entry_info.ref and pattern.ref point at the
// caller's records, which must outlive the send; decoding fills the
// message's own.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/nschange/BorrowedPattern.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/msg/MirroredMessageBase.h"

class SetDirPatternMsg : public MirroredMessageBase<SetDirPatternMsg> {
 public:
  static constexpr uint16_t kType = 2047;
  static constexpr uint16_t kWithUid = 0x1;

  SetDirPatternMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return kWithUid; }
  // "(uid={} ei={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->entry_info % obj->pattern;
    if (obj->feature_flags & kWithUid) ctx % obj->uid;
  }

  uint32_t uid = 0;
  BorrowedRecord<EntryInfo> entry_info;
  BorrowedPattern pattern;
};
