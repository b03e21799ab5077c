// S3TieringCfg: one tiering configuration -- a directory tied to a main and
// an optional backup bucket, with its cold time, flush times of day, size
// policy and S3 thread counts -- as the tiering requests and the S3
// configuration answers carry it.
//
// Full wire form (the order differs from the declaration order): spare,
// tid, eid (pad 4), path (pad 4), buckets (10 bytes), cold, timer (pad 4),
// policy (pad 4), nr_threads_s3_put, nr_threads_s3_scan. The fields after
// `buckets` are not aligned; each string's padding counts from its own
// length word.
//
// Short wire form (the short S3 configuration answer only): tid, eid, path,
// buckets, cold, timer, policy; no spare and no thread counts, which a
// decoded record leaves at 0. The same layout is written, so a record read
// in this form writes back the bytes it came from.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/messages/s3/records/S3BucketInfo.h"
#include "net/msg/Fields.h"

// Which wire form an S3TieringCfg takes inside a collection.
struct S3TieringCfgForm {
  bool short_form = false;
};

struct S3TieringCfg {
  // In-memory marks of the tiering store; no message carries them.
  bool store_mark = false;
  int64_t cold = 0;
  std::string timer;
  // Carried for the server; the agent never sets or reads it.
  uint32_t spare = 0;
  uint32_t tid = 0;
  S3BucketInfo buckets;
  std::string eid;
  std::string path;
  bool store_flag = true;
  std::string policy;
  uint32_t nr_threads_s3_put = 0;
  uint32_t nr_threads_s3_scan = 0;

  // "(tid={} default={} backup={} eid={} path={} buckets={} cold={} timer={}
  // policy={} nr_threads_s3_put={} nr_threads_s3_scan={})", buckets as
  // "({bucket_id}={state text} {backup_bucket_id})".
  std::string str() const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->spare % obj->tid % Pad4(obj->eid) % Pad4(obj->path) % obj->buckets % obj->cold % Pad4(obj->timer) %
        Pad4(obj->policy) % obj->nr_threads_s3_put % obj->nr_threads_s3_scan;
  }
  template <typename This, typename Ctx>
  static void EncodeFmt(S3TieringCfgForm form, This obj, Ctx& ctx) {
    if (!form.short_form) return Encode(obj, ctx);
    ctx % obj->tid % Pad4(obj->eid) % Pad4(obj->path) % obj->buckets % obj->cold % Pad4(obj->timer) % Pad4(obj->policy);
  }
};
