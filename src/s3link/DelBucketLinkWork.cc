/*
 * Answers a delete request by refusing link id 0 up front, then passing the id and the force flag
 * to BucketLinkOps and turning its error code into the reply.
 */
#include "s3link/DelBucketLinkWork.h"

#include <fmt/format.h>

#include "common/toolkit/Log.h"

namespace s3link {

void DelBucketLinkWork::LogIncoming() const {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request delete bucket link={}", link_id_);
}

bool DelBucketLinkWork::RefusedWithMaster() {
  if (link_id_ != 0) return false;
  FailS3(LormErr_InvalidArgument, "Failed to delete bucket link for invalid link id.",
         "Failed to delete bucketlink, id must be specified", LogSite::Named("Process"));
  return true;
}

void DelBucketLinkWork::DelBucketLink(BucketLinkOps& ops) {
  // The record is not listed first: apart from the id it keeps its defaults, so DeleteLink must
  // not count on other fields being filled from the master.
  BucketLink record;
  record.link_id = link_id_;
  const LormErr err = ops.DeleteLink(record, force_delete_);
  if (err != LormErr_OK) {
    FailS3(err, "Failed to delete bucket link.",
           fmt::format("Failed to delete link={}, err={}", link_id_, LormErrToStr(err)), LogSite::Named("Process"));
    return;
  }
  LOG_AT(LogSite::Named("Process"), S3, INFO, "Delete bucket link id={}", link_id_);
  SetResult(LormErr_OK, fmt::format("Delete bucket link successfully, id={}", link_id_));
}

}  // namespace s3link
