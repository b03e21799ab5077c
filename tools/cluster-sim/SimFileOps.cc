/*
 * Creates files from object requests and answers the drop and in-use requests on them, with
 * SimNamespace resolving servers, entries and paths. Install routes the two message types to
 * MakeFile and FileOp, and a scripted result ends either one before it looks at the tree. The
 * setters leave marks per path that FileOp reads under mutex_, and FileOp records the dropped
 * paths that Dropped copies out.
 */
#include "cluster-sim/SimFileOps.h"

#include <optional>

#include "common/toolkit/LormErr.h"
#include "net/messages/nschange/EntryResultRespMsgs.h"
#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/messages/s3link/BucketLinkFileOpMsgs.h"

namespace sim {

void SimFileOps::Install(ClusterSim& cluster) {
  cluster.SetHandler(MkFileWithPatternMsg::kType, [this](const SimRequest& req) { return MakeFile(req); });
  cluster.SetHandler(s3link::BucketLinkFileOpMsg::kType, [this](const SimRequest& req) { return FileOp(req); });
}

void SimFileOps::SetInUse(const std::string& path, bool in_use) {
  std::lock_guard lock(mutex_);
  if (in_use) {
    in_use_.insert(path);
  } else {
    in_use_.erase(path);
  }
}

void SimFileOps::SetHolder(const std::string& path, const std::string& holder) {
  std::lock_guard lock(mutex_);
  holders_[path] = holder;
}

std::vector<std::string> SimFileOps::Dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::unique_ptr<NetMessage> SimFileOps::MakeFile(const SimRequest& req) {
  const auto* ask = req.As<MkFileWithPatternMsg>();
  auto resp = std::make_unique<MkFileWithPatternRespMsg>();
  if (auto scripted = names_.results().Take(MkFileWithPatternMsg::kType)) {
    resp->result = *scripted;
    return resp;
  }
  std::optional<uint32_t> server = names_.ServerOf(req);
  if (!ask || !server) {
    resp->result = LormErr_UknownNode;
    return resp;
  }
  SimNamespace::FileIdentity identity;
  identity.key = ask->object_key;
  identity.bucket_link_id = ask->bucket_link_id;
  identity.size = ask->object_size;
  // The list marker is copied only when its flag is set; otherwise the identity keeps its default
  // ETag.
  if (ask->feature_flags & MkFileWithPatternMsg::kWithListMarker) identity.etag = ask->list_marker;
  resp->result = names_.MakeFile(*server, ask->parent_info.Get().entry_id, ask->name.Str(), identity,
                                 resp->entry_info);
  return resp;
}

std::unique_ptr<NetMessage> SimFileOps::FileOp(const SimRequest& req) {
  using s3link::BucketLinkFileOpMsg;
  const auto* ask = req.As<BucketLinkFileOpMsg>();
  auto resp = std::make_unique<s3link::BucketLinkFileOpRespMsg>();
  if (auto scripted = names_.results().Take(BucketLinkFileOpMsg::kType)) {
    resp->result = *scripted;
    return resp;
  }
  std::optional<uint32_t> server = names_.ServerOf(req);
  if (!ask || !server) {
    resp->result = LormErr_UknownNode;
    return resp;
  }
  std::string path;
  // A request names its file either by entry id, which must belong to this server, or by parent
  // and name. Both branches end with a path, the key for all marks below.
  if (ask->feature_flags & BucketLinkFileOpMsg::kWithFileInfo) {
    std::optional<std::string> held = names_.PathOwnedBy(*server, ask->file_info.Get().entry_id);
    if (!held) {
      resp->result = LormErr_DontExist;
      return resp;
    }
    path = *held;
  } else {
    EntryInfo file;
    resp->result = names_.Child(*server, ask->parent_info.Get().entry_id, ask->name, file, path);
    if (resp->result != LormErr_OK) return resp;
  }
  std::string holder;
  {
    // The lock covers only the marks. The holder's path is copied out so that the namespace lookup
    // below runs after mutex_ is released.
    std::lock_guard lock(mutex_);
    if (ask->op == BucketLinkFileOpMsg::kDropFileData) {
      dropped_.push_back(path);
      return resp;
    }
    if (ask->op != BucketLinkFileOpMsg::kCheckFileUnused) {
      resp->result = LormErr_InvalidArgument;
      return resp;
    }
    auto held_by = holders_.find(path);
    // The holder is considered only for a request by name. If /a is held by /b, asking for /a by
    // name leads to /b's entry, and the follow-up carrying /b's file info is answered from /b's
    // own in-use mark, even if /b has a holder too.
    if (!(ask->feature_flags & BucketLinkFileOpMsg::kWithFileInfo) && held_by != holders_.end()) {
      holder = held_by->second;
    } else {
      resp->result = in_use_.count(path) ? LormErr_InUse : LormErr_OK;
      return resp;
    }
  }
  std::optional<EntryInfo> entry = names_.Entry(holder);
  // The holder path is not checked when it is set, so it may name no entry by now.
  if (!entry) {
    resp->result = LormErr_DontExist;
    return resp;
  }
  resp->result = LormErr_RofFile;
  resp->feature_flags = s3link::BucketLinkFileOpRespMsg::kWithEntryInfo;
  resp->entry_info.own = *entry;
  // The reference points into the response itself. It stays valid when the unique_ptr is handed
  // on, because the object does not move.
  resp->entry_info.ref = &resp->entry_info.own;
  return resp;
}

}  // namespace sim
