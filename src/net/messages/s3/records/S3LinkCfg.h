// S3LinkCfg: one bucket-link configuration as the S3 configuration answer
// carries it. The agent's S3 store keys these by link_id and reads only
// link_id and bucket; the other values are stored as they came.
//
// Wire form (the order differs from the declaration order): number_b,
// link_id, bucket (10 bytes), number_a, text (pad 4), flag.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/s3/records/S3BucketInfo.h"
#include "net/msg/Fields.h"

struct S3LinkCfg {
  // In-memory mark of the S3 store; no message carries it.
  bool store_mark = false;
  uint64_t number_a = 0;
  std::string text;
  uint64_t number_b = 0;
  uint32_t link_id = 0;
  // bucket.bucket_id is the bucket the link uses.
  S3BucketInfo bucket;
  bool flag = false;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->number_b % obj->link_id % obj->bucket % obj->number_a % Pad4(obj->text) % obj->flag;
  }
};
