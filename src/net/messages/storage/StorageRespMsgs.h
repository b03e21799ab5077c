// The storage and metadata servers' answers about open files, chunk files
// and entry moves. The agent sends none of their requests; the factory
// creates and decodes any of these answers that reaches it. A feature flag
// that no field names is accepted and changes nothing.
//
// Three answers lead with a DynamicFileAttribs record, before their result;
// GetChunkFileAttribsRespMsg likewise sends its values before the result.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/messages/base/SimpleMsgs.h"
#include "net/messages/records/SizedBytes.h"
#include "net/messages/storage/DynamicFileAttribs.h"
#include "net/msg/NetMessageEncDec.h"

class CloseChunkRespMsg : public NetMessageEncDec<CloseChunkRespMsg> {
 public:
  static constexpr uint16_t kType = 3008;
  static constexpr uint16_t kPreciseAttribs = 0x01;
  // extra_value follows the result, unless kExtendedAttribs carries it in
  // the record (as attr_4) instead.
  static constexpr uint16_t kWithExtraValue = 0x02;
  static constexpr uint16_t kExtendedAttribs = 0x04;

  CloseChunkRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x7; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    uint32_t selector = ((flags & kPreciseAttribs) ? DynamicFileAttribs::kPrecise : 0) |
                        ((flags & kExtendedAttribs) ? DynamicFileAttribs::kExtended : 0);
    ctx % WithFmt(selector, obj->attribs) % obj->result;
    if ((flags & kWithExtraValue) && !(flags & kExtendedAttribs)) ctx % obj->extra_value;
  }

  int32_t result = 0;
  DynamicFileAttribs attribs;
  uint64_t extra_value = 0;
};

class TruncLocalFileRespMsg : public NetMessageEncDec<TruncLocalFileRespMsg> {
 public:
  static constexpr uint16_t kType = 2022;

  TruncLocalFileRespMsg() : NetMessageEncDec(kType) {}

  // The flags are the record's selector bits.
  uint16_t GetFeatureMask() const override { return 0x3; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % WithFmt(uint32_t{obj->feature_flags} & 0x3u, obj->attribs) % obj->result;
  }

  int32_t result = 0;
  DynamicFileAttribs attribs;
};

class SetLocalAttrRespMsg : public NetMessageEncDec<SetLocalAttrRespMsg> {
 public:
  static constexpr uint16_t kType = 2034;
  // The record's precise form; 0x01 changes nothing, attr_4 is never sent.
  static constexpr uint16_t kPreciseAttribs = 0x02;

  SetLocalAttrRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x3; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint32_t selector = (obj->feature_flags & kPreciseAttribs) ? DynamicFileAttribs::kPrecise : 0;
    ctx % WithFmt(selector, obj->attribs) % obj->result;
  }

  int32_t result = 0;
  DynamicFileAttribs attribs;
};

class GetChunkFileAttribsRespMsg : public NetMessageEncDec<GetChunkFileAttribsRespMsg> {
 public:
  static constexpr uint16_t kType = 2018;
  // The two fine parts are sent.
  static constexpr uint16_t kPrecise = 0x01;

  GetChunkFileAttribsRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return kPrecise; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    bool precise = obj->feature_flags & kPrecise;
    ctx % obj->attr_1 % obj->attr_2 % obj->stamp_1;
    if (precise) ctx % obj->stamp_1_fine;
    ctx % obj->stamp_2;
    if (precise) ctx % obj->stamp_2_fine;
    ctx % obj->attr_3 % obj->result;
  }

  int32_t result = 0;
  uint64_t attr_1 = 0;
  uint64_t attr_2 = 0;
  uint64_t stamp_1 = 0;
  uint64_t stamp_1_fine = 0;
  uint64_t stamp_2 = 0;
  uint64_t stamp_2_fine = 0;
  uint64_t attr_3 = 0;
};

// The close and cleanup answers share one payload: the result, and only under
// kWithDetails the flag, word and three texts.
class FileCloseRespMsg : public NetMessageEncDec<FileCloseRespMsg> {
 public:
  static constexpr uint16_t kWithDetails = 0x01;

  explicit FileCloseRespMsg(uint16_t type) : NetMessageEncDec(type) {}

  uint16_t GetFeatureMask() const override { return kWithDetails; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result;
    if (obj->feature_flags & kWithDetails)
      ctx % obj->flag_value % obj->word_value % Pad4(obj->text_1) % Pad4(obj->text_2) % Pad4(obj->text_3);
  }

  int32_t result = 0;
  bool flag_value = false;
  uint32_t word_value = 0;
  std::string text_1;
  std::string text_2;
  std::string text_3;
};

class CloseFileRespMsg : public FileCloseRespMsg {
 public:
  static constexpr uint16_t kType = 3004;
  CloseFileRespMsg() : FileCloseRespMsg(kType) {}
};

class CleanupRespMsg : public FileCloseRespMsg {
 public:
  static constexpr uint16_t kType = 3040;
  CleanupRespMsg() : FileCloseRespMsg(kType) {}
};

class RmChunkPathsRespMsg : public NetMessageEncDec<RmChunkPathsRespMsg> {
 public:
  static constexpr uint16_t kType = 2092;

  RmChunkPathsRespMsg() : NetMessageEncDec(kType) {}

  // Accepted; the payload is the same with it.
  uint16_t GetFeatureMask() const override { return 0x1; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->paths;
  }

  std::vector<std::string> paths;
};

class ListChunkDirIncrementalRespMsg : public NetMessageEncDec<ListChunkDirIncrementalRespMsg> {
 public:
  static constexpr uint16_t kType = 2090;

  ListChunkDirIncrementalRespMsg() : NetMessageEncDec(kType) {}

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->new_offset % obj->names % Coll(obj->values);
  }

  int32_t result = 0;
  int64_t new_offset = 0;
  std::vector<std::string> names;
  std::vector<int32_t> values;
};

class MovingFileInsertRespMsg : public NetMessageEncDec<MovingFileInsertRespMsg> {
 public:
  static constexpr uint16_t kType = 2042;
  // The id map follows the data.
  static constexpr uint16_t kWithIdMap = 0x02;

  MovingFileInsertRespMsg() : NetMessageEncDec(kType) {}

  // 0x01 is accepted and changes nothing in the payload.
  uint16_t GetFeatureMask() const override { return 0x3; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->result % obj->data;
    if (obj->feature_flags & kWithIdMap) ctx % obj->id_map;
  }

  int32_t result = 0;
  // A view into the received payload.
  SizedBytes data;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> id_map;
};

class MovingDentryInsertRespMsg : public SimpleIntMsg {
 public:
  static constexpr uint16_t kType = 2062;

  MovingDentryInsertRespMsg() : SimpleIntMsg(kType) {}
};
