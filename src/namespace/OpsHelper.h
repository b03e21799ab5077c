// OpsHelper: static helpers of the namespace operations: turning a host path
// on a client mount into the path inside the file system, the combined
// lookup of a path's entry and owner metadata node over either road (the
// client mount, or the walk of MetaTools), and the project-quota directories
// below a path.
//
// Threading: stateless; the mount table is read afresh on every call, the
// stores and mappers under their own locks.
#pragma once

#include <set>
#include <string>

#include "common/toolkit/LormErr.h"
#include "namespace/ClientMountPort.h"
#include "namespace/dfs/DFS.h"
#include "nodes/AbstractNodeMap.h"

class EntryInfo;
class MirrorMapper;
class Node;
class NodeStoreServers;
class Path;
struct WorkEnv;

class OpsHelper {
 public:
  OpsHelper() = delete;

  // The path inside the file system for `path`. Without `mounted`, `path`
  // already is one and its normalised form (Path) is returned. With
  // `mounted`, `path` is a host path on a client mount of `env`'s mount
  // table: it is confined as IoctlTk confines it (realpath, below a listed
  // mount point) and the resolved path is translated through the mount that
  // holds it, so the result names the entry that an IoctlTk on `path`
  // reads. With `parent` only the directory part is resolved and the last
  // component is kept as written, so the path of a name that does not exist
  // yet (a rename target) or of a symbolic link itself translates too; a
  // last component "." or ".." translates to nothing. The empty text either
  // names the file system's root or means that the path was refused or lies
  // on no client mount.
  static std::string GetLormFullPath(const std::string& path, bool mounted, bool parent,
                                     const ClientMountEnv& env = ClientMountEnv());

  // The entry and owner of `path`. With `mounted`, `path` is a host path on
  // a client mount and its entry is read with one ioctl (GetEntryFromMount;
  // with `parent`, of its directory part); otherwise it is walked from the
  // root (MetaTools::RefOwnerMDS with the same `parent`). A failed walk is
  // logged and its code returned.
  [[nodiscard]] static LormErr GetEntryAndOwnerFromPath(Path& path, bool mounted, bool parent,
                                                        NodeStoreServers& meta_nodes, MirrorMapper& mapper,
                                                        EntryInfo& info, NodeRef& owner,
                                                        const ClientMountEnv& env = ClientMountEnv());
  // The client-mount road for the host path `target`: InvalidArgument when
  // confinement refuses it or it cannot be opened, InternalError when the
  // entry-information ioctl fails (not a client mount), both logged;
  // UknownNode when the owner, or a mirrored owner's master, is not in the
  // store; OK with `owner` set otherwise.
  [[nodiscard]] static LormErr GetEntryAndOwnerFromMount(const std::string& target, NodeStoreServers& meta_nodes,
                                                         MirrorMapper& mapper, EntryInfo& info, NodeRef& owner,
                                                         const ClientMountEnv& env);
  // Reads the entry `info` from its owner `node` and copies its tiering id
  // and bucket-link id into `file_info`, touching no other field. A failed
  // exchange or a refusing answer is logged and leaves `file_info` alone.
  static void GetPathInfo(Node& node, EntryInfo* info, DFS::FileInfo& file_info);

  // Adds to `paths` the project-quota directories the master lists for
  // `path` (query by path), `path` itself excepted. False, logged, without a
  // master or when the exchange fails.
  static bool GetSubPathProjQuotaInfo(const WorkEnv& env, const std::string& path, std::set<std::string>& paths);
};
