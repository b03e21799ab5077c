/*
 * Removes a directory, either only when empty or with everything below it. RemoveDir resolves the
 * parent and the directory, then goes to RmDir directly or through RmDirForce, which lists,
 * unlinks and descends until each directory is empty. RmDir first clears the QoS, project-quota
 * and tiering records at the management master and then has the parent's owner drop the name. Each
 * step returns false after Fail has stored err and err_text, and the first failure ends the
 * removal; what was removed before it stays removed.
 */
#include "namespace/RemoveDirOps.h"

#include <fmt/format.h>

#include <iostream>
#include <utility>

#include "common/toolkit/Log.h"
#include "namespace/MetaTools.h"
#include "namespace/OpsHelper.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/qos/QosMsgs.h"
#include "net/messages/quota/ProjectQuotaMsgs.h"
#include "net/messages/s3/TieringCfgMsgs.h"
#include "net/rpc/MsgLib.h"
#include "nodes/Node.h"
#include "nodes/NodeStoreServers.h"

namespace opsremovedir {

namespace {

// Header feature flags of the listing (owners in the answer) and of the
// unlink (an event follows; an agent request).
constexpr uint16_t kListFlags = ListDirFromOffsetMsg::kWithOwners;
constexpr uint16_t kUnlinkFlags = UnlinkFileMsg::kWithFileEvent | UnlinkFileMsg::kAgentRequest;

std::string ErrName(int32_t code) { return LormErrToStr(static_cast<LormErr>(code)); }

// The failed exchange's code; a missing answer of the expected type counts
// as a failed send.
LormErr ExchangeErr(const MsgLib::RpcCtx& ctx) {
  return ctx.err != LormErr_OK ? ctx.err : LormErr_RpcSendFailed;
}

// One level of the depth-first removal: the directory, where it lies, and
// how far its listing has got.
struct Level {
  EntryInfo parent;
  EntryInfo dir;
  std::string name;
  std::string full_path;
  unsigned depth = 0;
  // Owner of dir itself, the target for listing it and for unlinking files in it. Removing dir
  // goes to the owner of parent instead.
  NodeRef owner;
  // The current page of entries together with the offset from which the next one is fetched.
  FsDirInfo page;
  // Tells a level not yet listed from one whose page has been used up; both have next equal to the
  // number of entries.
  bool listed = false;
  // Index in page.entries of the entry to handle next.
  size_t next = 0;
};

}  // namespace

// Returns false in every case, so that a caller can record the failure and leave in one statement.
bool RemoveDirOps::Fail(LormErr code, std::string text) {
  err = code;
  err_text = std::move(text);
  return false;
}

bool RemoveDirOps::RemoveDir(DirSettings& settings) {
  EntryInfo parent;
  EntryInfo dir;
  NodeRef owner;
  // Two lookups are needed: the parent's entry goes into the removal message, the directory's own
  // entry gives its id and its owner. The second overwrites owner, which is not used further; the
  // steps below find their nodes through GetOwnerNode.
  LormErr r = OpsHelper::GetEntryAndOwnerFromPath(settings.path, settings.use_absolute_path, true, *env_.meta_nodes,
                                                  *env_.meta_mirror, parent, owner, env_.client_mount);
  if (r != LormErr_OK)
    return Fail(r, fmt::format("Failed get entry from path={} use_parent={} err={}", settings.path.pathStr(), true,
                               LormErrToStr(r)));
  r = OpsHelper::GetEntryAndOwnerFromPath(settings.path, settings.use_absolute_path, false, *env_.meta_nodes,
                                          *env_.meta_mirror, dir, owner, env_.client_mount);
  if (r != LormErr_OK)
    return Fail(r, fmt::format("Failed get entry from path={} use_parent={} err={}", settings.path.pathStr(), false,
                               LormErrToStr(r)));
  const std::string full_path =
      OpsHelper::GetLormFullPath(settings.path.pathStr(), settings.use_absolute_path, false, env_.client_mount);
  // The root directory ends here as well, because its normalised path is the empty text; it can
  // therefore not be removed by this road.
  if (full_path.empty()) {
    std::cerr << "Failed to get lorm full path: " << settings.path.pathStr() << std::endl;
    return Fail(LormErr_InvalidArgument, "Failed to get lorm full path: " + settings.path.pathStr());
  }
  std::string name = settings.path.back();
  if (settings.remove_recursively) return RmDirForce(parent, dir, name, full_path, 0);
  // A directory that still holds an entry keeps its records: the refusal
  // comes before the clean-ups.
  NodeRef dir_owner;
  if (!GetOwnerNode(dir, dir_owner)) return false;
  // One entry is enough to show that the directory is not empty, so the page is limited to 1.
  FsDirInfo first;
  if (!ListDir(*dir_owner, &dir, &first, 1)) return false;
  if (!first.entries.empty())
    return Fail(LormErr_NotEmpty, fmt::format("Failed to remove dir err={}", LormErrToStr(LormErr_NotEmpty)));
  return RmDir(parent, dir, name, full_path, 0);
}

// For a mirrored entry the owner id is a group and the master is taken. A group the mapper does
// not hold gives id 0, which then appears as node_id=0 in the error.
bool RemoveDirOps::GetOwnerNode(const EntryInfo& entry, NodeRef& node) {
  const uint32_t id = MetaTools::OwnerNodeId(*env_.meta_mirror, entry.owner_id, entry.IsMirrored());
  node = env_.meta_nodes->RefNode(id);
  if (!node) return Fail(LormErr_UknownNode, fmt::format("Failed to get owner node. node_id={}", id));
  return true;
}

bool RemoveDirOps::RmDir(EntryInfo& parent, EntryInfo& dir, std::string& name, const std::string& full_path,
                         unsigned depth) {
  NodeRef owner;
  if (!GetOwnerNode(parent, owner)) return false;
  const EntryIdInfo id = EntryIdInfo::FromEntryId(dir.entry_id);
  // The records go first: if a clean-up fails, the directory is still there and the removal can be
  // run again. depth is 0 for the directory the request named; below kMaxCleanupDepth the
  // clean-ups are skipped, which saves three or four requests to the master per directory.
  if (depth <= kMaxCleanupDepth) {
    if (!RmQosInfo(id, full_path) || !RmProjectQuotaInfo(id, full_path) || !DeleteTiering(id)) return false;
  }
  RmDirMsg request;
  request.parent_info.ref = &parent;
  request.name = name;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, RmDirRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const RmDirRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer)
    return Fail(LormErr_RpcSendFailed, fmt::format("Failed to remove dir peer={} err={}", owner->ToStr(),
                                                   LormErrToStr(LormErr_RpcSendFailed)));
  if (answer->int_value != LormErr_OK)
    return Fail(static_cast<LormErr>(answer->int_value),
                fmt::format("Failed to remove dir err={}", ErrName(answer->int_value)));
  return true;
}

// Empties and removes the tree from the bottom up. For /a with a file f and an empty directory b:
// a is listed, f is unlinked, b is entered, listed as empty and removed, and then a, its page used
// up, is removed too.
bool RemoveDirOps::RmDirForce(EntryInfo& parent, EntryInfo& dir, std::string& name, const std::string& full_path,
                              unsigned depth) {
  // An explicit stack of levels instead of recursion: the depth limit allows
  // more levels than a worker's stack would hold frames.
  std::vector<Level> levels;
  auto enter = [&](const EntryInfo& in, const EntryInfo& entry, const std::string& entry_name,
                   const std::string& path, unsigned level) {
    // Ends the whole removal, not just this branch; the levels above keep whatever has not been
    // removed yet.
    if (level > kMaxDepth) return Fail(LormErr_InvalidArgument, fmt::format("The path is too deepth. path={}", path));
    Level next;
    if (!GetOwnerNode(entry, next.owner)) return false;
    next.parent = in;
    next.dir = entry;
    next.name = entry_name;
    next.full_path = path;
    next.depth = level;
    // Can move all levels to new memory, which invalidates references into the vector. The
    // arguments have been copied into next by now.
    levels.push_back(std::move(next));
    return true;
  };
  if (!enter(parent, dir, name, full_path, depth)) return false;
  while (!levels.empty()) {
    Level& top = levels.back();
    // True for a fresh level (0 of 0 entries) and again when a page is used up; the test inside
    // separates the two.
    if (top.next == top.page.entries.size()) {
      if (top.listed && top.page.is_last_page) {
        // Moved out before the pop, which destroys the element that top refers to, while RmDir
        // still needs its values.
        Level done = std::move(top);
        levels.pop_back();
        if (!RmDir(done.parent, done.dir, done.name, done.full_path, done.depth)) return false;
        continue;
      }
      // Fetches the first or the following page into the same object and advances its offset, so
      // next starts again at 0. If the new page is empty, the next round ends up in the removal
      // above.
      if (!ListDir(*top.owner, &top.dir, &top.page)) return false;
      top.listed = true;
      top.next = 0;
      continue;
    }
    // A copy, with next advanced beforehand: enter may grow the vector and leave top dangling, and
    // on return to this level the loop goes on with the following entry.
    EntryInfo entry = top.page.entries[top.next++];
    const std::string path = top.full_path + "/" + entry.file_name;
    if (entry.entry_type == EntryInfo::kTypeDirectory) {
      // Copied for the same reason, so that enter does not work on a reference into the vector it
      // grows.
      const EntryInfo in = top.dir;
      const unsigned level = top.depth + 1;
      if (!enter(in, entry, entry.file_name, path, level)) return false;
    } else if (!UnlinkFile(top.dir, top.owner, entry.file_name, path)) {
      return false;
    }
  }
  return true;
}

// Fetches one page starting at state->offset and stores the new offset there, so repeated calls
// with the same state walk through the directory. On failure state is left unchanged.
bool RemoveDirOps::ListDir(Node& owner, EntryInfo* dir, FsDirInfo* state, uint32_t max_count) {
  ListDirFromOffsetMsg request;
  request.feature_flags = kListFlags;
  request.entry_info.ref = dir;
  request.server_offset = state->offset;
  request.max_count = max_count;
  request.base_option = 1;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(owner, &request, ListDirFromOffsetRespMsg::kType, kDefaultRpcTimeout);
  const auto* page = dynamic_cast<const ListDirFromOffsetRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !page)
    return Fail(LormErr_RpcSendFailed,
                fmt::format("Failed to list dir peer={} err={}", owner.ToStr(), LormErrToStr(LormErr_RpcSendFailed)));
  if (page->result != LormErr_OK)
    return Fail(static_cast<LormErr>(page->result),
                fmt::format("Failed to list dir={} err={}", dir->file_name, ErrName(page->result)));
  // The owner and flag arrays are read only if the answer announces them; otherwise both fields
  // are 0 and the entry counts as owned by node 0.
  const bool with_owners = page->feature_flags & ListDirFromOffsetRespMsg::kWithOwners;
  state->entries.clear();
  for (size_t i = 0; i < page->EntryCount(); ++i) {
    EntryInfo entry;
    entry.owner_id = with_owners ? static_cast<uint32_t>(page->owner_ids[i]) : 0;
    entry.parent_entry_id = dir->entry_id;
    entry.entry_id = page->entry_ids[i];
    entry.file_name = page->names[i];
    entry.entry_type = page->entry_types[i];
    entry.feature_flags = with_owners ? static_cast<uint32_t>(page->entry_feature_flags[i]) : 0;
    state->entries.push_back(std::move(entry));
  }
  state->offset = page->new_server_offset;
  // A page shorter than asked for is the last one. With a limit of 100, 250 entries come as 100,
  // 100 and 50; 200 entries need a third, empty page before the end is known.
  state->is_last_page = page->EntryCount() < max_count;
  return true;
}

// Goes to the owner of the containing directory, with the name relative to parent; path serves
// only the event.
bool RemoveDirOps::UnlinkFile(EntryInfo& parent, NodeRef owner, std::string& name, const std::string& path) {
  UnlinkFileMsg request;
  request.feature_flags = kUnlinkFlags;
  request.parent_info.ref = &parent;
  request.name = name;
  request.file_event.type = FileEvent::kUnlink;
  request.file_event.path = path;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*owner, &request, UnlinkFileRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const UnlinkFileRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer)
    return Fail(LormErr_RpcSendFailed, fmt::format("Failed to remove file peer={} err={}", owner->ToStr(),
                                                   LormErrToStr(LormErr_RpcSendFailed)));
  if (answer->int_value != LormErr_OK)
    return Fail(static_cast<LormErr>(answer->int_value),
                fmt::format("Failed to remove file err={}", ErrName(answer->int_value)));
  return true;
}

// Asked again for each request instead of being kept for the whole removal, which can run for a
// long time.
bool RemoveDirOps::RefMaster(NodeRef& master) {
  master = env_.RefMasterMgr();
  if (!master) return Fail(LormErr_RpcSendFailed, "Failed to reference master mgr");
  return true;
}

bool RemoveDirOps::RmQosInfo(const EntryIdInfo& id, const std::string& path) {
  NodeRef master;
  if (!RefMaster(master)) return false;
  DeleteQosInfoMsg request;
  request.mode = DeleteQosInfoMsg::kModeDir;
  request.cnt = id.cnt;
  request.time = id.time;
  request.nid = id.nid;
  request.path = path;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, DeleteQosInfoRespMsg::kType, kDefaultRpcTimeout);
  if (ctx.err != LormErr_OK || !ctx.resp_msg) {
    // When no answer came but ctx.err is OK, this yields RpcSendFailed, so a false return does not
    // go with an OK code.
    LormErr code = ExchangeErr(ctx);
    return Fail(code, fmt::format("Failed to remove qos err={}", LormErrToStr(code)));
  }
  return true;
}

bool RemoveDirOps::RmProjectQuotaInfo(const EntryIdInfo& id, const std::string& path) {
  NodeRef master;
  if (!RefMaster(master)) return false;
  DeleteProjectQuotaInfoMsg request;
  request.mode = 0;
  request.cnt = id.cnt;
  request.time = id.time;
  request.nid = id.nid;
  request.path = path;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, DeleteProjectQuotaInfoRespMsg::kType, kDefaultRpcTimeout);
  if (ctx.err != LormErr_OK || !ctx.resp_msg) {
    LormErr code = ExchangeErr(ctx);
    return Fail(code, fmt::format("Failed to remove project quota err={}", LormErrToStr(code)));
  }
  return true;
}

// Fetches the whole tiering list, moving it out of the answer; list is untouched on failure.
bool RemoveDirOps::RequestTiering(std::list<S3TieringCfg>& list) {
  NodeRef master;
  if (!RefMaster(master)) return false;
  S3TieringInfoMsg request;
  request.op = S3TieringInfoMsg::kOpList;
  request.tiering_id = 0;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, S3TieringInfoRespMsg::kType, kDefaultRpcTimeout);
  auto* answer = dynamic_cast<S3TieringInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) return Fail(LormErr_RpcSendFailed, "Failed to list tiering");
  list = std::move(answer->tiering_cfgs);
  return true;
}

// The master deletes a tiering by its own id, while only the directory's entry id is known here.
// The list is therefore fetched first and searched for the entry id.
bool RemoveDirOps::DeleteTiering(const EntryIdInfo& id) {
  std::list<S3TieringCfg> cfgs;
  if (!RequestTiering(cfgs)) return false;
  NodeRef master;
  if (!RefMaster(master)) return false;
  const std::string entry_id = id.ToEntryId();
  // Points into cfgs, which has to stay unchanged until the error text below has been built.
  const S3TieringCfg* found = nullptr;
  for (const S3TieringCfg& cfg : cfgs) {
    if (cfg.eid == entry_id) {
      found = &cfg;
      break;
    }
  }
  // A directory without a tiering, or with tiering id 0, has nothing to delete and counts as done.
  if (!found || found->tid == 0) return true;
  S3TieringInfoMsg request;
  request.op = S3TieringInfoMsg::kOpDelete;
  request.tiering_id = found->tid;
  MsgLib::RpcCtx ctx = MsgLib::SendReq(*master, &request, S3TieringInfoRespMsg::kType, kDefaultRpcTimeout);
  const auto* answer = dynamic_cast<const S3TieringInfoRespMsg*>(ctx.resp_msg);
  if (ctx.err != LormErr_OK || !answer) {
    LormErr code = ExchangeErr(ctx);
    return Fail(code, fmt::format("Failed to connect to master mgr err={}", LormErrToStr(code)));
  }
  // The tiering vanished between the listing and the delete; the wanted state is reached, so the
  // removal goes on.
  if (answer->result == LormErr_DontExist) {
    LOG(EC, INFO, "Cannot find tiering while remove dir");
    return true;
  }
  if (answer->result != LormErr_OK)
    return Fail(static_cast<LormErr>(answer->result),
                fmt::format("Failed to delete tiering tiering_id={} path={} err={}", found->tid, found->path,
                            ErrName(answer->result)));
  return true;
}

}  // namespace opsremovedir
