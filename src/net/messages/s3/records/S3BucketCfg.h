// S3BucketCfg: one bucket configuration as the S3 configuration answers and
// the bucket requests carry it. The access key, secret key and token are
// credentials: nothing prints them, so the record has no log form.
//
// Wire form, strings unpadded, in declaration order up to tiering_count;
// `state` lives only in memory. A decoded record starts from the default
// construction.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

struct S3BucketCfg {
  uint32_t version = 0;
  uint32_t bucket_id = 0;
  std::string host;
  std::string bucket_name;
  uint8_t protocol = 0;
  uint8_t uri_style = 0;
  std::string access_key;
  std::string secret_key;
  std::string token;
  std::string region;
  uint8_t lib_type = 0;
  uint8_t tuning_valid = 0;
  uint64_t sfile_size = 0;
  uint32_t file_executor_nr = 0;
  uint64_t sfile_buffer_size = 0;
  uint32_t multi_executor_nr = 0;
  uint32_t client_max_connections = 0;
  uint32_t link_count = 0;
  uint32_t tiering_count = 0;
  uint8_t state = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->version % obj->bucket_id % NoPad(obj->host) % NoPad(obj->bucket_name) % obj->protocol % obj->uri_style %
        NoPad(obj->access_key) % NoPad(obj->secret_key) % NoPad(obj->token) % NoPad(obj->region) % obj->lib_type %
        obj->tuning_valid % obj->sfile_size % obj->file_executor_nr % obj->sfile_buffer_size % obj->multi_executor_nr %
        obj->client_max_connections % obj->link_count % obj->tiering_count;
  }
};
