// RemoveDirOps: the removal of directories named by paths, for the RmDir
// request. A directory is removed with RmDirMsg at the metadata node that
// owns its parent, after its QoS limits, project-quota record and tiering
// configuration have been deleted at the master management node (for the
// requested directory and up to kMaxCleanupDepth levels below it). Without
// recursion a directory that still holds an entry is refused before any
// clean-up; with it the tree below is emptied first, depth-first, page by
// page: files unlinked with an UNLINK event naming their full path,
// subdirectories emptied and removed before the next entry of the page.
//
// The first failure ends the request; `err` and `err_text` then describe it.
// Nothing is undone: what was removed before stays removed.
//
// Threading: one object serves one request on one worker; every exchange is
// synchronous and one at a time. The stores and mappers lock themselves.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common/toolkit/LormErr.h"
#include "common/toolkit/Path.h"
#include "namespace/EntryIdInfo.h"
#include "namespace/WorkEnv.h"
#include "net/messages/records/EntryInfo.h"
#include "net/messages/s3/records/S3TieringCfg.h"
#include "nodes/AbstractNodeMap.h"

class Node;

namespace opsremovedir {

struct DirSettings {
  Path path;
  // The path is a host path on a client mount.
  bool use_absolute_path = false;
  bool remove_recursively = false;
};

// One page of a directory listing.
struct FsDirInfo {
  std::vector<EntryInfo> entries;
  // The server's continuation offset.
  int64_t offset = 0;
  bool is_last_page = false;
};

class RemoveDirOps {
 public:
  // Directories deeper than this below the requested one stop the request.
  static constexpr unsigned kMaxDepth = 2048;
  // Directories deeper than this are removed without the clean-ups.
  static constexpr unsigned kMaxCleanupDepth = 16;
  // Entries a listing page asks for.
  static constexpr uint32_t kPageSize = 50;

  explicit RemoveDirOps(const WorkEnv& env) : env_(env) {}

  // Removes one path; false with `err` and `err_text` set.
  bool RemoveDir(DirSettings& settings);
  // Removes `dir`, the entry `name` of `parent`, which must be empty.
  bool RmDir(EntryInfo& parent, EntryInfo& dir, std::string& name, const std::string& full_path, unsigned depth);
  // Removes `dir` with everything below it.
  bool RmDirForce(EntryInfo& parent, EntryInfo& dir, std::string& name, const std::string& full_path,
                  unsigned depth);
  // The next page of `dir` from `state`'s offset into `state`, at most
  // `max_count` entries.
  bool ListDir(Node& owner, EntryInfo* dir, FsDirInfo* state, uint32_t max_count = kPageSize);
  bool UnlinkFile(EntryInfo& parent, NodeRef owner, std::string& name, const std::string& path);
  // The metadata node owning `entry` (a mirrored entry: its group's master).
  bool GetOwnerNode(const EntryInfo& entry, NodeRef& node);
  bool RmQosInfo(const EntryIdInfo& id, const std::string& path);
  bool RmProjectQuotaInfo(const EntryIdInfo& id, const std::string& path);
  bool RequestTiering(std::list<S3TieringCfg>& list);
  bool DeleteTiering(const EntryIdInfo& id);

  LormErr err = LormErr_OK;
  std::string err_text;

 private:
  bool Fail(LormErr code, std::string text);
  // The master management node; false with the failure set when none.
  bool RefMaster(NodeRef& master);

  const WorkEnv& env_;
};

}  // namespace opsremovedir
