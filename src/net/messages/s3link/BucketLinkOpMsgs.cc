#include "net/messages/s3link/BucketLinkOpMsgs.h"

#include <fmt/format.h>

#include "common/toolkit/Assert.h"

namespace s3link {

const char* BucketLinkOp::Name() const {
  switch (op) {
    case kNop:
      return "Nop";
    case kCreateLink:
      return "CreateLink";
    case kDeleteLink:
      return "DeleteLink";
    case kStatLink:
      return "StatLink";
    case kListLinks:
      return "ListLinks";
    case kImportLink:
      return "ImportLink";
    case kExportLink:
      return "ExportLink";
    case kUpdateLink:
      switch (sub_op) {
        case kHeartbeat:
          return "UpdateLink.Heartbeat";
        case kState:
          return "UpdateLink.State";
        case kImportProgress:
          return "UpdateLink.ImportProgress";
        case kExportProgress:
          return "UpdateLink.ExportProgress";
        case kConfig:
          return "UpdateLink.Config";
        case kSubscribeProgress:
          return "UpdateLink.SubscribeProgress";
        case kUpdateHistory:
          return "UpdateLink.History";
      }
      return nullptr;
    case kAdmin:
      switch (sub_op) {
        case kAdminListFiles:
          return "AdminListFiles";
        case kAdminExportFile:
          return "AdminExportFile";
      }
      return nullptr;
    case kSubscribeLink:
      return "SubscribeLink";
    case kUnSubscribeLink:
      return "UnSubscribeLink";
    case kHistory:
      return "History";
    case kCleanLink:
      return "CleanLink";
    case kListPartLinks:
      return "ListPartLinks";
  }
  return nullptr;
}

std::string BucketLinkStr(const BucketLink& link) {
  const BucketLink::ImportConfig& icfg = link.import_cfg;
  const BucketLink::ExportConfig& ecfg = link.export_cfg;
  return fmt::format(
      "(ver={} id={} dir={} state={} agent={} icfg=(bid={} scope={} prefix={} pattern={} load={}) "
      "ecfg=(bid={} scope={} prefix={} pattern={} rule={} suffix={}) iprog=({}/{}/{} marker={}) eprog=({}/{}) "
      "clean={} subject_to_s3={})",
      link.version, link.link_id, link.root_dir, link.state, link.working_agent, icfg.bucket_id, icfg.scope,
      icfg.prefix, icfg.pattern, icfg.load_type, ecfg.bucket_id, ecfg.scope, ecfg.prefix, ecfg.pattern, ecfg.name_rule,
      ecfg.suffix, link.import_progress_1, link.import_progress_2, link.import_progress_3, link.import_marker,
      link.export_progress_1, link.export_progress_2, link.cleanup_timer, link.subject_to_s3);
}

std::string BucketLinkOpMsg::ToStr() const {
  const char* name = op.Name();
  Assert(name != nullptr, "Wrong bucket link op");
  return fmt::format("(op={} link={})", name ? name : "Err", BucketLinkStr(link));
}

std::string BucketLinkOpRespMsg::ToStr() const {
  return fmt::format("(link={} err={} msg='{}' links={})", link_id, result, message_text, links.size());
}

}  // namespace s3link
