// ClientMount: one client mount of the file system as its mount-table line
// names it, and the functions that find the mount holding a host path.
//
// A client mount's line carries the options "mnt_src_path=" (the directory
// inside the file system that is mounted) and, after it, "mnt_dest_path="
// (the mount point); each value runs up to the next comma or white space.
// The table ("/proc/mounts" by default) is read afresh on every call.
//
// A mount point holds a path only when the path equals it or continues with
// '/' right after it, so /mnt/ab/x is never taken for a path of /mnt/a. When
// several listed mount points hold a path (one mount inside another), the
// line listed last wins: the table lists mounts in the order they were made,
// and the later mount covers the earlier one there, so it is the mount the
// kernel resolves the path through.
//
// Threading: stateless; every function is reentrant.
#pragma once

#include <optional>
#include <string>

#include "common/toolkit/Result.h"

struct ClientMount {
  // Both as written in the mount table, not normalised.
  std::string src;
  std::string dest;
};

// The mount named by one mount-table line: the first non-empty
// mnt_src_path= value and the last non-empty mnt_dest_path= value after it.
// False for a line that lacks either.
bool ClientMountOf(const std::string& line, std::string& src, std::string& dest);

// True when `path` is `dir` or lies below it, component-wise; both are
// normalised texts (Path), so the root is "".
bool IsAtOrBelow(const std::string& path, const std::string& dir);

// The client mount of `mounts_file` whose mount point holds `path` (compared
// in normalised form); nullopt when the table cannot be read or no line fits.
std::optional<ClientMount> FindClientMount(const std::string& path, const std::string& mounts_file);

// FindClientMount with its two texts in `src` and `dest`; false, both left
// as they were, when no mount holds `path`.
bool GetClientMntPath(const std::string& path, std::string& src, std::string& dest,
                      const std::string& mounts_file = "/proc/mounts");

// A host path that may be opened on a client mount: the path with every
// symbolic link, "." and ".." resolved, and the mount whose point holds it.
struct ConfinedPath {
  std::string resolved;
  ClientMount mount;
};

// Resolves `path` with realpath and confines it to the client mounts of
// `mounts_file`. Fails with InvalidArgument and the system's error text when
// the path cannot be resolved (a missing component, a loop, no access), and
// with InvalidArgument and "not below a client mount point" when the
// resolved path lies on no listed client mount.
Result<ConfinedPath> ConfineToClientMount(const std::string& path, const std::string& mounts_file);
