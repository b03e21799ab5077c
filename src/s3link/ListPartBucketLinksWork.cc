/*
 * Checks the paging arguments, passes them with the key to the ops object and converts the page
 * that comes back. The code here neither filters nor counts, so the total can be larger than the
 * number of records added.
 */
#include "s3link/ListPartBucketLinksWork.h"

#include <map>

#include "common/toolkit/Log.h"
#include "s3link/LinkApiForm.h"

namespace s3link {

void ListPartBucketLinksWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG,
         "Incoming rpc request list part bucket links page_number={} page_size={} key={}", page_number_, page_size_,
         key_);
}

// Each refusal writes its answer before returning true, because the frame then returns without
// writing one. Page number 65535 passes and 65536 is refused. The texts spell out the limits by
// hand and must be changed together with the constants.
bool ListPartBucketLinksWork::Refused() {
  if (page_number_ == 0) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Page number must be greater than 0 id={}", page_number_);
    Answer(result_, LormErr_InvalidArgument, "Page number must be greater than 0");
    return true;
  }
  if (page_number_ > kMaxPageNumber) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Page number must be in [1,65535] id={}", page_number_);
    Answer(result_, LormErr_InvalidArgument, "Page number must be in [1,65535]");
    return true;
  }
  if (page_size_ == 0 || page_size_ > kMaxPageSize) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Page size must to be [1,8000] size={}", page_size_);
    Answer(result_, LormErr_InvalidArgument, "Page size must to be [1,8000]");
    return true;
  }
  return false;
}

void ListPartBucketLinksWork::PrintBucketLinks(BucketLinkOps& ops, PaskAgent::ResMes* result) {
  std::map<unsigned int, BucketLink> links;
  unsigned int total = 0;
  LormErr err = ops.ListPartLinks(links, total, page_number_, page_size_, key_);
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to list bucketlinks err={}", static_cast<int>(err));
    Answer(result, err, "Failed to list bucket links");
    return;
  }
  Answer(result, LormErr_OK, "List bucket links successfully");
  // Set after the error return, so a failed listing puts no total into the response.
  response_->set_total(total);
  for (const auto& [link_id, link] : links) LinkApiForm::ToInfo(link, response_->add_bucket_link_info());
}

}  // namespace s3link
