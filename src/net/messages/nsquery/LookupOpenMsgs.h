// The lookup-with-intent and open answers of file-system clients' requests,
// and S3FileGroup, the S3 part both may carry. The agent never sends the
// requests; the factory creates and decodes the answers that reach it.
//
// LookupIntentRespMsg chooses its optional parts by its first payload word,
// response_flags (its header's feature flags play no part);
// OpenFileRespMsg by its header's feature flags.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "common/toolkit/LormErr.h"
#include "common/toolkit/PathInfo.h"
#include "net/messages/nschange/BorrowedPattern.h"
#include "net/messages/nsquery/StatData.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/records/PathInfoCodec.h"
#include "net/messages/s3/records/S3BucketInfo.h"
#include "net/msg/NetMessageEncDec.h"

// The S3 part of a file's open or lookup answer. Its wire forms, by the
// format given to EncodeFmt:
//   kWithValue:    bucket_info, s3_word_1..3, s3_text_1, s3_text_2, s3_value
//   kTwoTexts:     the same without s3_value
//   kOneText:      bucket_info, s3_word_1..3, s3_text_1
//   kBucketIds:    bucket_info's two bucket ids (not its states), the three
//                  words, s3_text_1
// Texts padded to 4. The members' meaning is the metadata server's.
struct S3FileGroup {
  static constexpr uint32_t kWithValue = 0;
  static constexpr uint32_t kTwoTexts = 1;
  static constexpr uint32_t kOneText = 2;
  static constexpr uint32_t kBucketIds = 3;

  S3BucketInfo bucket_info;
  uint32_t s3_word_1 = 0;
  uint32_t s3_word_2 = 0;
  uint32_t s3_word_3 = 0;
  std::string s3_text_1;
  std::string s3_text_2;
  uint64_t s3_value = std::numeric_limits<uint64_t>::max();

  template <typename This, typename Ctx>
  static void EncodeFmt(uint32_t format, This obj, Ctx& ctx) {
    if (format == kBucketIds) {
      ctx % obj->bucket_info.bucket_id % obj->bucket_info.backup_bucket_id;
    } else {
      ctx % obj->bucket_info;
    }
    ctx % obj->s3_word_1 % obj->s3_word_2 % obj->s3_word_3 % Pad4(obj->s3_text_1);
    if (format == kWithValue || format == kTwoTexts) ctx % Pad4(obj->s3_text_2);
    if (format == kWithValue) ctx % obj->s3_value;
  }
};

class LookupIntentRespMsg : public NetMessageEncDec<LookupIntentRespMsg> {
 public:
  static constexpr uint16_t kType = 2060;

  // response_flags bits.
  static constexpr uint32_t kWithResult2 = 0x01;
  static constexpr uint32_t kWithResult3 = 0x02;
  // Either one opens the open group: result_4, open text, pattern, path
  // info, then the optional lookup value and S3 group.
  static constexpr uint32_t kOpenGroup = 0x04;
  static constexpr uint32_t kOpenGroupToo = 0x200;
  // result_1 and the attributes: short form, or precise form (wins).
  static constexpr uint32_t kWithStat = 0x08;
  static constexpr uint32_t kWithPreciseStat = 0x10;
  static constexpr uint32_t kWithLookupValue = 0x20;
  // The S3 group, by the first of these the flags have.
  static constexpr uint32_t kS3BucketIds = 0x40;
  static constexpr uint32_t kS3OneText = 0x80;
  static constexpr uint32_t kS3TwoTexts = 0x100;
  static constexpr uint32_t kS3WithValue = 0x400;

  LookupIntentRespMsg() : NetMessageEncDec(kType) {}

  // The answer carries the entry: the lookup found it (OK, or RofFile), or
  // the sent result_3 is 0. A result_3 that was not sent keeps its 1.
  bool HasEntryInfo() const {
    return lookup_result == LormErr_OK || lookup_result == LormErr_RofFile || result_3 == 0;
  }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->response_flags % obj->lookup_result;
    uint32_t flags = obj->response_flags;
    if (flags & (kWithPreciseStat | kWithStat)) {
      uint32_t form = (flags & kWithPreciseStat) ? StatDataFormat::kPrecise : StatDataFormat::kShort;
      ctx % obj->result_1 % WithFmt(form, obj->stat_data);
    }
    if (flags & kWithResult2) ctx % obj->result_2;
    if (flags & kWithResult3) ctx % obj->result_3;
    if (flags & (kOpenGroup | kOpenGroupToo)) {
      ctx % obj->result_4 % Pad4(obj->open_text) % obj->pattern;
      PathInfoCodec::Encode(&obj->path_info, ctx);
      if (flags & kWithLookupValue) ctx % obj->lookup_value;
      if (flags & kS3WithValue) {
        ctx % WithFmt(S3FileGroup::kWithValue, obj->s3);
      } else if (flags & kS3TwoTexts) {
        ctx % WithFmt(S3FileGroup::kTwoTexts, obj->s3);
      } else if (flags & kS3OneText) {
        ctx % WithFmt(S3FileGroup::kOneText, obj->s3);
      } else if (flags & kS3BucketIds) {
        ctx % WithFmt(S3FileGroup::kBucketIds, obj->s3);
      }
    }
    if (obj->HasEntryInfo()) ctx % obj->entry_info;
  }

  uint32_t response_flags = 0;
  int32_t lookup_result = LormErr_InternalError;
  // result_*, open_text, lookup_value: the metadata server's.
  int32_t result_1 = 0;
  StatData stat_data;
  int32_t result_2 = 0;
  int32_t result_3 = 1;
  int32_t result_4 = 0;
  S3FileGroup s3;
  // A view into the received payload.
  StrView open_text;
  uint64_t lookup_value = 0;
  // Meaningful when HasEntryInfo().
  EntryInfo entry_info;
  // After decoding, Get() designates the pattern the message owns.
  BorrowedPattern pattern;
  PathInfo path_info;
};

class OpenFileRespMsg : public NetMessageEncDec<OpenFileRespMsg> {
 public:
  static constexpr uint16_t kType = 3002;
  static constexpr uint16_t kWithOpenValue1 = 0x01;
  // The S3 group without, or (winning) with its value.
  static constexpr uint16_t kWithS3 = 0x10;
  static constexpr uint16_t kWithS3Value = 0x20;

  OpenFileRespMsg() : NetMessageEncDec(kType) {}

  // 0x02, 0x04 and 0x08 are accepted and change nothing in the payload.
  uint16_t GetFeatureMask() const override { return 0x3F; }

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    uint16_t flags = obj->feature_flags;
    ctx % obj->result;
    if (flags & kWithS3Value) {
      ctx % WithFmt(S3FileGroup::kWithValue, obj->s3);
    } else if (flags & kWithS3) {
      ctx % WithFmt(S3FileGroup::kTwoTexts, obj->s3);
    }
    ctx % Pad4(obj->open_text);
    PathInfoCodec::Encode(&obj->path_info, ctx);
    ctx % obj->pattern;
    if (flags & kWithOpenValue1) ctx % obj->open_value_1;
    ctx % obj->open_value_2;
  }

  int32_t result = 0;
  S3FileGroup s3;
  // open_*: the metadata server's.
  std::string open_text;
  PathInfo path_info;
  uint64_t open_value_1 = 0;
  uint64_t open_value_2 = 0;
  // After decoding, Get() designates the pattern the message owns.
  BorrowedPattern pattern;
};
