// RenameOps: renames or moves one entry: resolves the source's parent, the
// source and the target's parent, and sends one RenameMsg, with both parent
// entries and a RENAME event naming the target (its target the source) as
// the file system names them, to the metadata node owning the source's
// parent. Moves within a directory and across directories take the same
// road; the server does the rest.
//
// A failure's reason goes to standard error, one line; the caller answers
// only that the rename failed.
//
// Threading: one object serves one request on one worker. The stores and
// the mapper lock themselves.
#pragma once

#include <cstdint>
#include <ostream>

#include "common/toolkit/Path.h"
#include "namespace/WorkEnv.h"

namespace opsrename {

struct DirSettings {
  Path from;
  Path to;
  // Both paths are host paths on a client mount.
  bool use_mount_path = false;
};

class RenameOps {
 public:
  // Header feature flags of the request: the event follows; an agent
  // request.
  static constexpr uint16_t kFlags = 0x21;

  explicit RenameOps(const WorkEnv& env) : env_(env) {}

  // True when the metadata server answered 0.
  bool Rename(DirSettings* settings);

 private:
  const WorkEnv& env_;
};

}  // namespace opsrename
