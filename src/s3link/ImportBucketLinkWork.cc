/*
 * Turns an import request into a changed link record and a job start. RefusedWithMaster first
 * tries the request's values on a throwaway record, so bad ones end the work early. Step then runs
 * ImportBucketLink, where CheckImportConfig fetches the link's record and merges the same values
 * over it, and LinkJobStart takes it from there. MergeImportConfig serves both stages, so a rule
 * added there holds for both.
 */
#include "s3link/ImportBucketLinkWork.h"

#include <map>
#include <optional>

#include "common/toolkit/Log.h"
#include "s3link/LinkJobStart.h"

namespace s3link {

namespace import_bucket_link_work {
namespace {

constexpr char kInvalidConfig[] = "Failed to import bucket link for invalid config.";

// Filled by position: the order here must follow the members of LinkJobStart::Texts, or a step
// would answer with another step's text.
const LinkJobStart::Texts kJobTexts = {
    "Failed to get link root dir owner mds befor import bucket link",
    "Failed to import bucket link, root dir has different linkid",
    "Import failed for link is already importing link={}",
    "Failed to import link that is importing.",
    "Import failed for link state not allowed link={} state={}",
    "Failed to import link for link is {}.",
    "Failed to update config before import bucket link.",
    "Update bucket link import config successfully.",
    "Failed to update state before import bucket link.",
    "Import bucket link successfully.",
};

// The record's scope of an API import scope: the API counts from 0.
std::optional<uint8_t> RecordImportScope(int32_t scope) {
  // Checked before the cast, as a number such as 256 would become 257 and wrap to 1, a valid
  // record scope. In range, 0 to 3 become 1 to 4.
  if (scope < 0 || scope > 3) return std::nullopt;
  return static_cast<uint8_t>(scope + 1);
}

// The record's load type: 1 metadata only, 2 metadata and data.
std::optional<uint8_t> RecordImportLoadType(int32_t load_type) {
  if (load_type < 0 || load_type > 1) return std::nullopt;
  return static_cast<uint8_t>(load_type + 1);
}

}  // namespace
}  // namespace import_bucket_link_work

ImportBucketLinkWork::ImportBucketLinkWork(PaskAgent::ImportBucketLinkResponse* response, SynchronizedCounter* counter,
                                           const WorkEnv& env, const PaskAgent::ImportBucketLinkRequest& request)
    : LinkWork(response->mutable_result(), counter, env,
               {"Failed to reference master mgr.", "Failed to import bucket link.", "Failed to import bucket link."}),
      link_id_(request.link_id()),
      scope_(static_cast<int32_t>(request.import_config().scope())),
      pattern_(request.import_config().pattern()),
      prefix_(request.import_config().prefix()),
      load_type_(static_cast<int32_t>(request.import_config().load_type())),
      import_later_(request.import_later()),
      threads_(request.import_config().threads()),
      nr_parallel_strips_per_file_(request.import_config().nr_parallel_strips_per_file()),
      import_all_(request.import_config().import_all()) {}

void ImportBucketLinkWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request import bucket link={}", link_id_);
}

bool ImportBucketLinkWork::RefusedWithMaster() {
  // The checks that need no link, ahead of any request to the master.
  BucketLink scratch;
  // Link id 0 skips the merge, so that only the warning about the id is logged; for other ids
  // MergeImportConfig has logged the cause itself.
  if (link_id_ != 0 && MergeImportConfig(scratch)) return false;
  if (link_id_ == 0)
    LOG_AT(LogSite::Named("CheckImportConfig"), S3, WARN, "Failed to import bucketlink, id must be specified");
  SetResult(LormErr_InvalidArgument, import_bucket_link_work::kInvalidConfig);
  return true;
}

// Both conversions come before the first write, so a refused request leaves `link` as it was.
bool ImportBucketLinkWork::MergeImportConfig(BucketLink& link) const {
  std::optional<uint8_t> scope = import_bucket_link_work::RecordImportScope(scope_);
  if (!scope) {
    LOG_AT(LogSite::Named("CheckImportConfig"), S3, WARN, "Invalid import scope");
    return false;
  }
  std::optional<uint8_t> load_type = import_bucket_link_work::RecordImportLoadType(load_type_);
  if (!load_type) {
    LOG_AT(LogSite::Named("CheckImportConfig"), S3, WARN, "Invalid load type");
    return false;
  }
  link.import_cfg.scope = *scope;
  link.import_cfg.prefix = prefix_;
  link.import_cfg.pattern = pattern_;
  link.import_cfg.flag = import_all_;
  link.import_cfg.load_type = *load_type;
  // Kept in memory only: the record's wire form has no place for them.
  link.import_cfg.threads = threads_;
  // Zero leaves strip_count as the record has it instead of overwriting it.
  if (nr_parallel_strips_per_file_ != 0) link.import_cfg.strip_count = nr_parallel_strips_per_file_;
  return true;
}

bool ImportBucketLinkWork::CheckImportConfig(BucketLink& link, BucketLinkOps& ops) {
  if (link_id_ == 0) {
    LOG(S3, WARN, "Failed to import bucketlink, id must be specified");
    return false;
  }
  std::map<unsigned int, BucketLink> links;
  const LormErr err = ops.ListLinks(links, link_id_);
  if (err != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to list bucketlinks before import err={}", LormErrToStr(err));
    return false;
  }
  auto listed = links.find(link_id_);
  // A listing can succeed and still not hold the link, so OK alone does not prove that it exists.
  if (listed == links.end()) {
    LOG(GENERAL, WARN, "Failed to import, can't find link_id={}", link_id_);
    return false;
  }
  // The import bucket stays the link's own: the request names none.
  link = listed->second;
  // The merge must follow the assignment, which replaces the whole record and would wipe the
  // request's values.
  return MergeImportConfig(link);
}

void ImportBucketLinkWork::ImportBucketLink(BucketLinkOps& ops) {
  BucketLink link;
  // A failed listing answers with the same invalid argument as a bad value; only the log tells
  // them apart.
  if (!CheckImportConfig(link, ops)) {
    SetResult(LormErr_InvalidArgument, import_bucket_link_work::kInvalidConfig);
    return;
  }
  LinkJobStart::Start(env_, ops, link, BucketLinkState::kImporting, import_later_, import_bucket_link_work::kJobTexts,
                      result_);
}

}  // namespace s3link
