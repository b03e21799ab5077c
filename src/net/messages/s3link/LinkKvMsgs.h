// The metadata-server requests of the bucket-link pipeline: the link
// key-value table, listed page by page or cleared under a prefix (LinkKvMsg,
// answered by LinkKvRespMsg), and the refresh of a file's ETag after its
// object was rewritten (RefreshEtagMsg, answered by RefreshEtagRespMsg).
//
// Both requests are mirroring-capable: a forwarded copy (message flag bit 0)
// carries the mirror trailer, and RefreshEtagMsg then also its file size.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/msg/MirroredMessageBase.h"
#include "net/msg/NetMessageEncDec.h"

class LinkKvMsg : public MirroredMessageBase<LinkKvMsg> {
 public:
  static constexpr uint16_t kType = 1226;
  // op values: list a page of entries; delete every entry under a prefix.
  static constexpr uint32_t kList = 1;
  static constexpr uint32_t kDeleteRange = 2;

  LinkKvMsg() : MirroredMessageBase(kType) {}

  // "(op={} size={} key={} prefix={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op;
    if (obj->op == kList) ctx % obj->size % NoPad(obj->key);
    if (obj->op == kList || obj->op == kDeleteRange) ctx % NoPad(obj->prefix);
  }

  uint32_t op = 0;
  // kList: the largest number of entries to return.
  int32_t size = 0;
  // kList: the last key of the previous page, empty for the first.
  std::string key;
  std::string prefix;
};

class LinkKvRespMsg : public NetMessageEncDec<LinkKvRespMsg> {
 public:
  static constexpr uint16_t kType = 1227;

  LinkKvRespMsg() : NetMessageEncDec(kType) {}

  // "(op={} result={} size={})", the result by its name.
  std::string ToStr() const override;

  // The result comes last, after the listing.
  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op;
    if (obj->op == LinkKvMsg::kList) ctx % obj->values % NoPad(obj->last_key);
    ctx % obj->result;
  }

  uint32_t op = 0;
  // LormErr of the operation.
  int32_t result = 0;
  // kList: the values of the listed entries, in the server's order.
  std::vector<std::string> values;
  // kList: the key to pass as the next page's key.
  std::string last_key;
};

class RefreshEtagMsg : public MirroredMessageBase<RefreshEtagMsg> {
 public:
  static constexpr uint16_t kType = 3048;
  static constexpr uint16_t kWithFullPath = 0x1;

  RefreshEtagMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return kWithFullPath; }
  // "(ei={} etag={} filesize={} full_path={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % Rec(obj->entry_info) % Pad4(obj->etag);
    if (obj->msg_flags & kMsgFlagMirrorTrailer) ctx % obj->file_size;
    if (obj->feature_flags & kWithFullPath) ctx % Pad4(obj->full_path);
  }

  BorrowedRecord<EntryInfo> entry_info;
  std::string etag;
  // Travels only in a forwarded copy.
  int64_t file_size = -1;
  std::string full_path;
};

class RefreshEtagRespMsg : public NetMessageEncDec<RefreshEtagRespMsg> {
 public:
  static constexpr uint16_t kType = 3049;

  RefreshEtagRespMsg() : NetMessageEncDec(kType) {}

  // "result={} filesize={} new_etag={}".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->file_size % Pad4(obj->new_etag);
  }

  // LormErr of the operation.
  int32_t result = 0;
  int64_t file_size = 0;
  std::string new_etag;
};
