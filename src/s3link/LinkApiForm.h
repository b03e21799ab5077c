// LinkApiForm: the bucket-link record in the management API's terms. The
// record numbers its enumerations differently from the API: the import
// scope is the API value plus 1, load types and name rules start at 1, the
// export scopes are reordered, and the S3 service kinds skip 4. A record
// value without an API counterpart leaves the API field at its default; an
// API value without a record counterpart is refused (nullopt) so that the
// request works can answer InvalidArgument.
//
// Threading: stateless.
#pragma once

#include <cstdint>
#include <optional>

#include "net/messages/records/BucketLink.h"
#include "proto/bucketlink.pb.h"

namespace s3link {

class LinkApiForm {
 public:
  // API value -> record value.
  static std::optional<uint8_t> ImportScope(uint32_t api);
  static std::optional<uint8_t> LoadType(uint32_t api);
  static std::optional<uint8_t> ExportScope(uint32_t api);
  static std::optional<uint8_t> NameRule(uint32_t api);
  static std::optional<uint8_t> ETagScope(uint32_t api);
  static std::optional<uint8_t> PurgeTiming(uint32_t api);
  static std::optional<uint8_t> S3Type(uint32_t api);

  // Record value -> API value (the API default for values without one).
  static PaskAgent::ImportConfig::Scope ApiImportScope(uint8_t record);
  static PaskAgent::ImportConfig::LoadType ApiLoadType(uint8_t record);
  static PaskAgent::ExportConfig::Scope ApiExportScope(uint8_t record);
  static PaskAgent::ExportConfig::NameRule ApiNameRule(uint8_t record);
  static PaskAgent::ExportConfig::ETagScope ApiETagScope(uint8_t record);
  static PaskAgent::SubscribeConfig::S3Type ApiS3Type(uint8_t record);

  // "Unsubscribed", "ToConfirm", "Subscribed"; "Invalid" for any other.
  static const char* SubStateToStr(uint8_t sub_state);

  // One listed link; the fields the API names only for requests (threads,
  // import_all, strips, sub_without_test) stay at their defaults, and a
  // negative cold time shows as 0.
  static void ToInfo(const BucketLink& link, PaskAgent::BucketLinkInfo* info);
};

}  // namespace s3link
