/*
 * Resolves paths for the namespace operations and fetches details about the entries they name. A
 * host path is confined to a client mount and then either translated to its path inside the file
 * system or read by ioctl, while an internal path is walked from the root through MetaTools. The
 * remaining helpers each make one request, to the management master or to an entry's owner, and
 * copy parts of the answer into the caller's object.
 */
#include "namespace/OpsHelper.h"

#include "clustermap/MirrorMapper.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Path.h"
#include "common/toolkit/StorageTk.h"
#include "namespace/ClientMount.h"
#include "namespace/IoctlTk.h"
#include "namespace/MetaTools.h"
#include "namespace/WorkEnv.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

// The path inside the file system of `confined`, a resolved host path.
std::string Translate(const ConfinedPath& confined) {
  // Cuts the mount point off and puts the mount's source in front. With source /data mounted on
  // /mnt/x, /mnt/x/a/b leaves /a/b and gives /data/a/b. The resolved path has to lie at or below
  // the mount point, because the cut goes by length alone.
  const std::string host = Path(confined.resolved).pathStr();
  const std::string rest = host.substr(Path(confined.mount.dest).pathStr().size());
  // A mount of the whole file system has the source "/", normalised to "".
  return Path(confined.mount.src).pathStr() + rest;
}

}  // namespace

std::string OpsHelper::GetLormFullPath(const std::string& path, bool mounted, bool parent,
                                       const ClientMountEnv& env) {
  if (!mounted) return Path(path).pathStr();
  if (!parent) {
    // The whole path is resolved, so it has to exist, and a symbolic link at its end is followed.
    Result<ConfinedPath> confined = ConfineToClientMount(path, env.mounts_file);
    return confined ? Translate(*confined) : std::string();
  }
  const Path normalised(path);
  const std::string name = normalised.back();
  // The last component is appended unresolved, so "." or ".." would end up in the result as if it
  // were a name.
  if (name.empty() || name == "." || name == "..") return {};
  Result<ConfinedPath> dir = ConfineToClientMount(StorageTk::GetPathDirname(normalised.pathStr()), env.mounts_file);
  if (!dir) return {};
  // For a directory that is the file system's root, Translate returns the empty text and the
  // result is "/" plus the name.
  return Translate(*dir) + "/" + name;
}

LormErr OpsHelper::GetEntryAndOwnerFromPath(Path& path, bool mounted, bool parent, NodeStoreServers& meta_nodes,
                                            MirrorMapper& mapper, EntryInfo& info, NodeRef& owner,
                                            const ClientMountEnv& env) {
  if (mounted) {
    // With parent, /mnt/x/a/b is looked up as /mnt/x/a, so the last component need not exist.
    const std::string target = parent ? StorageTk::GetPathDirname(path.pathStr()) : path.pathStr();
    return GetEntryAndOwnerFromMount(target, meta_nodes, mapper, info, owner, env);
  }
  LormErr err = MetaTools::RefOwnerMDS(&mapper, &meta_nodes, &path, parent, owner, &info);
  if (err != LormErr_OK) LOG(GENERAL, WARN, "Failed to find mds for the path={}, err={}", path.pathStr(), LormErrToStr(err));
  return err;
}

LormErr OpsHelper::GetEntryAndOwnerFromMount(const std::string& target, NodeStoreServers& meta_nodes,
                                             MirrorMapper& mapper, EntryInfo& info, NodeRef& owner,
                                             const ClientMountEnv& env) {
  IoctlTk handle(target, env);
  // A path that confinement refused, or that is missing, is the caller's
  // fault, not the agent's.
  if (!handle.IsOpen()) {
    LOG(GENERAL, WARN, "Failed to retrieve entry info for the path. path={}", target);
    return LormErr_InvalidArgument;
  }
  if (!handle.GetEntryInfo(info)) {
    LOG(GENERAL, WARN, "Failed to retrieve entry info for the path. path={}", target);
    return LormErr_InternalError;
  }
  const auto owner_id = static_cast<uint16_t>(info.owner_id);
  // A mirrored entry's owner id is a group, so the request target is that group's master; info
  // itself keeps the group id.
  owner = meta_nodes.RefNode(MetaTools::OwnerNodeId(mapper, owner_id, info.IsMirrored()));
  return owner ? LormErr_OK : LormErr_UknownNode;
}

// Adds to the set without clearing it, so a caller can collect over several paths; on failure the
// set is left as it was.
bool OpsHelper::GetSubPathProjQuotaInfo(const WorkEnv& env, const std::string& path, std::set<std::string>& paths) {
  NodeRef master = env.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to ref mgr master");
    return false;
  }
  ListProjectQuotaInfoMsg request;
  request.feature_flags = ListProjectQuotaInfoRespMsg::kWithOpState;
  request.query_type = ListProjectQuotaInfoMsg::kQueryByPath;
  request.mnt_path = path;
  MsgLib::RpcCtx ctx =
      MsgLib::SendReq(*master, &request, ListProjectQuotaInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  const auto* answer = dynamic_cast<const ListProjectQuotaInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    LOG(GENERAL, WARN, "Failed to comm with mgr");
    return false;
  }
  for (const ProjectQuotaData& quota : answer->quota_list)
    if (quota.path != path) paths.insert(quota.path);
  return true;
}

// Has no return value: after a failure the caller just finds file_info unchanged. The request
// points at info, which has to stay valid until the exchange is over.
void OpsHelper::GetPathInfo(Node& node, EntryInfo* info, DFS::FileInfo& file_info) {
  GetEntryInfoMsg request;
  request.feature_flags = GetEntryInfoMsg::kEntryDisplay;
  request.entry_info.ref = info;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(node, &request, GetEntryInfoRespMsg::kType, RpcTimeoutCfg{0, true, false});
  auto* resp = dynamic_cast<GetEntryInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !resp) {
    LOG(GENERAL, WARN, "Failed to communicate with server={}", node.ToStr());
    return;
  }
  if (resp->result != 0) {
    LOG(GENERAL, WARN, "Server error={}, error={}", node.ToStr(), LormErrToStr(static_cast<LormErr>(resp->result)));
    return;
  }
  file_info.tiering = resp->tiering_id;
  file_info.link = resp->bucket_link_id;
}
