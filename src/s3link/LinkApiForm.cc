/*
 * Translates link settings between API and record numbering, by a fixed offset or through a table.
 * A table's index is the API value: the forward direction indexes it and the reverse one searches
 * it, so reordering entries changes both. Requests use the direction that can refuse a value,
 * while ToInfo uses the one that falls back to a default and so can describe any record.
 */
#include "s3link/LinkApiForm.h"

#include <iterator>

namespace s3link {

namespace link_api_form {
namespace {

// Record values of the export scopes, by API value.
constexpr uint8_t kExportScopes[] = {3, 1, 2, 4, 5, 6, 7};
// Record values of the S3 service kinds, by API value (0 and TQSX: none).
constexpr uint8_t kS3Types[] = {0, 1, 2, 3, 5, 0};

}  // namespace
}  // namespace link_api_form

// The value is unsigned, so the upper bound alone makes the narrowing cast fit. API value 0
// becomes record value 1, which leaves record value 0 unused.
std::optional<uint8_t> LinkApiForm::ImportScope(uint32_t api) {
  if (api > PaskAgent::ImportConfig::IMPORT_NONE) return std::nullopt;
  return static_cast<uint8_t>(api + 1);
}

std::optional<uint8_t> LinkApiForm::LoadType(uint32_t api) {
  if (api > PaskAgent::ImportConfig::LOAD_META_DATA) return std::nullopt;
  return static_cast<uint8_t>(api + 1);
}

// API values 0, 1, 2 and 3 give 3, 1, 2 and 4; 7 is past the table and refused.
std::optional<uint8_t> LinkApiForm::ExportScope(uint32_t api) {
  if (api >= std::size(link_api_form::kExportScopes)) return std::nullopt;
  return link_api_form::kExportScopes[api];
}

std::optional<uint8_t> LinkApiForm::NameRule(uint32_t api) {
  if (api > PaskAgent::ExportConfig::ADD_SUFFIX) return std::nullopt;
  return static_cast<uint8_t>(api + 1);
}

// Unlike the scopes above, the value is stored unshifted, so 0 is a valid record value here.
std::optional<uint8_t> LinkApiForm::ETagScope(uint32_t api) {
  if (api > PaskAgent::ExportConfig::CHECK_ETAG) return std::nullopt;
  return static_cast<uint8_t>(api);
}

std::optional<uint8_t> LinkApiForm::PurgeTiming(uint32_t api) {
  if (api != PaskAgent::ExportConfig::AFTER_EXPORT) return std::nullopt;
  return BucketLink::kPurgeAfterExport;
}

// A 0 in the table marks a kind without a record value. API value 4 gives 5, while 0 and 5 are
// refused by their entry and 6 by the size test, which must come before the index.
std::optional<uint8_t> LinkApiForm::S3Type(uint32_t api) {
  if (api >= std::size(link_api_form::kS3Types) || link_api_form::kS3Types[api] == 0) return std::nullopt;
  return link_api_form::kS3Types[api];
}

// The range test also keeps record value 0 from turning into -1. Record value 4 gives API value 3;
// 0 and 5 give IMPORT_ALL.
PaskAgent::ImportConfig::Scope LinkApiForm::ApiImportScope(uint8_t record) {
  if (record < 1 || record > 4) return PaskAgent::ImportConfig::IMPORT_ALL;
  return static_cast<PaskAgent::ImportConfig::Scope>(record - 1);
}

// Record value 3, the asynchronous load, has no API value of its own and shows as LOAD_META.
PaskAgent::ImportConfig::LoadType LinkApiForm::ApiLoadType(uint8_t record) {
  return record == 2 ? PaskAgent::ImportConfig::LOAD_META_DATA : PaskAgent::ImportConfig::LOAD_META;
}

// Searches the table backwards: record value 3 is found at index 0 and 4 at index 3, while 0 or 8
// is not found and gives the default.
PaskAgent::ExportConfig::Scope LinkApiForm::ApiExportScope(uint8_t record) {
  for (size_t api = 0; api < std::size(link_api_form::kExportScopes); ++api)
    if (link_api_form::kExportScopes[api] == record) return static_cast<PaskAgent::ExportConfig::Scope>(api);
  return PaskAgent::ExportConfig::EXPORT_DIRTY;
}

PaskAgent::ExportConfig::NameRule LinkApiForm::ApiNameRule(uint8_t record) {
  return record == 2 ? PaskAgent::ExportConfig::ADD_SUFFIX : PaskAgent::ExportConfig::USE_ORIGIN;
}

PaskAgent::ExportConfig::ETagScope LinkApiForm::ApiETagScope(uint8_t record) {
  return record == 1 ? PaskAgent::ExportConfig::CHECK_ETAG : PaskAgent::ExportConfig::DONT_CHECK_ETAG;
}

// Zero entries are skipped, so a record value of 0 ends as UNSET instead of matching the last
// entry. Record value 5 gives API value 4, and 4 gives UNSET.
PaskAgent::SubscribeConfig::S3Type LinkApiForm::ApiS3Type(uint8_t record) {
  for (size_t api = 1; api < std::size(link_api_form::kS3Types); ++api)
    if (link_api_form::kS3Types[api] != 0 && link_api_form::kS3Types[api] == record)
      return static_cast<PaskAgent::SubscribeConfig::S3Type>(api);
  return PaskAgent::SubscribeConfig::UNSET;
}

const char* LinkApiForm::SubStateToStr(uint8_t sub_state) {
  switch (sub_state) {
    case SubscribeConfig::kUnsubscribed:
      return "Unsubscribed";
    case SubscribeConfig::kToConfirm:
      return "ToConfirm";
    case SubscribeConfig::kSubscribed:
      return "Subscribed";
  }
  return "Invalid";
}

// Reads the link without taking its lock, so a caller whose link other threads may change has to
// guard it.
void LinkApiForm::ToInfo(const BucketLink& link, PaskAgent::BucketLinkInfo* info) {
  info->set_link_id(link.link_id);
  info->set_state(link.state.ToStr());
  info->set_root_dir(link.root_dir);
  info->set_agent_id(link.working_agent);
  // The top-level bucket is the import side's; the export side's own goes into the export
  // configuration below.
  info->set_bucket_id(link.import_cfg.bucket_id);
  info->set_sub_state(SubStateToStr(link.subscribe_cfg.subscribe_state));

  PaskAgent::ImportConfig* icfg = info->mutable_import_config();
  icfg->set_scope(ApiImportScope(link.import_cfg.scope));
  icfg->set_pattern(link.import_cfg.pattern);
  icfg->set_prefix(link.import_cfg.prefix);
  icfg->set_load_type(ApiLoadType(link.import_cfg.load_type));

  PaskAgent::ExportConfig* ecfg = info->mutable_export_config();
  ecfg->set_bucket_id(link.export_cfg.bucket_id);
  ecfg->set_scope(ApiExportScope(link.export_cfg.scope));
  ecfg->set_pattern(link.export_cfg.pattern);
  ecfg->set_prefix(link.export_cfg.prefix);
  ecfg->set_name_rule(ApiNameRule(link.export_cfg.name_rule));
  ecfg->set_name_suffix(link.export_cfg.suffix);
  ecfg->set_etag_scope(ApiETagScope(link.export_cfg.etag_scope));
  ecfg->set_will_purge(link.purge);
  // Constant because PurgeTiming accepts no other value.
  ecfg->set_purge_timing(PaskAgent::ExportConfig::AFTER_EXPORT);

  PaskAgent::SubscribeConfig* sub = info->mutable_sub_config();
  sub->set_s3_type(ApiS3Type(link.subscribe_cfg.server_type));
  sub->set_prefix(link.subscribe_cfg.prefix);

  PaskAgent::HotLayerCleanupInfo* clean = info->mutable_hot_layer_cleanup_info();
  // A plain cast would show -1 as an enormous cold time.
  clean->set_cold_time(link.cold_time < 0 ? 0 : static_cast<uint64_t>(link.cold_time));
  clean->set_cleanup_timer(link.cleanup_timer);
}

}  // namespace s3link
