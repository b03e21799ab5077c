/*
 * Maps an operation, and for UpdateLink and Admin its sub-operation too, to a fixed name. Name
 * hands an unknown code back as null, which ToStr reports and replaces with text.
 */
#include "net/messages/records/BucketLinkOp.h"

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
      // The sub-operation is read only inside its own operation, since the numbers overlap: 1 is
      // Heartbeat here and AdminListFiles under kAdmin.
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
      // Sub-operations 0, 6 and those above 8 end here.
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

std::string BucketLinkOp::ToStr() const {
  const char* name = Name();
  Assert(name != nullptr, "Wrong bucket link op");
  // A std::string must not be built from null, so the fallback is needed whenever Assert returns.
  return name ? name : "Err";
}

}  // namespace s3link
