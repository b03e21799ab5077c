/*
 * Runs one rename and turns its yes or no into the response: Run builds the settings from the
 * copied paths, calls RenameOps and writes a code and a text into the ResMes.
 */
#include "namespace/RenameWork.h"

#include <utility>

#include "common/toolkit/LormErr.h"
#include "namespace/RenameOps.h"

RenameWork::RenameWork(std::string from_path, std::string to_path, bool use_mount_path,
                       PaskAgent::RenameResponse* response, SynchronizedCounter* counter, const WorkEnv& env)
    : NamespaceWork(counter, env),
      from_path_(std::move(from_path)),
      to_path_(std::move(to_path)),
      use_mount_path_(use_mount_path),
      response_(response) {}

// mutable_result creates the ResMes when it is absent, so this works even if Run has not begun.
void RenameWork::Fail(const std::string& text) {
  response_->mutable_result()->set_error_code(LormErr_InternalError);
  response_->mutable_result()->set_result(text);
}

void RenameWork::Run() {
  PaskAgent::ResMes* result = response_->mutable_result();
  env_.InitCommon();
  opsrename::RenameOps ops(env_);
  opsrename::DirSettings settings{Path(from_path_), Path(to_path_), use_mount_path_};
  if (ops.Rename(&settings)) {
    result->set_error_code(LormErr_OK);
    result->set_result("Rename successfully");
  } else {
    result->set_error_code(LormErr_InternalError);
    result->set_result("Rename Failed, please check path");
  }
}
