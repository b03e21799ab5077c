/*
 * Turns a tiering id into a path by listing the configuration, then uses that path for the
 * emptiness check and for clearing the mark. The path has to be read first, because the master's
 * record of it is gone after the deletion. cfg_ changes its role on the way: it carries the id as
 * the filter of the listing, then the path, and at last id 0 for the mark. A step that fails ends
 * the request, and the steps after it are not run.
 */
#include "tiering/DeleteTieringWork.h"

#include <fmt/format.h>

#include <list>

#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "namespace/MetaTools.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "tiering/TieringListing.h"
#include "tiering/TieringMdsMark.h"

void DeleteTieringWork::Run() {
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request delete tiering, id={}", tiering_id_);
  if (tiering_id_ == 0) {
    Refuse(LormErr_InvalidArgument, "Tiering id must be specifed.", "Failed to delete tiering, invalid tiering id",
           LogSite::Named("Process"));
    return;
  }
  cfg_.tid = tiering_id_;
  std::list<S3TieringCfg> listed;
  // The listing gets result_ to answer its own failure, so only a log line is added here.
  if (!TieringListing(env_).RequestTiering(cfg_, listed, result_)) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to request tiering");
    return;
  }
  // Exactly one configuration must match. An empty list and a list of several are refused alike,
  // since neither names one directory to check.
  if (listed.size() != 1) {
    Refuse(LormErr_InvalidArgument, "Tiering id does not exist.",
           fmt::format("Failed to delete tiering id={} not exist", tiering_id_), LogSite::Named("Process"));
    return;
  }
  const std::string path = listed.front().path;
  // Must stay ahead of DeleteAtMgr: a refusal here leaves both the configuration and the mark as
  // they were.
  if (!CheckPathIsEmpty(path)) {
    LOG_AT(LogSite::Named("Process"), S3, WARN, "Failed to delete tiering, path is not empty");
    return;
  }
  cfg_.path = path;
  if (!DeleteAtMgr()) return;
  // The mark is cleared with id 0; whatever failed there, the configuration
  // is already gone at the master.
  cfg_.tid = 0;
  if (!TieringMdsMark::SetTieringToMds(env_, cfg_, true, result_)) {
    Refuse(LormErr_InternalError, "Faield to set tiering to mds.", "Failed to set delete tiering to mds",
           LogSite::Named("Process"));
    return;
  }
  // Logs tiering_id_ because cfg_.tid is 0 by now.
  LOG_AT(LogSite::Named("Process"), S3, INFO, "Delete tiering successfully id={}", tiering_id_);
  SetResult(LormErr_OK, "Delete tiering successfully.");
}

// Text and log are separate, so the caller's answer can differ from the agent's log. Run and
// DeleteAtMgr pass a fixed site name, while CheckPathIsEmpty relies on the default and is logged
// under its own place.
bool DeleteTieringWork::Refuse(LormErr code, const std::string& text, const std::string& log, LogSite site) {
  LOG_AT(site, S3, WARN, "{}", log);
  SetResult(code, text);
  return false;
}

// Sends only the id, without the path. A failed exchange is answered as RpcSendFailed and a
// refusal by the master as InternalError, so the caller can tell the two apart.
bool DeleteTieringWork::DeleteAtMgr() {
  NodeRef master = env_.RefMasterMgr();
  if (!master)
    return Refuse(LormErr_InternalError, "Failed to ref master mgr.", "Failed to delete tiering, ref master mgr failed",
                  LogSite::Named("Process"));
  S3TieringInfoMsg msg;
  msg.op = S3TieringInfoMsg::kOpDelete;
  msg.tiering_id = tiering_id_;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &msg, S3TieringInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  const auto* resp = dynamic_cast<const S3TieringInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp)
    return Refuse(LormErr_RpcSendFailed, "Failed to connect with mgr node.",
                  "Failed to delete tiering, connect with mgr node error", LogSite::Named("Process"));
  if (resp->result != LormErr_OK)
    return Refuse(LormErr_InternalError, "Failed to delete tiering, plz check log.", "Failed to delete tiering.",
                  LogSite::Named("Process"));
  return true;
}

// Finds the directory's owner and asks it for the first entry. There is a single attempt: an owner
// that cannot be resolved or reached refuses the deletion, because emptiness was not shown.
bool DeleteTieringWork::CheckPathIsEmpty(const std::string& path) {
  Path target(path);
  EntryInfo info;
  NodeRef owner;
  const LormErr err = (env_.meta_nodes && env_.meta_mirror)
                          ? MetaTools::RefOwnerMDS(env_.meta_mirror, env_.meta_nodes, &target, false, owner, &info)
                          : LormErr_UknownNode;
  // A directory that is gone holds nothing.
  if (err == LormErr_DontExist) return true;
  // A lookup that reports OK but yields no owner is answered as UknownNode, so this refusal never
  // carries the code OK.
  if (err != LormErr_OK || !owner)
    return Refuse(err != LormErr_OK ? err : LormErr_UknownNode, "Faield to check if delete path is empty.",
                  "Faield to check if delete path is empty");
  if (info.entry_type != EntryInfo::kTypeDirectory)
    return Refuse(LormErr_InternalError, "Faield to delete tiering, path is not a directory.",
                  "Faield to delete tiering, path is not a directory");
  ListDirFromOffsetMsg request;
  request.feature_flags = 0;
  // The request points at info, which has to outlive the exchange.
  request.entry_info.ref = &info;
  request.server_offset = 0;
  // One entry is enough to prove that the directory is not empty, so a directory with a million
  // entries costs no more than one with a single entry.
  request.max_count = 1;
  request.base_option = 1;
  MsgLib::RpcCtx ctx =
      MsgLib::SendReq(*owner, &request, ListDirFromOffsetRespMsg::kType, RpcTimeoutCfg{0, true, false});
  const auto* page = dynamic_cast<const ListDirFromOffsetRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !page)
    return Refuse(LormErr_RpcSendFailed, "Comm with owner node error.",
                  "Faield to delete tiering, comm with owner node error");
  if (page->result != LormErr_OK)
    return Refuse(static_cast<LormErr>(page->result), "Failed to delete tiering.",
                  fmt::format("Faield to delete tiering, error={}", LormErrToStr(static_cast<LormErr>(page->result))));
  // Both the count and the names must be empty; if either shows an entry, the directory keeps its
  // tiering.
  if (page->EntryCount() == 0 && page->names.empty()) return true;
  // A directory that still holds entries is the caller's to empty first.
  return Refuse(LormErr_InvalidArgument, "Faield to delete tiering, path is not empty.",
                "Faield to delete tiering, path is not empty");
}
