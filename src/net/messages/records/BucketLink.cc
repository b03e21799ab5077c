/*
 * Renders link records as log text, copies them, and merges the part of one record that a request
 * names into another. The text helpers turn the one-byte selectors into words and give "Invalid"
 * for a value without one, so ToStr can print a record with unexpected bytes. Both copy operations
 * go through CopyLinkFields. Update picks its part by operation first and sub-operation second,
 * and takes no lock; a request it does not handle ends in a warning that prints the record with
 * ToStr.
 */
#include "net/messages/records/BucketLink.h"

#include <fmt/format.h>

#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"

namespace s3link {

namespace bucket_link {
namespace {

// The prefix or pattern is shown only under the scope that selects it: scope 3 with prefix "a/"
// gives "Prefix=a/", while a pattern left in the record stays out of the text.
std::string ImportScopeText(const BucketLink::ImportConfig& cfg) {
  switch (cfg.scope) {
    case 1:
      return "All";
    case 2:
      return "Pattern=" + cfg.pattern;
    case 3:
      return "Prefix=" + cfg.prefix;
    case 4:
      return "None";
  }
  return "Invalid";
}

const char* LoadTypeText(uint8_t load_type) {
  switch (load_type) {
    case 1:
      return "Meta";
    case 2:
      return "Meta+Data";
    case 3:
      return "DataAsync";
  }
  return "Invalid";
}

// The numbers differ from the import scopes: 1 is "None" here but "All" there, so the two helpers
// are not interchangeable.
std::string ExportScopeText(const BucketLink::ExportConfig& cfg) {
  switch (cfg.scope) {
    case 1:
      return "None";
    case 2:
      return "All";
    case 3:
      return "DirtyOnly";
    case 4:
      return "Pattern=" + cfg.pattern;
    case 5:
      return "Prefix=" + cfg.prefix;
    case 6:
      return "DirtyWithPattern=" + cfg.pattern;
    case 7:
      return "DirtyWithPrefix=" + cfg.prefix;
  }
  return "Invalid";
}

std::string NameRuleText(const BucketLink::ExportConfig& cfg) {
  if (cfg.name_rule == 1) return "Same";
  if (cfg.name_rule == 2) return "Suffix=" + cfg.suffix;
  return "Invalid";
}

// Zero is a valid value here, unlike in the other selectors, where it reads as "Invalid".
const char* ETagScopeText(uint8_t etag_scope) {
  if (etag_scope == 0) return "DontCheckETag";
  if (etag_scope == 1) return "CheckETag";
  return "Invalid";
}

// Every field but the lock, the version and export_err.
void CopyLinkFields(BucketLink& to, const BucketLink& from) {
  // The list is kept by hand: a field added to BucketLink is left out of copies until it is added
  // here. Neither record's lock is taken.
  to.link_id = from.link_id;
  to.root_dir = from.root_dir;
  to.state = from.state;
  to.flag = from.flag;
  to.working_agent = from.working_agent;
  to.import_cfg = from.import_cfg;
  to.export_cfg = from.export_cfg;
  to.subscribe_cfg = from.subscribe_cfg;
  to.purge = from.purge;
  to.purge_timing = from.purge_timing;
  to.import_progress_1 = from.import_progress_1;
  to.import_progress_2 = from.import_progress_2;
  to.import_progress_3 = from.import_progress_3;
  to.import_marker = from.import_marker;
  to.import_filter_time = from.import_filter_time;
  to.import_err = from.import_err;
  to.export_progress_1 = from.export_progress_1;
  to.export_progress_2 = from.export_progress_2;
  to.subscribe_progress_1 = from.subscribe_progress_1;
  to.subscribe_progress_2 = from.subscribe_progress_2;
  to.history = from.history;
  to.cold_time = from.cold_time;
  to.cleanup_timer = from.cleanup_timer;
  to.subject_to_s3 = from.subject_to_s3;
}

}  // namespace
}  // namespace bucket_link

// The members left out of the copy keep their in-class initial values.
BucketLink::BucketLink(const BucketLink& other) {
  bucket_link::CopyLinkFields(*this, other);
}

// Because the target keeps its version, a later encode may drop copied fields: a version 2 target
// takes over cold_time but does not write it.
BucketLink& BucketLink::operator=(const BucketLink& other) {
  if (this != &other) bucket_link::CopyLinkFields(*this, other);
  return *this;
}

void BucketLink::SetWorkingAgent(unsigned int id) {
  Assert(id != 0, "");
  working_agent = id;
}

void BucketLink::Update(BucketLink& other, BucketLinkOp& op) {
  if (op.op == BucketLinkOp::kSubscribeLink || op.op == BucketLinkOp::kUnSubscribeLink) {
    subscribe_cfg = other.subscribe_cfg;
    return;
  }
  // Sub-operation numbers are reused between operations, so they count only under kUpdateLink.
  // kAdmin with sub-operation 2 would otherwise match kState; mapped to 0 it matches no case and
  // reaches the warning.
  switch (op.op == BucketLinkOp::kUpdateLink ? op.sub_op : 0) {
    case BucketLinkOp::kState:
      state = other.state;
      flag = other.flag;
      return;
    case BucketLinkOp::kImportProgress:
      // An empty marker means none was reported, so the held one stays; the counters below are
      // totals and are overwritten.
      if (!other.import_marker.empty()) import_marker = other.import_marker;
      import_progress_1 = other.import_progress_1;
      import_progress_2 = other.import_progress_2;
      import_progress_3 = other.import_progress_3;
      history = other.history;
      return;
    case BucketLinkOp::kExportProgress:
      export_progress_1 = other.export_progress_1;
      export_progress_2 = other.export_progress_2;
      history = other.history;
      return;
    case BucketLinkOp::kConfig:
      import_cfg = other.import_cfg;
      export_cfg = other.export_cfg;
      purge = other.purge;
      purge_timing = other.purge_timing;
      cold_time = other.cold_time;
      cleanup_timer = other.cleanup_timer;
      subject_to_s3 = other.subject_to_s3;
      return;
    case BucketLinkOp::kSubscribeProgress:
      // These are increments, unlike the import and export counters: 10 held plus 3 reported gives
      // 13, and applying the same request twice counts it twice.
      subscribe_progress_1 += other.subscribe_progress_1;
      subscribe_progress_2 += other.subscribe_progress_2;
      return;
    case BucketLinkOp::kUpdateHistory:
      // The test below reads the state this record already holds, not the one in `other`, so the
      // state update must be merged before the history for the filter time to move.
      history = other.history;
      // A finished import without failed files moves the point from which
      // objects count as already imported.
      if ((state == BucketLinkState::kImported || state == BucketLinkState::kImported2) &&
          other.history.meta_failed == 0)
        import_filter_time = other.import_filter_time;
      return;
  }
  // UpdateLink.Heartbeat also ends here. For a code without a name, op.ToStr() reports through
  // Assert as well.
  LOG(S3, WARN, "Ignore invalid update={} link={}", op.ToStr(), ToStr());
}

// Progress prints as done/total, so the arguments are not in numeric order: 100 objects counted,
// 40 files created and 25 loaded give "iprog=(40_25/100".
std::string BucketLink::ToStr() const {
  const std::string icfg =
      fmt::format("(bid={} threads={} strips={} scope={} preload={})", import_cfg.bucket_id, import_cfg.threads,
                  import_cfg.strip_count, bucket_link::ImportScopeText(import_cfg),
                  bucket_link::LoadTypeText(import_cfg.load_type));
  const std::string ecfg =
      fmt::format("(bid={} scope={} name={} etag_scope={} threads={} strips={})", export_cfg.bucket_id,
                  bucket_link::ExportScopeText(export_cfg), bucket_link::NameRuleText(export_cfg),
                  bucket_link::ETagScopeText(export_cfg.etag_scope), export_cfg.threads, export_cfg.strip_count);
  // import_progress_1..3: objects counted, files created, files loaded;
  // export_progress_1..2: files to export, files handled.
  return fmt::format(
      "(ver={} id={} dir={} state={} agent={} icfg={} ecfg={} iprog=({}_{}/{} marker={}) eprog={}/{} "
      "clean=(cold_time={} timer={}) subject_to_s3={})",
      version, link_id, root_dir, state.ToStr(), working_agent, icfg, ecfg, import_progress_2, import_progress_3,
      import_progress_1, import_marker, export_progress_2, export_progress_1, cold_time, cleanup_timer, subject_to_s3);
}

}  // namespace s3link
