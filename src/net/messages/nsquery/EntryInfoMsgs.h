// The entry-information request and its answer: GetEntryInfoMsg asks the
// owner metadata node of one entry for its stripe pattern, chunk path
// information, data location, tiering configuration, bucket link, project
// id, size and S3 object; GetEntryInfoRespMsg carries them back.
//
// The request's builder asks for the optional parts of the answer by its
// feature flags; the answer's own feature flags say which parts it carries.
// A non-zero result means the other members are not to be used.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "common/toolkit/PathInfo.h"
#include "net/messages/nschange/BorrowedPattern.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/FileEvent.h"
#include "net/messages/records/PathInfoCodec.h"
#include "net/msg/NetMessageEncDec.h"

class GetEntryInfoMsg : public NetMessageEncDec<GetEntryInfoMsg> {
 public:
  static constexpr uint16_t kType = 2045;
  // The file event follows the entry; the agent never sets it.
  static constexpr uint16_t kWithFileEvent = 0x40;
  // What the agent asks for: project id, sizes and S3 key, etag.
  static constexpr uint16_t kEntryDisplay = 0x2A;
  // The file-system client's file description: adds the extra size and the
  // S3 object size.
  static constexpr uint16_t kFileDescription = 0x1AA;

  GetEntryInfoMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0x1FE; }
  // "(ei={} fe={})": the entry and the file event, whatever the flags.
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->entry_info;
    if (obj->feature_flags & kWithFileEvent) ctx % obj->file_event;
  }

  // The entry asked about: the builder's own record for sending.
  BorrowedRecord<EntryInfo> entry_info;
  FileEvent file_event;
};

class GetEntryInfoRespMsg : public NetMessageEncDec<GetEntryInfoRespMsg> {
 public:
  static constexpr uint16_t kType = 2046;
  static constexpr uint16_t kWithProjectId = 0x02;
  static constexpr uint16_t kWithAuxFlag2 = 0x04;
  // File size, bucket link and S3 key.
  static constexpr uint16_t kWithS3Key = 0x08;
  // The file size once more, after the S3 part; a reader keeps this one.
  static constexpr uint16_t kWithFileSize = 0x10;
  // With kWithS3Key: the etag and the aux value.
  static constexpr uint16_t kWithEtag = 0x20;
  static constexpr uint16_t kWithAuxSize = 0x40;
  static constexpr uint16_t kWithS3Size = 0x80;

  // data_location values.
  static constexpr uint32_t kLocal = 1;
  static constexpr uint32_t kS3 = 2;
  static constexpr uint32_t kMixed = 3;
  static constexpr uint32_t kLocalUnlinked = 4;
  // file_size and s3_size of an answer that does not carry them.
  static constexpr uint64_t kSizeAbsent = std::numeric_limits<uint64_t>::max();

  GetEntryInfoRespMsg() : NetMessageEncDec(kType) {}

  uint16_t GetFeatureMask() const override { return 0xFE; }

  // The file's data is (also) on S3.
  bool DataOnS3() const { return data_location == kS3 || data_location == kMixed; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    ctx % obj->result % obj->pattern;
    PathInfoCodec::Encode(&obj->path_info, ctx);
    ctx % obj->aux_word % obj->has_data_location;
    if (obj->has_data_location) ctx % obj->data_location;
    ctx % obj->tiering_id % obj->aux_flag;
    if (flags & kWithProjectId) ctx % obj->project_id;
    if (flags & kWithAuxFlag2) ctx % obj->aux_flag_2;
    if (flags & kWithS3Key) {
      ctx % obj->file_size % obj->bucket_link_id % NoPad(obj->s3_key);
      if (flags & kWithEtag) ctx % NoPad(obj->etag) % obj->aux_value;
    }
    if (flags & kWithFileSize) ctx % obj->file_size;
    if (flags & kWithAuxSize) ctx % obj->aux_size;
    if (flags & kWithS3Size) ctx % obj->s3_size;
  }

  int32_t result = 0;
  // aux_*: set by the metadata server, carried and never read here (the
  // file-system client copies aux_size).
  uint16_t aux_word = 0;
  bool has_data_location = false;
  // kLocal .. kLocalUnlinked; 0 when the answer does not carry it.
  uint32_t data_location = 0;
  // 0: no tiering configuration.
  uint32_t tiering_id = 0;
  uint64_t project_id = 0;
  bool aux_flag = false;
  bool aux_flag_2 = false;
  // The entry's stripe pattern: after decoding, Get() designates the pattern
  // the message owns (own), and a builder that keeps it moves own out.
  BorrowedPattern pattern;
  PathInfo path_info;
  uint64_t file_size = kSizeAbsent;
  uint64_t aux_value = 0;
  // 0: the entry belongs to no bucket link.
  uint32_t bucket_link_id = 0;
  std::string s3_key;
  std::string etag;
  uint64_t aux_size = 0;
  uint64_t s3_size = kSizeAbsent;
};
