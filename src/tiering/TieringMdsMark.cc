/*
 * Resolves a directory to its entry and owning metadata node, sends that node one request with the
 * tiering id, and waits for the reply. A failure at any of these steps goes through one helper
 * that logs, fills the answer and yields false. Success leaves `result` untouched, so the caller
 * words its own.
 */
#include "tiering/TieringMdsMark.h"

#include "common/toolkit/Log.h"
#include "common/toolkit/LormErr.h"
#include "common/toolkit/Path.h"
#include "namespace/ManageHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/s3/DirTieringMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

namespace tiering_mds_mark {
namespace {

// Logged as the caller's line.
bool Fail(PaskAgent::ResMes* result, LormErr code, const char* text, const char* log,
          LogSite site = LogSite::Caller()) {
  LOG_AT(site, S3, WARN, "{}", log);
  result->set_error_code(static_cast<uint32_t>(code));
  result->set_result(text);
  return false;
}

}  // namespace
}  // namespace tiering_mds_mark

bool TieringMdsMark::SetTieringToMds(const WorkEnv& env, const S3TieringCfg& cfg, bool clear,
                                     PaskAgent::ResMes* result) {
  Path path(cfg.path);
  EntryInfo info;
  NodeRef owner;
  // The order matters: both stores are tested before the lookup dereferences them, and an empty
  // owner is refused even after an OK lookup because `*owner` follows.
  if (!env.meta_nodes || !env.meta_mirror ||
      ManageHelper::GetEntryAndOwnerFromPath(path, false, false, *env.meta_nodes, *env.meta_mirror, info, owner) !=
          LormErr_OK ||
      !owner)
    return tiering_mds_mark::Fail(result, LormErr_InternalError, "Failed to get entry and owner from path",
                                  "Failed to get entry and owner from path");
  SetDirTieringMsg msg;
  // The message borrows the local `info`, which must outlive the exchange.
  msg.entry_info.ref = &info;
  msg.tiering_id = cfg.tid;
  msg.link = 0;
  msg.mode = SetDirTieringMsg::kModeDefault;
  // `clear` changes the flag alone; the id sent is still `cfg.tid`, so a caller wanting id 0 must
  // put it there.
  msg.feature_flags = clear ? SetDirTieringMsg::kClear : 0;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &msg, SetDirTieringRespMsg::kType, RpcTimeoutCfg{0, true, false});
  // The cast gives null for a missing reply and for one of another type.
  const auto* resp = dynamic_cast<const SimpleIntMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp)
    return tiering_mds_mark::Fail(result, LormErr_RpcSendFailed, "Failed to connect to mds master.",
                                  "Failed to connect to mds master");
  if (resp->int_value != 0)
    return tiering_mds_mark::Fail(result, LormErr_RpcSendFailed, "Failed to set tiering to mds.",
                                  "Failed to set tiering to mds.");
  return true;
}
