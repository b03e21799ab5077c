/*
 * Turns an API export request into changes to a link's record and hands that record to
 * LinkJobStart. The request is copied into constant members, and RefusedWithMaster first merges
 * them into a throwaway record, so that bad values are refused without listing the link.
 * ExportBucketLink then goes through CheckExportConfig, which lists the link and merges the same
 * values into the listed copy. Refusals on either path share one reply text, so the warning logged
 * at the failing check is what tells them apart.
 */
#include "s3link/ExportBucketLinkWork.h"

#include <iterator>
#include <map>
#include <optional>

#include "common/toolkit/Log.h"
#include "s3link/LinkJobStart.h"

namespace s3link {

namespace export_bucket_link_work {
namespace {

constexpr char kInvalidConfig[] = "Failed to export for invalid config.";

// The entries are matched to the fields of Texts by position, so their order must not change. The
// placeholders differ between entries as well, so a text has to keep the number its position is
// formatted with.
const LinkJobStart::Texts kJobTexts = {
    "Failed to get link root dir owner mds befor export bucket link",
    "Failed to export bucket link, root dir has different linkid",
    "Export failed for link is already exporting link={}",
    "Failed to export link that is exporting.",
    "Export failed for link state not allowed link={} state={}",
    "Failed to export link for link is {}.",
    "Failed to update bucket link config before export.",
    "Update bucket link export config successfully.",
    "Failed to update bucket link state before export.",
    "Export bucket link successfully.",
};

// The record's scope of an API export scope (taken as unsigned: a negative
// one is out of range too): DIRTY, NONE, ALL, NAME_MATCH, PREFIX_MATCH,
// DIRTY_NAME_MATCH, DIRTY_PREFIX_MATCH.
std::optional<uint8_t> RecordExportScope(int32_t scope) {
  // Indexed by the API's number: 0 (DIRTY) gives 3 and 3 (NAME_MATCH) gives 4. The results must
  // stay equal to the kScope constants in ExportControl.h. A scope of -1 becomes 4294967295 as
  // unsigned and fails the bound check below.
  static constexpr uint8_t kRecordScopes[] = {3, 1, 2, 4, 5, 6, 7};
  const auto index = static_cast<uint32_t>(scope);
  if (index >= std::size(kRecordScopes)) return std::nullopt;
  return kRecordScopes[index];
}

// USE_ORIGIN is 1 (Same), ADD_SUFFIX 2 (Suffix).
std::optional<uint8_t> RecordExportNameRule(int32_t rule) {
  if (rule < 0 || rule > 1) return std::nullopt;
  return static_cast<uint8_t>(rule + 1);
}

// Both numberings agree here, 0 for no check and 1 for a check, so the value is only tested for
// range and narrowed.
std::optional<uint8_t> RecordExportEtagScope(int32_t scope) {
  if (scope < 0 || scope > 1) return std::nullopt;
  return static_cast<uint8_t>(scope);
}

}  // namespace
}  // namespace export_bucket_link_work

ExportBucketLinkWork::ExportBucketLinkWork(PaskAgent::ExportBucketLinkResponse* response, SynchronizedCounter* counter,
                                           const WorkEnv& env, const PaskAgent::ExportBucketLinkRequest& request)
    : LinkWork(response->mutable_result(), counter, env,
               {"Failed to reference master mgr.", "Failed to export bucket link.", "Failed to export bucket link."}),
      link_id_(request.link_id()),
      bucket_id_(request.export_config().bucket_id()),
      scope_(static_cast<int32_t>(request.export_config().scope())),
      pattern_(request.export_config().pattern()),
      prefix_(request.export_config().prefix()),
      name_rule_(static_cast<int32_t>(request.export_config().name_rule())),
      name_suffix_(request.export_config().name_suffix()),
      will_purge_(request.export_config().will_purge()),
      purge_timing_(static_cast<int32_t>(request.export_config().purge_timing())),
      etag_scope_(static_cast<int32_t>(request.export_config().etag_scope())),
      export_later_(request.export_later()),
      threads_(request.export_config().threads()),
      nr_parallel_strips_per_file_(request.export_config().nr_parallel_strips_per_file()) {}

void ExportBucketLinkWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request export bucket link={}", link_id_);
}

bool ExportBucketLinkWork::RefusedWithMaster() {
  // The checks that need no link, ahead of any request to the master.
  BucketLink scratch;
  // The merge runs only for its verdict and the scratch record is dropped. Any value refused here
  // would also be refused after the listing, since MergeExportConfig judges the request's members
  // and not the link.
  if (link_id_ != 0 && MergeExportConfig(scratch)) return false;
  // Only the zero id is logged here, because a failed merge has already logged its own cause.
  if (link_id_ == 0)
    LOG_AT(LogSite::Named("CheckExportConfig"), S3, WARN, "Failed to export bucketlink, id must be specified");
  SetResult(LormErr_InvalidArgument, export_bucket_link_work::kInvalidConfig);
  return true;
}

// Writes into the link as it goes, so a false return can leave it half merged; callers must then
// discard it. The checks use the request's members alone, which lets the same method serve both
// the scratch record and the listed one.
bool ExportBucketLinkWork::MergeExportConfig(BucketLink& link) const {
  if (bucket_id_ != 0) link.export_cfg.bucket_id = bucket_id_;
  std::optional<uint8_t> scope = export_bucket_link_work::RecordExportScope(scope_);
  if (!scope) {
    LOG_AT(LogSite::Named("CheckExportConfig"), S3, WARN, "Invalid export scope");
    return false;
  }
  link.export_cfg.scope = *scope;
  // Prefix, pattern and suffix replace the stored ones even when empty, unlike the bucket id and
  // the strip count, where 0 keeps what the link has.
  link.export_cfg.prefix = prefix_;
  link.export_cfg.pattern = pattern_;
  std::optional<uint8_t> name_rule = export_bucket_link_work::RecordExportNameRule(name_rule_);
  if (!name_rule) {
    LOG_AT(LogSite::Named("CheckExportConfig"), S3, WARN, "Invalid name rule");
    return false;
  }
  link.export_cfg.name_rule = *name_rule;
  link.export_cfg.suffix = name_suffix_;
  std::optional<uint8_t> etag_scope = export_bucket_link_work::RecordExportEtagScope(etag_scope_);
  if (!etag_scope) {
    LOG_AT(LogSite::Named("CheckExportConfig"), S3, WARN, "Invalid etag scope");
    return false;
  }
  link.export_cfg.etag_scope = *etag_scope;
  // Set in both directions: a request without a purge also switches off one stored earlier.
  link.purge = will_purge_;
  // Purging is done only after an export; without a purge the stored
  // timing stays.
  if (will_purge_) {
    // Timing 0 is the one value accepted, and it is looked at only when a purge is asked for. A
    // request with timing 1 and no purge therefore passes.
    if (purge_timing_ != 0) {
      LOG_AT(LogSite::Named("CheckExportConfig"), S3, WARN,
             "Failed to export for invalid purge timing config, link id={}", link_id_);
      return false;
    }
    link.purge_timing = BucketLink::kPurgeAfterExport;
  }
  // Kept in memory only: the record's wire form has no place for them.
  link.export_cfg.threads = threads_;
  // Zero leaves the link's strip count alone, whereas the thread count above is overwritten even
  // by 0.
  if (nr_parallel_strips_per_file_ != 0) link.export_cfg.strip_count = nr_parallel_strips_per_file_;
  return true;
}

// Being public, this can be called without RefusedWithMaster, so the id is tested again before the
// master is asked. The order matters: the listed record is copied first and the request laid over
// it, so settings the request does not carry survive.
bool ExportBucketLinkWork::CheckExportConfig(BucketLink& link, BucketLinkOps& ops) {
  if (link_id_ == 0) {
    LOG(S3, WARN, "Failed to export bucketlink, id must be specified");
    return false;
  }
  std::map<unsigned int, BucketLink> links;
  const LormErr err = ops.ListLinks(links, link_id_);
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to list bucketlinks before export err={}", LormErrToStr(err));
    return false;
  }
  auto listed = links.find(link_id_);
  // A listing can succeed and still lack the link, for instance when it was deleted in the
  // meantime, so the id is looked up and not assumed present.
  if (listed == links.end()) {
    LOG(S3, WARN, "Failed to export, can't find link_id={}", link_id_);
    return false;
  }
  link = listed->second;
  return MergeExportConfig(link);
}

void ExportBucketLinkWork::ExportBucketLink(BucketLinkOps& ops) {
  // A local copy: when the check fails, whatever was merged into it is dropped with it and nothing
  // has been stored.
  BucketLink link;
  if (!CheckExportConfig(link, ops)) {
    SetResult(LormErr_InvalidArgument, export_bucket_link_work::kInvalidConfig);
    return;
  }
  // Export later is passed on as a flag, so the configuration takes the same path whether or not
  // the job is to begin now.
  LinkJobStart::Start(env_, ops, link, BucketLinkState::kExporting, export_later_, export_bucket_link_work::kJobTexts,
                      result_);
}

}  // namespace s3link
