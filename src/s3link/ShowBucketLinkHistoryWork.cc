/*
 * Fills an RPC response with one link's runs. The show type is checked first;
 * ShowBucketLinkHistory then asks the operations object, writes the result and appends the rows.
 * One import flag steers the query, the state test and the row type. Rows go straight into the
 * response, so ClearPartialAnswer has to empty both lists.
 */
#include "s3link/ShowBucketLinkHistoryWork.h"

#include <deque>

#include <fmt/format.h>

#include "common/toolkit/Log.h"

namespace s3link {

namespace {

// Both kImported and kImported2 count, or a run left in either would drop out of the import list.
bool IsImportRunState(uint8_t state) {
  return state == BucketLinkState::kImporting || state == BucketLinkState::kImported ||
         state == BucketLinkState::kImported2 || state == BucketLinkState::kImportFailed;
}

bool IsExportRunState(uint8_t state) {
  return state == BucketLinkState::kExporting || state == BucketLinkState::kExported ||
         state == BucketLinkState::kExportFailed;
}

}  // namespace

void ShowBucketLinkHistoryWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request show bucket link history, link={}", link_id_);
}

bool ShowBucketLinkHistoryWork::RefusedWithMaster() {
  // The show type is a plain integer, so other values can arrive. ShowBucketLinkHistory relies on
  // this check: it treats whatever is not IMPORT as an export.
  if (show_type_ == PaskAgent::ShowBucketLinkHistoryRequest::IMPORT ||
      show_type_ == PaskAgent::ShowBucketLinkHistoryRequest::EXPORT) {
    return false;
  }
  LOG_AT(LogSite::Named("ShowBucketLinkHistory"), S3, WARN, "Invalid history show type");
  Answer(result_, LormErr_InvalidArgument, "Failed to show bucket link history");
  return true;
}

void ShowBucketLinkHistoryWork::ShowBucketLinkHistory(BucketLinkOps& ops, PaskAgent::ResMes* result) {
  BucketLink link;
  link.link_id = link_id_;
  const bool import = show_type_ == PaskAgent::ShowBucketLinkHistoryRequest::IMPORT;
  std::deque<LinkHistory> history;
  LormErr err = ops.HistoryLink(link, history, import);
  if (err != LormErr_OK) {
    Answer(result, err, fmt::format("Failed to show bucket link history, err={}", LormErrToStr(err)));
    return;
  }
  Answer(result, LormErr_OK, "Show bucket link history successfully.");
  // With two past imports and one running, the running one gets id 1 and the past ones 2 and 3.
  // Asked for exports, the same link's record fails the test and is left out.
  if (import ? IsImportRunState(link.history.state) : IsExportRunState(link.history.state))
    history.push_front(link.history);
  uint32_t id = 0;
  for (const LinkHistory& run : history) {
    ++id;
    if (import) {
      PaskAgent::ImportHistoryInfo* info = response_->add_import_history_info();
      info->set_id(id);
      info->set_state(BucketLinkState::StateToStr(run.state));
      info->set_start_time(run.start_time);
      info->set_end_time(run.end_time);
      info->set_total(run.total);
      info->set_meta_success(run.meta_success);
      info->set_meta_failed(run.meta_failed);
      info->set_data_success(run.data_success);
      info->set_data_failed(run.data_failed);
      info->set_skip(run.skipped);
      info->set_work_agent(run.working_agent);
    } else {
      PaskAgent::ExportHistoryInfo* info = response_->add_export_history_info();
      info->set_id(id);
      info->set_state(BucketLinkState::StateToStr(run.state));
      info->set_start_time(run.start_time);
      info->set_end_time(run.end_time);
      info->set_total(run.total);
      // An export row has one pair of counters, taken from the data counts; meta and skipped
      // counts are not passed on.
      info->set_success(run.data_success);
      info->set_failed(run.data_failed);
      info->set_work_agent(run.working_agent);
    }
  }
}

}  // namespace s3link
