#include "app/AppAccessPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fstream>

#include "common/toolkit/Log.h"
#include "namespace/ClientMount.h"
#include "net/messages/access/AccessMsgs.h"
#include "net/messages/access/ClientAccessMsgs.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"

namespace {

// Runs of '/' collapsed and a trailing '/' dropped; the root becomes "".
std::string Normalized(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Whether `host_path` resolves (links followed) to `mount_point` or below it:
// a link inside the client mount must not lead the check out of it.
bool ResolvesInside(const std::string& host_path, const std::string& mount_point) {
  char resolved[PATH_MAX];
  char root[PATH_MAX];
  if (!realpath(host_path.c_str(), resolved) || !realpath(mount_point.c_str(), root)) return false;
  return IsAtOrBelow(resolved, std::string(root) == "/" ? std::string() : std::string(root));
}

// Waits at least the default 120 s for an answer.
constexpr RpcTimeoutCfg kRuleTimeout{0, true, false};

// The result of a result-only answer.
std::optional<int32_t> ResultOf(NetMessage& resp) { return static_cast<SimpleIntMsg&>(resp).int_value; }

// The rule map of a listing answer.
std::optional<ClientAccessMap> RuleMapOf(NetMessage& resp) {
  return std::move(static_cast<ListClientAccessMapRespMsg&>(resp).access_map);
}

}  // namespace

bool ClientMountIsDirectory(const std::string& path, const std::string& mounts_file) {
  std::ifstream mounts(mounts_file);
  if (!mounts) return false;
  const std::string inside = Normalized(path);
  std::string line;
  std::string src;
  std::string dest;
  while (std::getline(mounts, line)) {
    if (!ClientMountOf(line, src, dest)) continue;
    src = Normalized(src);
    if (!IsAtOrBelow(inside, src)) continue;
    std::string host = Normalized(dest) + inside.substr(src.size());
    if (host.empty()) host = "/";
    struct stat st {};
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ResolvesInside(host, dest.empty() ? "/" : dest);
  }
  return false;
}

AccessPeerPlatform AccessPeerPlatform::Real() {
  AccessPeerPlatform platform;
  platform.effective_uid = [] { return geteuid(); };
  platform.effective_gid = [] { return getegid(); };
  platform.is_directory = [](const std::string& path) { return ClientMountIsDirectory(path); };
  return platform;
}

bool AppAccessPeer::HasRootPrivileges() {
  if (deps_.platform.effective_uid() == 0 || deps_.platform.effective_gid() == 0) return true;
  LOG(GENERAL, WARN, "This command requires root privileges");
  return false;
}

void AppAccessPeer::RefreshClusterMap() {
  if (deps_.refresh_cluster_map) deps_.refresh_cluster_map();
}

bool AppAccessPeer::HasMasterMgr() { return deps_.ref_master(deps_.master_wait) != nullptr; }

bool AppAccessPeer::IsDirectory(const std::string& path) { return deps_.platform.is_directory(path); }

std::optional<int32_t> AppAccessPeer::AddClientAccess(const std::string& path, const std::string& ip,
                                                      const std::string& id, const std::string& mode_text) {
  AddClientAccessMsg request;
  request.path = path;
  request.ip = ip;
  request.id = id;
  request.mode = mode_text;
  return Exchange(request, AddClientAccessRespMsg::kType, &ResultOf);
}

std::optional<int32_t> AppAccessPeer::DeleteClientAccess(const std::string& path, const std::string& ip,
                                                         const std::string& id) {
  DeleteClientAccessMsg request;
  request.path = path;
  request.ip = ip;
  request.id = id;
  return Exchange(request, DeleteClientAccessRespMsg::kType, &ResultOf);
}

std::optional<ClientAccessMap> AppAccessPeer::ListClientAccess(const std::string& path) {
  ListClientAccessMapMsg request;
  request.path = path;
  return Exchange(request, ListClientAccessMapRespMsg::kType, &RuleMapOf);
}

template <typename Answer>
std::optional<Answer> AppAccessPeer::Exchange(NetMessage& request, uint16_t resp_type,
                                              std::optional<Answer> (*read)(NetMessage& resp)) {
  NodeRef master = deps_.ref_master(deps_.master_wait);
  if (!master) return std::nullopt;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, resp_type, kRuleTimeout);
  if (ctx.err != LormErr_OK || !ctx.resp_msg) return std::nullopt;
  return read(*ctx.resp_msg);
}
