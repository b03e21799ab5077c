// MkDirMsg: creates a directory; sent to the metadata server that owns the
// parent directory and answered by MkDirRespMsg (EntryResultRespMsgs.h).
//
// Payload, in order: uid, gid, [kWithFlag10Value: flag10_value (u64)],
// [kWithCasefold: casefold (u8)], mode, umask, parent_info, [mirrored form
// (msg_flags bit 0): new_entry_info, timestamps -- with nanoseconds under
// kTimesWithNanos], name (padded, a view), preferred_nodes (collection of
// u16), [kWithFileEvent: file_event], [kWithBucketLink: bucket_link_id].
// The agent never sends the mirrored form; peers that forward the request
// do.
//
// Borrowed fields: for sending, parent_info.ref and preferred_nodes.ref
// point at the caller's records (which must outlive the send) and name at
// the caller's text; decoding fills the message's own records, and name
// points into the receive buffer.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "net/messages/osd/BorrowedList.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/FileEvent.h"
#include "net/messages/records/MirroredTimestamps.h"
#include "net/msg/MirroredMessageBase.h"

class MkDirMsg : public MirroredMessageBase<MkDirMsg> {
 public:
  static constexpr uint16_t kType = 2001;
  // Feature flags. 0x1 is accepted and switches no field; 0x2 is refused.
  static constexpr uint16_t kWithFileEvent = 0x4;
  static constexpr uint16_t kTimesWithNanos = 0x8;
  static constexpr uint16_t kWithFlag10Value = 0x10;
  static constexpr uint16_t kWithCasefold = 0x20;
  // Switch no field: set on every request built here; set by the in-process
  // file-system client.
  static constexpr uint16_t kAgentRequest = 0x40;
  static constexpr uint16_t kFsClientRequest = 0x80;
  static constexpr uint16_t kWithBucketLink = 0x100;
  // The type bits of a directory in mode.
  static constexpr int32_t kDirModeBits = 0x4000;

  MkDirMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return 0x1FD; }
  // "(name={} fe={} pei={} u={} g={} m={} umask={})"; the event is shown
  // whatever the flags.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    ctx % obj->uid % obj->gid;
    if (flags & kWithFlag10Value) ctx % obj->flag10_value;
    if (flags & kWithCasefold) ctx % obj->casefold;
    ctx % obj->mode % obj->umask % obj->parent_info;
    if (obj->msg_flags & kMsgFlagMirrorTrailer) {
      ctx % obj->new_entry_info %
          WithFmt(MirroredTimestamps::FormatFor(flags & kTimesWithNanos), obj->timestamps);
    }
    ctx % Pad4(obj->name) % Coll(obj->preferred_nodes);
    if (flags & kWithFileEvent) ctx % obj->file_event;
    if (flags & kWithBucketLink) ctx % obj->bucket_link_id;
  }

  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t flag10_value = 0;
  // kDirModeBits OR'd with the permission bits.
  int32_t mode = 0;
  int32_t umask = 0;
  // Entries of the new directory are looked up without regard to case.
  bool casefold = false;
  FileEvent file_event;
  // The new directory's name, without any '/'.
  StrView name;
  BorrowedRecord<EntryInfo> parent_info;
  // The metadata nodes (or, under a mirrored parent, mirror groups)
  // preferred as owner; empty for no preference.
  BorrowedList<std::list<uint16_t>> preferred_nodes;
  // Mirrored form only: the directory the primary created.
  BorrowedRecord<EntryInfo> new_entry_info;
  uint32_t bucket_link_id = 0;
  // Mirrored form only.
  MirroredTimestamps timestamps;
};
