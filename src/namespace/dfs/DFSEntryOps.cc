// The entry operations of DFS: create a file without data, describe a file,
// remove a file or a directory with its emptied parents, the two bucket-link
// file requests and the emptiness test of a directory. Each locates the
// entry or its parent, then sends to the metadata node that owns it.
#include <fmt/format.h>

#include <string_view>

#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NodeType.h"
#include "common/toolkit/Path.h"
#include "namespace/dfs/DFS.h"
#include "net/messages/base/ResultRespMsgs.h"
#include "net/messages/nschange/EntryResultRespMsgs.h"
#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/s3link/BucketLinkFileOpMsgs.h"
#include "net/rpc/RPC.h"

namespace {

// Every file this client creates carries its ETag (in the list-marker
// field), the creation event and the agent's mark.
constexpr uint16_t kMkFileFlags =
    MkFileWithPatternMsg::kWithListMarker | MkFileWithPatternMsg::kWithFileEvent | MkFileWithPatternMsg::kAgentRequest;
static_assert(kMkFileFlags == 0x19);

// Every unlink carries the removal event and the marks of the agent and of
// its file-system client.
constexpr uint16_t kUnlinkFlags = UnlinkFileMsg::kWithFileEvent | UnlinkFileMsg::kFsClientRequest |
                                  UnlinkFileMsg::kAgentRequest;
static_assert(kUnlinkFlags == 0x19);

const char* BucketStateText(uint8_t state) {
  switch (state) {
    case 1:
      return "ManuallyUp";
    case 2:
      return "ManuallyDown";
    case 3:
      return "up";
    case 4:
      return "down";
    default:
      return "unknown";
  }
}

const char* BucketHealthText(uint8_t health) {
  switch (health) {
    case 0:
      return "clean";
    case 1:
    case 2:
      return "rebuild";
    case 3:
      return "warning";
    default:
      return "unknown";
  }
}

// Whether `path` holds a "." or ".." component, which would let a path that
// reads as below a root name an entry outside it.
bool HasDotComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string DFS::FileInfo::ToStr() const {
  const std::string buckets =
      fmt::format("({}={} {})", bucket_id,
                  std::string(BucketStateText(bucket_state)) + "/" + BucketHealthText(bucket_health), bucket_id2);
  const std::string s3 = fmt::format("(buckets={} ons3={} link={} key={} strip={} etag={} s3size={})", buckets, ons3,
                                     link, key, strip, etag, s3size);
  const std::string s3i = fmt::format("s3i={} s3off={}", s3, s3off);
  // A record never described has no pattern: the type name of none.
  const std::string type =
      pattern ? pattern->TypeToStr() : StripePattern::TypeToStr(static_cast<StripePatternType>(0));
  return fmt::format("(s3i={} eid={} peid={} pattern={} size={} hot_size={} proj={} tiering={} s3_size={} owner_mds={})",
                     s3i, entry.entry_id, peid, type, size, hot_size, proj, tiering, s3_size, owner_mds);
}

LormErr DFS::CreateFile(DirInfo& dir, std::string name, std::string key, uint32_t link_id, int64_t size,
                        std::string etag, bool flag_a, bool flag_b, std::string path) {
  // The request's pattern record is not optional on the wire: without one
  // the owner would read the rest of the request out of place.
  if (!dir.pattern) {
    LOG(S3, WARN, "Failed to create file={} in dir={} err={}", name, dir.entry.entry_id,
        LormErrToStr(LormErr_InvalidArgument));
    return LormErr_InvalidArgument;
  }
  MkFileWithPatternMsg request;
  request.name = StrView::Of(name);
  request.uid = 0;
  request.gid = 0;
  request.mode = 0;
  request.mask = 0;
  request.parent_info.ref = &dir.entry;
  request.pattern.ref = dir.pattern;
  request.object_key = key;
  request.bucket_link_id = link_id;
  request.object_size = size;
  request.list_marker = etag;
  request.file_event.type = FileEvent::kCreateFile;
  request.file_event.path = path;
  request.feature_flags = kMkFileFlags;
  if (!path.empty()) {
    request.feature_flags |= MkFileWithPatternMsg::kWithFullPath;
    request.full_path = path;
  }
  if (flag_a) request.feature_flags |= MkFileWithPatternMsg::kPreloadDataAsync;
  if (flag_b) request.feature_flags |= MkFileWithPatternMsg::kPreloadMetaAndData;
  RPC<MkFileWithPatternRespMsg> rpc(cluster_map_, MkFileWithPatternRespMsg::kType, clock_);
  return rpc.SendWithRetry(request, NODETYPE_Meta, dir.owner, dir.entry.IsMirrored(), false);
}

LormErr DFS::FillFileInfo(std::string path, uint32_t bucket_id, FileInfo& info) {
  DirInfo located;
  LormErr err = Locate(path, located);
  if (err != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to locate path bucket_id={} fpath={}, err={}", bucket_id, path, LormErrToStr(err));
    return err;
  }
  GetEntryInfoMsg request;
  request.feature_flags = GetEntryInfoMsg::kFileDescription;
  request.entry_info.ref = &located.entry;
  RPC<GetEntryInfoRespMsg> rpc(cluster_map_, GetEntryInfoRespMsg::kType, clock_);
  err = rpc.SendWithRetry(request, NODETYPE_Meta, located.owner, located.entry.IsMirrored(), false);
  if (err != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to send to mds mds_id={} bucket_id={} fpath={} ei={} err={}", located.owner, bucket_id,
        path, located.entry.str(), LormErrToStr(err));
    return err;
  }
  const GetEntryInfoRespMsg& resp = *rpc.resp;
  info.entry = located.entry;
  const StripePattern* pattern = resp.pattern.Get();
  info.pattern = pattern ? pattern->clone() : nullptr;
  info.strip = pattern ? pattern->chunk_size() : 0;
  info.path_info = resp.path_info.id;
  info.peid = resp.path_info.parent_entry_id;
  // An absent size (all bits set) reads as -1, the record's "unknown".
  info.size = static_cast<int64_t>(resp.file_size);
  info.bucket_id = bucket_id;
  info.ons3 = resp.DataOnS3() ? 1 : 0;
  info.link = resp.bucket_link_id;
  info.key = resp.s3_key;
  info.etag = resp.etag;
  info.s3size = static_cast<int64_t>(resp.s3_size);
  info.proj = resp.project_id;
  info.tiering = resp.tiering_id;
  info.owner_mds = located.owner;
  info.aux = resp.aux_size;
  return LormErr_OK;
}

LormErr DFS::LocateParent(const std::string& path, DirInfo& parent, std::string& name) {
  const size_t slash = path.rfind('/');
  Assert(slash != std::string::npos, path);
  // Nothing names the file's directory: there is nobody to ask.
  if (slash == std::string::npos) return LormErr_InvalidArgument;
  name = path.substr(slash + 1);
  return Locate(path.substr(0, slash), parent);
}

LormErr DFS::UnlinkFile(std::string path) {
  DirInfo parent;
  std::string name;
  LormErr err = LocateParent(path, parent, name);
  if (err != LormErr_OK) return err;
  UnlinkFileMsg request;
  request.name = name;
  request.parent_info.ref = &parent.entry;
  request.file_event.type = FileEvent::kUnlink;
  request.file_event.path = path;
  request.feature_flags = kUnlinkFlags;
  RPC<UnlinkFileRespMsg> rpc(cluster_map_, UnlinkFileRespMsg::kType, clock_);
  // A file already gone is what the caller wants.
  rpc.warn_dont_exist = false;
  err = rpc.SendWithRetry(request, NODETYPE_Meta, parent.owner, parent.entry.IsMirrored(), false);
  return err == LormErr_DontExist ? LormErr_OK : err;
}

LormErr DFS::UnlinkDir(std::string path, std::string root) {
  const std::string top = Path(root).pathStr();
  std::string current = Path(path).pathStr();
  // Only the root itself or what lies below it may be walked: a root that
  // never matched would let the walk remove emptied directories up to the
  // top of the file system.
  const bool inside = current == top || current.starts_with(top + "/");
  if (!inside || HasDotComponent(current) || HasDotComponent(top)) {
    LOG(S3, WARN, "Failed to rmdir {} root={} err={}", path, root, LormErrToStr(LormErr_InvalidArgument));
    return LormErr_InvalidArgument;
  }
  // Each round goes one level up, so the walk ends within the path's depth.
  for (;;) {
    LOG(S3, DBG, "Try to rmdir {}", current);
    if (current == top) return LormErr_OK;
    const size_t slash = current.rfind('/');
    if (slash == std::string::npos || slash == 0) return LormErr_OK;
    const std::string parent_path = current.substr(0, slash);
    const std::string name = current.substr(slash + 1);
    DirInfo parent;
    LormErr err = Locate(parent_path, parent);
    if (err == LormErr_DontExist) {
      current = parent_path;
      continue;
    }
    if (err != LormErr_OK) {
      LOG(S3, DBG, "Deleted dir={} err={}", current, LormErrToStr(err));
      return err;
    }
    RmDirMsg request;
    request.name = name;
    request.parent_info.ref = &parent.entry;
    request.feature_flags = RmDirMsg::kFsClientRequest;
    RPC<RmDirRespMsg> rpc(cluster_map_, RmDirRespMsg::kType, clock_);
    rpc.warn_dont_exist = false;
    rpc.warn_not_empty = false;
    err = rpc.SendWithRetry(request, NODETYPE_Meta, parent.owner, parent.entry.IsMirrored(), false);
    if (err == LormErr_OK) {
      LOG(S3, INFO, "Deleted dir={}", current);
    } else if (err != LormErr_DontExist) {
      LOG(S3, DBG, "Deleted dir={} err={}", current, LormErrToStr(err));
      return err;
    }
    current = parent_path;
  }
}

LormErr DFS::FileOp(uint32_t op, const DirInfo& parent, const std::string& name, const EntryInfo* target,
                    uint32_t target_owner, EntryInfo* holder) {
  s3link::BucketLinkFileOpMsg request;
  request.op = op;
  request.name = name;
  request.parent_info.ref = &parent.entry;
  uint32_t owner = parent.owner;
  if (target) {
    request.feature_flags = s3link::BucketLinkFileOpMsg::kWithFileInfo;
    request.file_info.ref = target;
    request.redirected = true;
    owner = target_owner;
  }
  RPC<s3link::BucketLinkFileOpRespMsg> rpc(cluster_map_, s3link::BucketLinkFileOpRespMsg::kType, clock_);
  const LormErr err = rpc.SendWithRetry(request, NODETYPE_Meta, owner, parent.entry.IsMirrored(), false);
  if (holder && err == LormErr_RofFile && rpc.resp && rpc.resp->entry_info.ref)
    *holder = *rpc.resp->entry_info.ref;
  return err;
}

LormErr DFS::DropFileData(std::string path) {
  DirInfo parent;
  std::string name;
  LormErr err = LocateParent(path, parent, name);
  if (err != LormErr_OK) return err;
  err = FileOp(s3link::BucketLinkFileOpMsg::kDropFileData, parent, name, nullptr, 0, nullptr);
  if (err == LormErr_DontExist) err = LormErr_OK;
  if (err == LormErr_OK) LOG(S3, INFO, "Droped clean data of file {}", path);
  return err;
}

LormErr DFS::CheckFileUnused(std::string path) {
  DirInfo parent;
  std::string name;
  LormErr err = LocateParent(path, parent, name);
  if (err != LormErr_OK) return err;
  EntryInfo holder;
  err = FileOp(s3link::BucketLinkFileOpMsg::kCheckFileUnused, parent, name, nullptr, 0, &holder);
  // The owner names the entry that actually holds the file; only that
  // entry's owner knows whether it is in use. An answer without the entry
  // cannot be followed and stands.
  if (err != LormErr_RofFile || holder.entry_id.empty()) return err;
  return FileOp(s3link::BucketLinkFileOpMsg::kCheckFileUnused, parent, name, &holder, holder.owner_id, nullptr);
}

bool DFS::CheckPathIsEmpty(DirInfo& dir) {
  ListDirFromOffsetMsg request;
  request.entry_info.ref = &dir.entry;
  request.server_offset = 0;
  request.max_count = 1;
  request.base_option = 1;
  request.hot_size = -1;
  request.cold = -1;
  request.feature_flags = ListDirFromOffsetMsg::kWithFilter;
  RPC<ListDirFromOffsetRespMsg> rpc(cluster_map_, ListDirFromOffsetRespMsg::kType, clock_);
  const LormErr err = rpc.SendWithRetry(request, NODETYPE_Meta, dir.owner, dir.entry.IsMirrored(), false);
  return err == LormErr_OK && rpc.resp->names.empty();
}
