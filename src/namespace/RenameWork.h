// RenameWork: renames or moves one entry for a Rename request through
// opsrename::RenameOps, and answers "Rename successfully" or, whatever the
// reason (which RenameOps writes to standard error), InternalError with one
// fixed text. The call's error code is never written, so the call answers
// with status OK either way.
//
// The paths are the work's own copy: a call that stops waiting frees its
// request while the work may still run.
//
// Threading: as NamespaceWork.
#pragma once

#include <string>

#include "namespace/NamespaceWork.h"
#include "proto/rename.pb.h"

class RenameWork : public NamespaceWork {
 public:
  RenameWork(std::string from_path, std::string to_path, bool use_mount_path, PaskAgent::RenameResponse* response,
             SynchronizedCounter* counter, const WorkEnv& env);

 private:
  void Run() override;
  void Fail(const std::string& text) override;

  const std::string from_path_;
  const std::string to_path_;
  const bool use_mount_path_;
  PaskAgent::RenameResponse* const response_;
};
