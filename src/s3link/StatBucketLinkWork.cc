/*
 * Answers one link's state and progress from a single StatLink call. Id 0 is refused up front;
 * otherwise StatBucketLink passes in a link holding just its id and copies the filled record into
 * the response. On an error it returns before any field is set, leaving the result alone to tell
 * the outcome.
 */
#include "s3link/StatBucketLinkWork.h"

#include "common/toolkit/Log.h"

namespace s3link {

void StatBucketLinkWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request stat bucket link={}", link_id_);
}

// Has to cover each field StatBucketLink sets: one added there but not here would keep its value
// through a clear.
void StatBucketLinkWork::ClearPartialAnswer() {
  // Field by field: clearing the whole response would free the result
  // record the frame answers into.
  response_->clear_link_id();
  response_->clear_state();
  response_->clear_import_bucket_id();
  response_->clear_import_progress();
  response_->clear_export_bucket_id();
  response_->clear_export_progress();
}

bool StatBucketLinkWork::RefusedWithMaster() {
  if (link_id_ != 0) return false;
  LOG_AT(LogSite::Named("StatBucketLink"), S3, WARN, "Failed to stat bucket link, link id must be specified");
  Answer(result_, LormErr_InvalidArgument, "Failed to stat bucket link, link id must be specified");
  return true;
}

void StatBucketLinkWork::StatBucketLink(BucketLinkOps& ops) {
  BucketLink link;
  link.link_id = link_id_;
  LormErr err = ops.StatLink(link);
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to stat link={}, err={}", link_id_, LormErrToStr(err));
    Answer(result_, err, "Failed to stat bucket link");
    return;
  }
  Answer(result_, LormErr_OK, "Stat bucket link successfully");
  response_->set_link_id(link.link_id);
  response_->set_state(link.state.ToStr());
  response_->set_import_bucket_id(link.import_cfg.bucket_id);
  // import_progress_1..3: objects counted, files created, files loaded;
  // export_progress_2: files handled. The totals are the run's.
  PaskAgent::ImportProgress* import = response_->mutable_import_progress();
  import->set_import_total(link.history.total);
  import->set_meta_finished(link.import_progress_2);
  import->set_data_finished(link.import_progress_3);
  response_->set_export_bucket_id(link.export_cfg.bucket_id);
  PaskAgent::ExportProgress* exported = response_->mutable_export_progress();
  // The same total as for the import: a run record with total 500 shows 500 in both messages.
  // Comparing finished with total therefore makes sense just for the kind of run the record
  // describes.
  exported->set_export_total(link.history.total);
  exported->set_export_finished(link.export_progress_2);
}

}  // namespace s3link
