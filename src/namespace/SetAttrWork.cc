/*
 * Changes attributes of one entry in three steps: resolve the path, turn the arguments into a bit
 * mask of what was given, and send the mask with the values to the owner node. Values that were
 * not given still travel in the message, but without their bit. Run sets the result to OK before
 * Execute, which writes to it on failure alone, and adds the success text if the code is still OK.
 */
#include "namespace/SetAttrWork.h"

#include <fmt/format.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StringTk.h"
#include "namespace/ManageHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/SetAttrMsg.h"
#include "net/messages/records/EntryInfo.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

namespace {

// Permission bits only: set-user-id, set-group-id and sticky are refused.
constexpr uint32_t kMaxMode = 0777;

// One field at -1 drops the whole pair, so (5, -1) is not given, while (0, 0) is a real time, the
// epoch.
bool TimeGiven(int64_t secs, int64_t nano) {
  return secs != -1 && nano != -1;
}

}  // namespace

uint32_t SetAttrWork::ModeOf(const std::string& access_mode) {
  // The proto3 default of the field: the caller did not ask for a mode.
  if (access_mode.empty()) return SetAttrArgs::kUnset;
  return StringTk::StrOctalToUInt(access_mode);
}

// Builds the mask and judges it in one pass: mode 0644 with uid 1000 gives 0x01 | 0x02 = 0x03. Ids
// have no range check; a value other than kUnset is taken as it is.
std::optional<uint32_t> SetAttrWork::ValidBits(const SetAttrArgs& args, uint32_t mode) {
  uint32_t valid = 0;
  if (mode != SetAttrArgs::kUnset) valid |= kValidMode;
  if (args.uid != SetAttrArgs::kUnset) valid |= kValidUid;
  if (args.gid != SetAttrArgs::kUnset) valid |= kValidGid;
  bool invalid = false;
  if (TimeGiven(args.mtime_secs, args.mtime_nano)) {
    valid |= kValidMtime;
    // A -1 cannot get here, so this catches values from -2 down.
    invalid |= args.mtime_secs < 0 || args.mtime_nano < 0;
  }
  if (TimeGiven(args.atime_secs, args.atime_nano)) {
    valid |= kValidAtime;
    invalid |= args.atime_secs < 0 || args.atime_nano < 0;
  }
  invalid |= valid == 0;
  // The bit is tested first because an unset mode is 4294967295, which would otherwise count as
  // too large. A given "1777" is 1023 in decimal, above the limit of 511, and is refused.
  invalid |= (valid & kValidMode) && mode > kMaxMode;
  if (invalid) return std::nullopt;
  return valid;
}

void SetAttrWork::Run() {
  LOG(GENERAL, INFO, "Incoming rpc request SetAttr, path = {}", args_.path);
  PaskAgent::ResMes* result = Result();
  Path path(args_.path);
  EntryInfo entry;
  NodeRef owner;
  const LormErr found = ManageHelper::GetEntryAndOwnerFromPath(path, args_.use_absolute_path, false, *env_.meta_nodes,
                                                               *env_.meta_mirror, entry, owner, env_.client_mount);
  const uint32_t mode = ModeOf(args_.access_mode);
  if (found != LormErr_OK || !owner) {
    LOG(GENERAL, WARN, "Failed to get entry and owner from path. path={}, err={}", args_.path,
        LormErrToStr(LormErr_RpcSendFailed));
    SetResult(result, LormErr_RpcSendFailed, "Failed to get entry and owner from path.");
    return;
  }
  std::optional<uint32_t> valid = ValidBits(args_, mode);
  if (!valid) {
    LOG(GENERAL, WARN, "Invalid param!");
    SetResult(result, LormErr_InvalidArgument, "Invalid param!");
    return;
  }
  result->set_error_code(LormErr_OK);
  Execute(entry, *owner, *valid, mode);
  if (result->error_code() == LormErr_OK) result->set_result("Set attr successfully");
}

void SetAttrWork::Execute(EntryInfo& entry, Node& owner, uint32_t valid, uint32_t mode) {
  // Logged and no more: the request is still sent, and the server's answer decides.
  if (entry.entry_type == EntryInfo::kTypeInvalid) {
    LOG(GENERAL, INFO, "Setting attribute on a file already invalid {}: {}", args_.path, entry.entry_id);
  }
  SetAttrMsg request;
  request.valid_attrs = static_cast<int32_t>(valid);
  // An unchanged mode keeps every bit set, which the server reads as "not
  // given" together with the missing valid bit.
  request.mode = static_cast<int32_t>(static_cast<uint32_t>(SetAttrMsg::TypeBits(entry.entry_type)) | mode);
  request.uid = args_.uid;
  request.gid = args_.gid;
  request.mtime = {args_.mtime_secs, args_.mtime_nano};
  request.atime = {args_.atime_secs, args_.atime_nano};
  request.entry_info.ref = &entry;
  request.feature_flags = SetAttrMsg::kAgentRequest;
  // Set when at least one time stamp has its bit; a change of mode or ids alone goes without it.
  if (valid & (kValidMtime | kValidAtime)) request.feature_flags |= SetAttrMsg::kWithNanos;

  MsgLib::RpcCtx ctx = MsgLib::SendReq(owner, &request, SetAttrRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const SetAttrRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    const std::string text = fmt::format("Communication with node {} failed", owner.num_id);
    LOG(GENERAL, WARN, "{} err={}", text, LormErrToStr(LormErr_RpcSendFailed));
    SetResult(Result(), LormErr_RpcSendFailed, text);
    return;
  }
  // The server's code is passed on to the caller unchanged, whereas a transport failure is
  // reported as RpcSendFailed.
  const auto code = static_cast<LormErr>(answer->int_value);
  if (code != LormErr_OK) {
    const std::string text = fmt::format("Node encountered an error on file {}", entry.file_name);
    LOG(GENERAL, WARN, "{} err={}", text, LormErrToStr(code));
    SetResult(Result(), code, text);
  }
}
