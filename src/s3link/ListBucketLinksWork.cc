/*
 * Answers a list request by fetching the master's links into a map and turning what remains of it
 * into response records. Errors return before the first record is added, so a failed request
 * carries a result and no links.
 */
#include "s3link/ListBucketLinksWork.h"

#include <map>

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "s3link/LinkApiForm.h"

namespace s3link {

void ListBucketLinksWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request list bucket links");
}

void ListBucketLinksWork::PrintBucketLinks(BucketLinkOps& ops, PaskAgent::ResMes* result) {
  std::map<unsigned int, BucketLink> links;
  LormErr err = ops.ListLinks(links, 0);
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to list bucketlinks. err={}", static_cast<int>(err));
    Answer(result, err, "Failed to list bucket links");
    return;
  }
  // Id 0 selects no single link and leaves the full list in place.
  if (id_ != 0) {
    auto found = links.find(id_);
    if (found == links.end()) {
      LOG(S3, WARN, "Failed to list bucketlinks for link={} not exist", id_);
      Answer(result, LormErr_DontExist, fmt::format("Failed to list bucketlinks for link={} not exist", id_));
      return;
    }
    // Narrowing the map to one entry lets the loop below serve both kinds of request.
    std::map<unsigned int, BucketLink> one;
    one.emplace(found->first, found->second);
    links.swap(one);
  }
  Answer(result, LormErr_OK, "List bucket links successfully.");
  for (const auto& [link_id, link] : links) LinkApiForm::ToInfo(link, response_->add_bucket_link_info());
}

}  // namespace s3link
