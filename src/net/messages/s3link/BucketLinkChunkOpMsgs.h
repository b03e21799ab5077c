// The bucket-link chunk requests to a storage server: import a chunk from
// its object, upload it as one part of a multipart upload, or one of three
// per-target checks (BucketLinkChunkOpMsg, carrying the file's S3
// information as ChunkS3Info and the geometry that places the chunk), and
// the answer (BucketLinkChunkOpRespMsg: a reply word, a result and the parts
// uploaded).
//
// Every string of the request is padded to 4; the answer's are not.
//
// Threading: as NetMessage, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/toolkit/PathInfo.h"
#include "net/messages/records/BorrowedRecord.h"
#include "net/messages/records/PathInfoCodec.h"
#include "net/messages/s3/records/S3BucketInfo.h"
#include "net/msg/NetMessageEncDec.h"

// The S3 information of one file, with the offset of the chunk a request
// concerns.
struct ChunkS3Info {
  S3BucketInfo buckets;
  // Non-zero when the file's data is held in the object store.
  uint32_t on_s3 = 0;
  uint32_t bucket_link_id = 0;
  // The file's chunk size in bytes.
  uint32_t strip_size = 0;
  std::string s3_key;
  std::string etag;
  // -1: no object size known.
  int64_t s3_size = -1;
  // Byte offset in the file of the chunk; -1 in a fresh record.
  int64_t s3_offset = -1;

  // "s3i=(buckets={} ons3={} link={} key={} strip={} etag={} s3size={})
  // s3off={}".
  std::string str() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->buckets % obj->on_s3 % obj->bucket_link_id % obj->strip_size % Pad4(obj->s3_key) % Pad4(obj->etag) %
        obj->s3_size % obj->s3_offset;
  }
};

namespace s3link {

class BucketLinkChunkOpMsg : public NetMessageEncDec<BucketLinkChunkOpMsg> {
 public:
  static constexpr uint16_t kType = 2187;
  // op values: the file operation the chunk request belongs to.
  static constexpr uint32_t kImport = 1;
  static constexpr uint32_t kExport = 2;
  // Does the target hold chunks changed since the last export (reply 1)?
  static constexpr uint32_t kCheckChanged = 3;
  // Are the target's chunks all exported (reply 1)?
  static constexpr uint32_t kCheckExported = 4;
  // Mark the target's chunks so that they are not uploaded.
  static constexpr uint32_t kMarkNoUpload = 5;
  // Feature flags: an import or an export chunk; project_id follows.
  static constexpr uint16_t kImportChunk = 0x1;
  static constexpr uint16_t kExportChunk = 0x2;
  static constexpr uint16_t kWithProjectId = 0x4;

  BucketLinkChunkOpMsg() : NetMessageEncDec(kType) {}

  // 0x10 is accepted and means nothing here.
  uint16_t GetFeatureMask() const override { return 0x17; }
  // "(op={}.{} s3i={} fsize={} idx={} osd={} upload={} put_bid={}
  // partno={}.{} project_id={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->op % obj->s3_info % obj->is_mirror_pattern % obj->stripe_index % obj->target_count % obj->file_size %
        obj->osd_id % Pad4(obj->entry_id);
    PathInfoCodec::Encode(&Rec(obj->path_info), ctx);
    ctx % Pad4(obj->upload_id) % obj->put_bucket_id % obj->part_number % obj->part_target_count % Pad4(obj->object_key);
    if (obj->feature_flags & kWithProjectId) ctx % obj->project_id;
    ctx % obj->ec_block_size % obj->ec_word;
  }

  uint32_t op = 0;
  ChunkS3Info s3_info;
  // The file's stripe pattern is a mirror pattern.
  bool is_mirror_pattern = false;
  // The file's stripe pattern is a standby pattern. Recorded with the
  // request, never sent: the storage servers' layout has no field for it,
  // and a byte put in would shift every field after it.
  bool is_standby_pattern = false;
  // The chunk's row on its target.
  int64_t stripe_index = 0;
  uint32_t target_count = 0;
  int64_t file_size = 0;
  uint16_t osd_id = 0;
  std::string entry_id;
  BorrowedRecord<PathInfo> path_info;
  // kExport: the multipart upload; empty otherwise.
  std::string upload_id;
  // The link's export bucket.
  uint32_t put_bucket_id = 0;
  // The chunk index within the file.
  uint32_t part_number = 0;
  uint16_t part_target_count = 0;
  // kExport: the key of the object being uploaded.
  std::string object_key;
  uint64_t project_id = 0;
  // The file's erasure-code geometry: block size and its fourth word.
  uint32_t ec_block_size = 0;
  uint32_t ec_word = 0;
};

// One part a storage target uploaded.
struct ChunkPart {
  uint32_t part_number = 0;
  std::string etag;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->part_number % NoPad(obj->etag);
  }

  bool operator==(const ChunkPart& other) const = default;
};

class BucketLinkChunkOpRespMsg : public NetMessageEncDec<BucketLinkChunkOpRespMsg> {
 public:
  static constexpr uint16_t kType = 2188;

  BucketLinkChunkOpRespMsg() : NetMessageEncDec(kType) {}

  // "(err={} msg={})".
  std::string ToStr() const override;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->reply_value % obj->result % obj->osd_id % NoPad(obj->message_text) % Coll(obj->parts);
  }

  // The answer to kCheckChanged and kCheckExported: 1 means yes.
  uint32_t reply_value = 0;
  // LormErr of the chunk operation.
  int32_t result = 0;
  uint16_t osd_id = 0;
  std::string message_text;
  std::vector<ChunkPart> parts;
};

}  // namespace s3link
