// S3BucketCfg: one bucket configuration -- the endpoint list, the bucket's
// name, protocol and addressing style, the credentials, the region, the
// library that serves it, the tuning block, the use counts and the state --
// as the S3 configuration answers and the bucket requests carry it, and as
// the S3 client pool keys its clients. Also the bucket states
// (S3BucketState) and library types (S3LibraryType).
//
// Text form: ToStr shows the access key but "***" for the secret key and
// the token, whatever they hold; nothing else prints the record.
//
// Equality and the hash (std::hash<S3BucketCfg>) ignore `type`, `link_num`,
// `tiering_num` and `state`, so records that differ only in counts or state
// share one pooled client.
//
// Wire form, strings unpadded, in declaration order up to tiering_num;
// `state` lives only in memory, and decoding sets it to up.
//
// Threading: a plain value; the owner serialises access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "net/msg/Fields.h"

enum class S3BucketState : uint8_t {
  kManuallyUp = 1,
  kManuallyDown = 2,
  kUp = 3,
  kDown = 4,
};

enum class S3LibraryType : uint8_t {
  kAws = 2,
  kUnset = 255,
};

struct S3BucketCfg {
  // `protocol` values.
  static constexpr uint8_t kHttps = 0;
  static constexpr uint8_t kHttp = 1;
  // `uri` values: the bucket name in the host name, or in the path.
  static constexpr uint8_t kVirtualHost = 0;
  static constexpr uint8_t kPathStyle = 1;
  // `protocol` and `uri` not set.
  static constexpr uint8_t kUnset = 255;

  uint32_t ver = 0;
  uint32_t bucket_id = 0;
  // One endpoint or several separated by ",".
  std::string host;
  std::string bucket_name;
  uint8_t protocol = kUnset;
  uint8_t uri = kUnset;
  std::string access;
  std::string secret;
  std::string token;
  // Empty: the S3 client's default.
  std::string region;
  // An S3LibraryType.
  uint8_t type = static_cast<uint8_t>(S3LibraryType::kUnset);
  // The five tuning values below hold values for this bucket.
  bool is_valid = false;
  uint64_t sfile_size = 0;
  uint32_t file_executor_nr = 0;
  uint64_t sfile_buffer_size = 0;
  uint32_t multi_executor_nr = 0;
  uint32_t client_max_connections = 0;
  uint32_t link_num = 0;
  uint32_t tiering_num = 0;
  // An S3BucketState.
  uint8_t state = static_cast<uint8_t>(S3BucketState::kUp);

  // "(host={} bucket={}.{} protocol={} uri={} access={} secret=*** token=***
  // region={} type={} state={} ver={})".
  std::string ToStr() const;
  // The tuning block: "(is_valid={},sfile_size={},...)".
  std::string TuningStr() const;

  bool operator==(const S3BucketCfg& other) const;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->ver % obj->bucket_id % NoPad(obj->host) % NoPad(obj->bucket_name) % obj->protocol % obj->uri %
        NoPad(obj->access) % NoPad(obj->secret) % NoPad(obj->token) % NoPad(obj->region) % obj->type %
        obj->is_valid % obj->sfile_size % obj->file_executor_nr % obj->sfile_buffer_size % obj->multi_executor_nr %
        obj->client_max_connections % obj->link_num % obj->tiering_num;
    // The sender's state does not travel: whatever the record held before,
    // a decoded one is up.
    if constexpr (std::is_same_v<Ctx, Decoder>) obj->state = static_cast<uint8_t>(S3BucketState::kUp);
  }
};

template <>
struct std::hash<S3BucketCfg> {
  size_t operator()(const S3BucketCfg& cfg) const noexcept {
    std::hash<std::string> text;
    return text(cfg.access) ^ text(cfg.secret) ^ static_cast<size_t>(cfg.bucket_id);
  }
};
