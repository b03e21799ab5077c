#include "s3link/LinkJobStart.h"

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "namespace/ManageHelper.h"
#include "net/messages/records/EntryInfo.h"
#include "nodes/Node.h"

namespace s3link {

namespace {

void AnswerLinkJob(PaskAgent::ResMes* result, LormErr code, const std::string& text) {
  result->set_error_code(static_cast<uint32_t>(code));
  result->set_result(text);
}

// The states a new import or export may start from.
bool LinkJobAdmits(uint8_t state) {
  switch (state) {
    case BucketLinkState::kNew:
    case BucketLinkState::kImported:
    case BucketLinkState::kImported2:
    case BucketLinkState::kExported:
    case BucketLinkState::kImportFailed:
    case BucketLinkState::kExportFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace

void LinkJobStart::Start(const WorkEnv& env, BucketLinkOps& ops, BucketLink& link, uint8_t target, bool later,
                         const Texts& texts, PaskAgent::ResMes* result) {
  Path root(link.root_dir);
  EntryInfo entry;
  NodeRef owner;
  if (!env.meta_nodes || !env.meta_mirror ||
      ManageHelper::GetEntryAndOwnerFromPath(root, false, false, *env.meta_nodes, *env.meta_mirror, entry, owner) !=
          LormErr_OK ||
      !owner) {
    LOG(S3, WARN, "Failed to get link root dir owner mds");
    AnswerLinkJob(result, LormErr_InternalError, texts.owner_failed);
    return;
  }
  // A directory that carries another link (or none: the lookup failed or
  // the marks are gone) is not this link's to fill or empty.
  if (ManageHelper::GetBucketlinkId(*owner, &entry) != link.link_id) {
    LOG(S3, WARN, "{}", texts.different_link);
    AnswerLinkJob(result, LormErr_InvalidArgument, texts.different_link);
    return;
  }
  if (link.state == target) {
    LOG(S3, WARN, "{}", fmt::format(fmt::runtime(texts.running_log), link.link_id));
    AnswerLinkJob(result, LormErr_InvalidArgument, texts.running);
    return;
  }
  if (!LinkJobAdmits(link.state)) {
    LOG(S3, WARN, "{}", fmt::format(fmt::runtime(texts.not_allowed_log), link.link_id, link.state.ToStr()));
    AnswerLinkJob(result, LormErr_InvalidArgument, fmt::format(fmt::runtime(texts.not_allowed), link.state.ToStr()));
    return;
  }
  LormErr err = ops.UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kConfig}, false);
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to update config of link={}", link.link_id);
    AnswerLinkJob(result, err, texts.config_failed);
    return;
  }
  if (later) {
    AnswerLinkJob(result, LormErr_OK, texts.later);
    return;
  }
  // Every admitted state may move to either running state; force only
  // matters for re-entering the running state, refused above.
  (void)link.state.ChangeTo(target, false, true);
  link.flag = true;
  err = ops.UpdateLink(link, {BucketLinkOp::kUpdateLink, BucketLinkOp::kState}, false);
  if (err != LormErr_OK) {
    LOG(S3, WARN, "Failed to update state of link={}", link.link_id);
    AnswerLinkJob(result, err, texts.state_failed);
    return;
  }
  AnswerLinkJob(result, LormErr_OK, texts.success);
}

}  // namespace s3link
