// RmDirWork: removes the directories a RmDir request names, in request
// order, each alone (it must be empty) or with everything below it, through
// one opsremovedir::RemoveDirOps. The first failure ends the request with
// its code and text; the paths removed before it stay removed.
//
// The paths are the work's own copy: a call that stops waiting frees its
// request while the work may still run.
//
// Writes the answer into the response's ResMes (made when missing).
//
// Threading: as NamespaceWork.
#pragma once

#include <string>
#include <vector>

#include "namespace/NamespaceWork.h"
#include "namespace/RemoveDirOps.h"
#include "proto/rmdir.pb.h"

class RmDirWork : public NamespaceWork {
 public:
  RmDirWork(PaskAgent::RmDirResponse* response, SynchronizedCounter* counter, const WorkEnv& env,
            bool use_absolute_path, bool remove_recursively, std::vector<std::string> paths);

  // Fills `settings` for the current path; false (logged) when it
  // normalises to the empty text.
  bool InitDirSettings(opsremovedir::DirSettings& settings);

 private:
  void Run() override;
  void Fail(const std::string& text) override;
  void SetResult(LormErr code, const std::string& text);

  PaskAgent::RmDirResponse* const response_;
  PaskAgent::ResMes* result_ = nullptr;
  const bool use_absolute_path_;
  const bool remove_recursively_;
  const std::vector<std::string> paths_;
  std::string current_path_;
};
