/*
 * Makes one directory for an API request. Run checks the agent's privileges, turns the request's
 * fields into DirSettings, resolves the parent directory to its entry and owner node, checks the
 * preferred ids and sends one message to that owner. The outcome goes through SetResult into the
 * shared result_ message, which Run or Fail has to set first. The message refers to the parent
 * entry, the settings and local strings by reference, so these have to outlive the exchange.
 */
#include "namespace/MkDirWork.h"

#include <utility>
#include <vector>

#include "clustermap/MirrorMapper.h"
#include "common/threading/Mutex.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "namespace/ManageHelper.h"
#include "namespace/OpsHelper.h"
#include "net/messages/nschange/EntryResultRespMsgs.h"
#include "net/messages/nschange/MkDirMsg.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace {

// S_IFDIR as Linux defines it; the server gets a full mode word, not just permissions.
constexpr uint32_t kDirTypeBits = 040000;
// Drops everything above rwx for user, group and others, so "1777" and "0777" give the same mode.
constexpr uint32_t kPermissionBits = 0777;

}  // namespace

MkDirWork::MkDirWork(PaskAgent::MkDirResponse* response, SynchronizedCounter* counter,
                     const WorkEnv& env, bool use_absolute_path, std::string path, std::string prefer_mds,
                     std::string access_mode, uint64_t uid, uint64_t gid, bool not_use_mirror, bool casefold)
    : NamespaceWork(counter, env),
      response_(response),
      use_absolute_path_(use_absolute_path),
      path_(std::move(path)),
      prefer_mds_(std::move(prefer_mds)),
      access_mode_(std::move(access_mode)),
      uid_(uid),
      gid_(gid),
      not_use_mirror_(not_use_mirror),
      casefold_(casefold) {}

// Needs result_ to be set. A later call replaces both the code and the text of an earlier one.
void MkDirWork::SetResult(LormErr code, const std::string& text) {
  result_->set_error_code(static_cast<uint32_t>(code));
  result_->set_result(text);
}

// Runs after an exception out of Run. result_ can still be null if Run threw while fetching it,
// hence the test; whatever Run had already written is replaced.
void MkDirWork::Fail(const std::string& text) {
  if (!result_) result_ = response_->mutable_result();
  SetResult(LormErr_InternalError, text);
}

void MkDirWork::Run() {
  result_ = response_->mutable_result();
  LOG(GENERAL, INFO, "Incoming rpc request mk dir={}", path_);
  DirSettings settings;
  if (!ManageHelper::CheckRootPrivileges(env_.identity)) {
    LOG(GENERAL, WARN, "Failed to check root privileges, Mkdir requires root privileges");
    SetResult(LormErr_PermissionDenied, "Failed to mkdir, requires root privileges");
    return;
  }
  if (!InitDirSettings(&settings)) {
    LOG(GENERAL, WARN, "Failed to init dir settings");
    SetResult(LormErr_InvalidArgument, "Failed to check mkdir parameters");
    FreeDirSettings(&settings);
    return;
  }
  EntryInfo parent;
  NodeRef owner;
  // Looks up the parent, since the directory itself does not exist yet: for /a/b/c this yields the
  // entry of /a/b. A null owner counts as a failure even with an OK code, because owner is
  // dereferenced further down.
  if (ManageHelper::GetEntryAndOwnerFromPath(*settings.path, use_absolute_path_, true, *env_.meta_nodes,
                                             *env_.meta_mirror, parent, owner, env_.client_mount) != LormErr_OK ||
      !owner) {
    const std::string text = fmt::format("Failed to GetEntryAndOwnerFromPath. path={}", path_);
    LOG(GENERAL, WARN, "{}", text);
    SetResult(LormErr_InternalError, text);
  } else if (!CheckPreferred(parent, settings)) {
    SetResult(LormErr_InvalidArgument, "Failed to mkdir, unknow group or node");
  } else if (Communicate(*owner, &parent, &settings)) {
    // No else branch follows, as Communicate has already stored its own failure in the result.
    SetResult(LormErr_OK, "Make dir successfully.");
  }
  FreeDirSettings(&settings);
}

bool MkDirWork::InitDirSettings(DirSettings* settings) {
  // The text is read as octal: "755" becomes 0755, and with the type bits 040755.
  settings->mode = kDirTypeBits | (StringTk::StrOctalToUInt(access_mode_) & kPermissionBits);
  settings->uid = static_cast<uint32_t>(uid_);
  settings->gid = static_cast<uint32_t>(gid_);
  settings->not_use_mirror = not_use_mirror_;
  settings->casefold = casefold_;
  settings->use_absolute_path = use_absolute_path_;
  // Made even when the request names no ids, because CheckPreferred dereferences the list and the
  // message refers to it.
  settings->preferred = std::make_unique<std::list<uint16_t>>();
  if (!prefer_mds_.empty()) {
    std::vector<std::string> pieces;
    // Each piece is trimmed before it is parsed, so "3, 5" gives the ids 3 and 5.
    StringTk::explode(prefer_mds_, ',', &pieces);
    for (const std::string& piece : pieces)
      settings->preferred->push_back(static_cast<uint16_t>(StringTk::StrToUInt(StringTk::trim(piece))));
  }
  if (path_.empty()) {
    LOG(GENERAL, WARN, "No path specified");
    return false;
  }
  settings->path = std::make_unique<Path>(path_);
  if (settings->path->pathStr().empty()) {
    LOG(GENERAL, WARN, "Invalid path specified");
    return false;
  }
  return true;
}

// Works on half-filled settings too, since resetting a null pointer does nothing. The path and the
// list are gone afterwards, so it has to come after Communicate.
void MkDirWork::FreeDirSettings(DirSettings* settings) {
  settings->preferred.reset();
  settings->path.reset();
}

bool MkDirWork::CheckPreferred(const EntryInfo& parent, const DirSettings& settings) {
  bool all_known = true;
  // Decides what the preferred ids mean: mirror groups if the parent is mirrored and the request
  // does not opt out of mirroring, otherwise single metadata nodes.
  const bool by_group = parent.IsMirrored() && !settings.not_use_mirror;
  // Goes on after a bad id so that all of them reach the log. An empty list passes.
  for (uint16_t id : *settings.preferred) {
    if (by_group) {
      uint16_t primary = 0;
      {
        // The lock covers the use of the group pointer; only the master's id is carried out of the
        // block. The id stays 0 for an unknown group as well as for one without a master, and both
        // are refused.
        SharedLock lock(env_.meta_mirror->rw_lock());
        if (const auto* group = env_.meta_mirror->GetGroupUnlocked(id)) primary = group->master;
      }
      if (primary == 0) {
        LOG(GENERAL, WARN, "Unknown mirror group. mirror_grop={}", id);
        all_known = false;
      }
    } else if (!env_.meta_nodes->RefNode(id)) {
      LOG(GENERAL, WARN, "Unknown node. node={}", id);
      all_known = false;
    }
  }
  return all_known;
}

bool MkDirWork::Communicate(Node& owner, EntryInfo* parent, DirSettings* settings) {
  // The request takes a view of this string, so it has to live until SendReq has returned.
  const std::string name = settings->path->back();
  // The event names the directory as the file system does, also when the
  // request named it by a host path.
  const std::string event_path =
      settings->use_absolute_path
          ? OpsHelper::GetLormFullPath(settings->path->pathStr(), true, true, env_.client_mount)
          : settings->path->pathStr();
  MkDirMsg request;
  // The two flag sets differ in bit 0x20, which announces the case-folding byte, so the flags and
  // the casefold field have to be chosen together.
  request.feature_flags = settings->casefold ? kCasefoldFlags : kFlags;
  request.casefold = settings->casefold;
  request.name = StrView::Of(name);
  request.parent_info.ref = parent;
  request.uid = settings->uid;
  request.gid = settings->gid;
  request.mode = static_cast<int32_t>(settings->mode);
  request.umask = 0;
  request.file_event.type = FileEvent::kMkDir;
  request.file_event.path = event_path;
  request.preferred_nodes.ref = settings->preferred.get();
  MsgLib::RpcCtx ctx = MsgLib::SendReq(owner, &request, MkDirRespMsg::kType, kDefaultRpcTimeout);
  // The cast gives null for a missing answer as well as for one of another type, so the single
  // test below covers both.
  const auto* answer = dynamic_cast<const MkDirRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    const std::string text = fmt::format("Failed to comm with server. owner_node={}", owner.ToStr());
    LOG(GENERAL, WARN, "{}", text);
    SetResult(LormErr_InternalError, text);
    return false;
  }
  // The exchange worked but the node refused; its own code is passed on to the caller, unlike the
  // InternalError used for a failed exchange.
  if (answer->result != LormErr_OK) {
    const std::string text =
        fmt::format("Node encountered an error. err={}", LormErrToStr(static_cast<LormErr>(answer->result)));
    LOG(GENERAL, WARN, "{}", text);
    SetResult(static_cast<LormErr>(answer->result), text);
    return false;
  }
  return true;
}
