#include "app/AppAccessPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fstream>
#include <string_view>

#include "common/toolkit/Log.h"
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

// True when `path` is `prefix` or lies below it (component-wise).
bool Below(const std::string& path, const std::string& prefix) {
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || prefix.empty() || path[prefix.size()] == '/';
}

// The value after `key` at `pos`: up to the next comma or white space.
std::string OptionValue(const std::string& line, size_t pos) {
  size_t end = line.find_first_of(", \t\n\r\f\v", pos);
  return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// The mounted directory and the mount point of a client mount line: the
// first non-empty mnt_src_path= value and the last non-empty mnt_dest_path=
// value after it. False for other lines.
bool ClientMountOf(const std::string& line, std::string& src, std::string& dest) {
  constexpr std::string_view kSrc = "mnt_src_path=";
  constexpr std::string_view kDest = "mnt_dest_path=";
  size_t at = 0;
  for (;; ++at) {
    at = line.find(kSrc, at);
    if (at == std::string::npos) return false;
    src = OptionValue(line, at + kSrc.size());
    if (!src.empty()) break;
  }
  size_t after = at + kSrc.size() + src.size();
  dest.clear();
  for (size_t pos = line.find(kDest, after); pos != std::string::npos; pos = line.find(kDest, pos + 1)) {
    std::string value = OptionValue(line, pos + kDest.size());
    if (!value.empty()) dest = value;
  }
  return !dest.empty();
}

// Whether `host_path` resolves (links followed) to `mount_point` or below it:
// a link inside the client mount must not lead the check out of it.
bool ResolvesInside(const std::string& host_path, const std::string& mount_point) {
  char resolved[PATH_MAX];
  char root[PATH_MAX];
  if (!realpath(host_path.c_str(), resolved) || !realpath(mount_point.c_str(), root)) return false;
  return Below(resolved, std::string(root) == "/" ? std::string() : std::string(root));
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
    if (!Below(inside, src)) continue;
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
