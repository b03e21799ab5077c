// MkFileWithPatternMsg: creates a file entry for an object of a bucket
// link, with the parent's stripe pattern and the object's identity, without
// writing data; sent to the metadata server that owns the parent directory
// and answered by MkFileWithPatternRespMsg (EntryResultRespMsgs.h).
//
// Payload, in order: uid, gid, mode, mask, parent_info, name (padded, a
// view), the stripe pattern record, object_key (padded), bucket_link_id,
// object_size, [kWithListMarker: list_marker (unpadded)], [kWithFileEvent:
// file_event], [kWithFullPath: full_path (unpadded)]. The mirrored form adds
// only the frame's trailer.
//
// Borrowed fields: for sending, parent_info.ref and pattern.ref point at the
// caller's records, which must outlive the send, and name at the caller's
// text; decoding fills the message's own records, and name points into the
// receive buffer.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/nschange/BorrowedPattern.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/FileEvent.h"
#include "net/msg/MirroredMessageBase.h"

class MkFileWithPatternMsg : public MirroredMessageBase<MkFileWithPatternMsg> {
 public:
  static constexpr uint16_t kType = 2053;
  // Feature flags.
  static constexpr uint16_t kWithListMarker = 0x1;
  // Switch no field: the link preloads data after the metadata ("DataAsync");
  // it imports metadata and data together ("Meta+Data"); set on every
  // request built here.
  static constexpr uint16_t kPreloadDataAsync = 0x2;
  static constexpr uint16_t kPreloadMetaAndData = 0x4;
  static constexpr uint16_t kAgentRequest = 0x8;
  static constexpr uint16_t kWithFileEvent = 0x10;
  static constexpr uint16_t kWithFullPath = 0x20;

  MkFileWithPatternMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3F; }
  // "(name={} uid={} gid={} mode={} mask={} pei={} s3={}.{}.{}.{})", the
  // last four the link id, object key, object size and list marker.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    ctx % obj->uid % obj->gid % obj->mode % obj->mask % obj->parent_info % Pad4(obj->name) % obj->pattern %
        Pad4(obj->object_key) % obj->bucket_link_id % obj->object_size;
    if (flags & kWithListMarker) ctx % NoPad(obj->list_marker);
    if (flags & kWithFileEvent) ctx % obj->file_event;
    if (flags & kWithFullPath) ctx % NoPad(obj->full_path);
  }

  StrView name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t mode = 0;
  int32_t mask = 0;
  BorrowedRecord<EntryInfo> parent_info;
  BorrowedPattern pattern;
  std::string object_key;
  uint32_t bucket_link_id = 0;
  int64_t object_size = 0;
  // For a listed object, the list marker under which it was found.
  std::string list_marker;
  FileEvent file_event;
  // The new file's path in the file system.
  std::string full_path;
};
