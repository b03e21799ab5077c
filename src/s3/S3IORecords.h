// The request and result records of the S3 object operations (S3IO.h):
// tiering::Context for the single-object operations, ListObjectsContext
// and ObjectMeta for listings, JointPutContext and JointPutCompletedPart for
// multipart uploads the caller drives itself.
//
// Threading: plain values; each belongs to one caller at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/messages/s3/records/S3BucketCfg.h"

namespace tiering {

// What GetObject, GetObjectToBuffer, PutObject, HeadObject and DelObject
// read and write; made by the caller with every number 0 and every text
// empty.
struct Context {
  // PutObject: the bytes of the local file to send. HeadObject: out, the
  // object's size.
  uint64_t size = 0;
  // PutObject and HeadObject: out, without surrounding double quotes. The
  // gets: in, the expected ETag; empty or "ETAG_INVALID" checks nothing.
  std::string etag;
  // Gets of a whole object: its expected size; 0 when unknown.
  uint64_t size_hint = 0;
  // Gets: where the bytes go in the local file (or buffer).
  uint64_t local_offset = 0;
  // Gets: the object's first byte to read.
  uint64_t object_offset = 0;
  // Gets: the bytes to read; 0 reads to the object's end.
  uint64_t length = 0;
  std::string key;
  // GetObject: the file written; PutObject: the file read.
  std::string local_path;
  // Gets: appended to the expected ETag, the expected "lorm-old-etag-eid".
  std::string eid_suffix;
  // HeadObject: out, milliseconds since the epoch.
  int64_t last_modified = 0;
  // HeadObject: out, the "lorm-old-etag-eid" metadata, empty without one.
  std::string old_etag_meta;

  // The text form of a get (the format has no closing parenthesis):
  // "(localf={} s3key={} bid={} sizehint={} off={} len={} single={}".
  std::string GetStr(uint32_t bucket_id, bool single) const;
};

// One listed object.
struct ObjectMeta {
  std::string key;
  uint64_t size = 0;
  // The listing marker of the object's page; left empty by ListObjects.
  std::string marker;
  // Milliseconds since the epoch.
  int64_t last_modified = 0;
  // Without surrounding double quotes.
  std::string etag;
  // The bucket-link pipeline's own marks; false as listed.
  bool async_data = false;
  bool meta_and_data = false;
};

struct ListObjectsContext {
  S3BucketCfg bucket_cfg;
  std::string prefix;
  // In: where the page starts (empty: the first page). Out: where the next
  // one starts.
  std::string marker;
  // Out: replaced by each successful listing.
  std::vector<ObjectMeta> objects;
  // The most keys one page may hold.
  uint32_t batch = 0;
  // Out: more keys follow.
  bool truncated = false;

  // "(bcfg={} prefix={} marker={} batch={})", the configuration with its
  // secret key and token masked.
  std::string ToStr() const;
};

struct JointPutCompletedPart {
  int32_t part_number = 0;
  // As the store returned it, quotes included.
  std::string etag;

  // Ascending part numbers.
  static bool Compare(const JointPutCompletedPart& a, const JointPutCompletedPart& b) {
    return a.part_number < b.part_number;
  }
};

// One part upload (or, for PutJointObject, a run of them) of a multipart
// upload the caller drives.
struct JointPutContext {
  S3BucketCfg bucket_cfg;
  std::string key;
  // PutJointObject only: the file the parts are read from.
  std::string local_path;
  // PutJointObject only: where the parts end in the file.
  uint64_t end_offset = 0;
  std::string upload_id;
  uint32_t part_length = 0;
  // The first part number is the index plus one.
  int32_t part_index = 0;
  // PutJointObject only: the part numbers advance by this.
  uint16_t part_step = 0;
  // PutJointObject only: where the parts start in the file.
  uint64_t start_offset = 0;
  // Out: each part uploaded is appended.
  std::vector<JointPutCompletedPart> completed_parts;
};

}  // namespace tiering
