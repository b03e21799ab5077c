// The requests about one recycled file at the metadata server that holds
// it, both mirroring-capable:
//   recycle::RecycleDeleteFileMsg (1204) removes it for good; answered by
//     RecycleDeleteFileRespMsg.
//   ReMkFileFromRecyclingMsg (2197) turns it back into a file in its former
//     directory; answered by ReMkFileFromRecyclingRespMsg.
//
// RecycleDeleteFileMsg payload: recycle_id, eid (unpadded).
// ReMkFileFromRecyclingMsg payload: data_len, dir_owner_id, flag (u8), ei
// (EntryInfo), file (padded), data_len raw bytes, value (u64), and -- only
// with feature flag kWithPath -- path (padded). An encoder writes the length
// of `data` as data_len; a decoder reads data_len and points `data` into
// the receive buffer.
//
// Borrowed fields: for sending, ei.ref points at the caller's EntryInfo and
// data at the caller's bytes, both outliving the send; decoding fills the
// message's own EntryInfo.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/recycle/RecycleMdsOpRespMsgs.h"
#include "net/msg/MirroredMessageBase.h"

namespace recycle {

class RecycleDeleteFileMsg : public MirroredMessageBase<RecycleDeleteFileMsg> {
 public:
  static constexpr uint16_t kType = 1204;

  RecycleDeleteFileMsg() : MirroredMessageBase(kType) {}

  // "(recycle_id={}, eid={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->recycle_id % NoPad(obj->eid);
  }

  uint32_t recycle_id = 0;
  std::string eid;
};

}  // namespace recycle

class ReMkFileFromRecyclingMsg : public MirroredMessageBase<ReMkFileFromRecyclingMsg> {
 public:
  static constexpr uint16_t kType = 2197;
  // Feature flags: 0x1 is accepted and switches no field; kWithPath adds
  // the file's former full path.
  static constexpr uint16_t kWithPath = 0x2;

  ReMkFileFromRecyclingMsg() : MirroredMessageBase(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3; }
  // "(ei={} file={} recycle)", the entry by its log form.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint32_t sent_len = obj->data.data ? obj->data.len : 0;
    if constexpr (std::is_same_v<Ctx, Encoder>) {
      ctx % sent_len;
    } else {
      ctx % obj->data_len;
    }
    ctx % obj->dir_owner_id % obj->flag % obj->ei % Pad4(obj->file);
    if constexpr (std::is_same_v<Ctx, Encoder>) {
      ctx.PutBlock(obj->data.data, sent_len);
    } else if constexpr (std::is_same_v<Ctx, Decoder>) {
      // Nothing is allocated from the length: the view only points into
      // the payload when that many bytes follow.
      if (ctx.Failed() || !ctx.Has(obj->data_len)) {
        ctx.Fail();
        obj->data = StrView{};
        return;
      }
      obj->data = StrView{ctx.Here(), obj->data_len};
      ctx.Advance(obj->data_len);
    }
    ctx % obj->value;
    if (obj->feature_flags & kWithPath) ctx % Pad4(obj->path);
  }

  // As decoded; an encoder writes data's length instead.
  uint32_t data_len = 0;
  // The metadata node (or mirror group) that owns the directory.
  uint32_t dir_owner_id = 0;
  uint8_t flag = 0;
  BorrowedRecord<EntryInfo> ei;
  // The file's name in the directory.
  std::string file;
  StrView data;
  uint64_t value = 0;
  // The file's full path before it was recycled.
  std::string path;
};
