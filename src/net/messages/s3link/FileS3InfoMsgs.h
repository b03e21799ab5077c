// The mirroring-capable requests that change what a metadata server records
// about one entry after the agent moved data or created a link: a file's S3
// information (SetFileS3InfoMsg, answered by the result-only
// SetFileS3InfoRespMsg), a file's hot size (SetFileHotSizeMsg, answered by
// SetFileHotSizeRespMsg), and the bucket-link mark of a directory entry
// (SetDentryMsg, answered by SetDentryRespMsg).
//
// Each request's EntryInfo is a BorrowedRecord
// (net/messages/records/BorrowedRecord.h): a sender points it at its own
// record.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/msg/MirroredMessageBase.h"
#include "net/msg/NetMessageEncDec.h"

class SetFileS3InfoMsg : public MirroredMessageBase<SetFileS3InfoMsg> {
 public:
  static constexpr uint16_t kType = 1186;
  static constexpr uint16_t kWithPath = 0x1;
  static constexpr uint16_t kWithKvKey = 0x2;
  // layer values the agent records: a bucket-link export; a tiering file's
  // preload. Both count as data held on S3.
  static constexpr int32_t kLayerBucketLink = 2;
  static constexpr int32_t kLayerTiering = 3;

  SetFileS3InfoMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return kWithPath | kWithKvKey; }
  // "(layer={}, etag={}, s3_key={}, key={}, path={})".
  std::string ToStr() const override;

  // path travels before kv_key although it is declared after it.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Rec(obj->entry_info) % obj->layer % NoPad(obj->etag) % NoPad(obj->s3_key);
    if (obj->feature_flags & kWithPath) ctx % NoPad(obj->path);
    if (obj->feature_flags & kWithKvKey) ctx % NoPad(obj->kv_key);
  }

  BorrowedRecord<EntryInfo> entry_info;
  int32_t layer = 0;
  std::string etag;
  std::string s3_key;
  // The file's key in the link's key-value table ("<link>:<run start>:" and
  // entry id, parent entry id and name joined by "#"); empty when not wanted.
  std::string kv_key;
  std::string path;
};

class SetFileHotSizeMsg : public MirroredMessageBase<SetFileHotSizeMsg> {
 public:
  static constexpr uint16_t kType = 1190;

  SetFileHotSizeMsg() : MirroredMessageBase(kType) {}

  // "(hot_size={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Rec(obj->entry_info) % obj->hot_size;
  }

  BorrowedRecord<EntryInfo> entry_info;
  // Bytes of the file held on the file system's own storage.
  int64_t hot_size = 0;
};

class SetDentryMsg : public MirroredMessageBase<SetDentryMsg> {
 public:
  static constexpr uint16_t kType = 2049;

  SetDentryMsg() : MirroredMessageBase(kType) {}

  // "(parent={} name={} linkid={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Rec(obj->entry_info) % Pad4(obj->name) % obj->link_id;
  }

  // The parent directory of the entry.
  BorrowedRecord<EntryInfo> entry_info;
  std::string name;
  // The link whose root the entry is; 0 clears the mark.
  uint32_t link_id = 0;
};

class SetDentryRespMsg : public NetMessageEncDec<SetDentryRespMsg> {
 public:
  static constexpr uint16_t kType = 2050;

  SetDentryRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
  }

  // LormErr of the request.
  int32_t result = 0;
};
