// OpsHelper: static helpers of the namespace operations. Here: turning a
// host path on a client mount into the path inside the file system.
//
// Threading: stateless; the mount table is read afresh on every call.
#pragma once

#include <string>

#include "namespace/ClientMountPort.h"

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
};
