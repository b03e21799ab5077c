/*
 * Renames one entry in two phases: path lookups that gather both parents and the source's type,
 * then a single request to the node that owns the source's parent. A failed lookup ends the call
 * before that request is sent, so the namespace is still untouched. Refuse prints the reason and
 * gives back false, which lets each check be one return statement.
 */
#include "namespace/RenameOps.h"

#include <iostream>
#include <string>

#include "namespace/OpsHelper.h"
#include "net/messages/nschange/RenameMsg.h"
#include "net/messages/nschange/RenameRespMsg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

namespace opsrename {

namespace {

bool Refuse(const std::string& line) {
  std::cerr << line << std::endl;
  return false;
}

}  // namespace

bool RenameOps::Rename(DirSettings* settings) {
  EntryInfo from_parent;
  EntryInfo source;
  EntryInfo to_parent;
  NodeRef owner;
  // Receives the owners that the request does not need; it goes to `owner`, from the lookup of the
  // source's parent.
  NodeRef unused;
  // The flag after the mount flag asks for the parent when true and for the entry itself when
  // false. The owner is tested too, since it is dereferenced to send the request.
  if (OpsHelper::GetEntryAndOwnerFromPath(settings->from, settings->use_mount_path, true, *env_.meta_nodes,
                                          *env_.meta_mirror, from_parent, owner, env_.client_mount) != LormErr_OK ||
      !owner)
    return Refuse("Get from Parent Info failed");
  if (OpsHelper::GetEntryAndOwnerFromPath(settings->from, settings->use_mount_path, false, *env_.meta_nodes,
                                          *env_.meta_mirror, source, unused, env_.client_mount) != LormErr_OK)
    return Refuse("Get from Entry Info failed");
  if (OpsHelper::GetEntryAndOwnerFromPath(settings->to, settings->use_mount_path, true, *env_.meta_nodes,
                                          *env_.meta_mirror, to_parent, unused, env_.client_mount) != LormErr_OK)
    return Refuse("Get to Parent Info failed");
  const std::string to_full =
      OpsHelper::GetLormFullPath(settings->to.pathStr(), settings->use_mount_path, true, env_.client_mount);
  if (to_full.empty()) return Refuse("Failed to get lorm full from path: " + settings->to.pathStr());
  const std::string from_full =
      OpsHelper::GetLormFullPath(settings->from.pathStr(), settings->use_mount_path, true, env_.client_mount);
  if (from_full.empty()) return Refuse("Failed to get lorm full to path: " + settings->from.pathStr());

  RenameMsg request;
  request.feature_flags = kFlags;
  // The one use of the source lookup, apart from proving that the path resolves.
  request.entry_type = source.entry_type;
  request.from_info.ref = &from_parent;
  request.to_info.ref = &to_parent;
  request.old_name = settings->from.back();
  request.new_name = settings->to.back();
  request.file_event.type = FileEvent::kRename;
  request.file_event.path = to_full;
  request.file_event.has_target = true;
  request.file_event.target_path = from_full;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, RenameRespMsg::kType, kDefaultRpcTimeout);
  // The cast gives null for an absent reply or one of another type, so both count as a
  // communication failure.
  const auto* answer = dynamic_cast<const RenameRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) return Refuse("Communication with server failed: " + owner->ToStr());
  if (answer->int_value != LormErr_OK)
    return Refuse(std::string("Node encountered an error: ") +
                  LormErrToStr(static_cast<LormErr>(answer->int_value)));
  return true;
}

}  // namespace opsrename
