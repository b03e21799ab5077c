/*
 * Works through a list of paths with one RemoveDirOps and writes one answer for the whole list.
 * Each pass checks privileges, builds fresh settings from current_path_ and removes the directory;
 * a refusal writes its code and text and returns, so the success answer is reached after the last
 * path alone. With /a, /b and /c where /b fails, /a is gone, /c is not tried and the answer
 * describes /b.
 */
#include "namespace/RmDirWork.h"

#include <utility>

#include "common/toolkit/Log.h"
#include "namespace/ManageHelper.h"

RmDirWork::RmDirWork(PaskAgent::RmDirResponse* response, SynchronizedCounter* counter,
                     const WorkEnv& env, bool use_absolute_path, bool remove_recursively,
                     std::vector<std::string> paths)
    : NamespaceWork(counter, env),
      response_(response),
      use_absolute_path_(use_absolute_path),
      remove_recursively_(remove_recursively),
      paths_(std::move(paths)) {}

// Needs result_ to be set: Run does so first, and Fail does it when Run has not.
void RmDirWork::SetResult(LormErr code, const std::string& text) {
  result_->set_error_code(static_cast<uint32_t>(code));
  result_->set_result(text);
}

void RmDirWork::Fail(const std::string& text) {
  if (!result_) result_ = response_->mutable_result();
  SetResult(LormErr_InternalError, text);
}

void RmDirWork::Run() {
  // The request body's lines name "Process", the name operators look for.
  result_ = response_->mutable_result();
  env_.InitCommon();
  // Without this check an empty list would skip the loop and be answered as a success.
  if (paths_.empty()) {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to rm dir for path not specified");
    SetResult(LormErr_InvalidArgument, "Failed to rm dir for path not specified.");
    return;
  }
  opsremovedir::RemoveDirOps ops(env_);
  for (const std::string& path : paths_) {
    // InitDirSettings reads the path from this member, so it must be set before that call.
    current_path_ = path;
    LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request rm dir={}", current_path_);
    if (!ManageHelper::CheckRootPrivileges(env_.identity)) {
      LOG_AT(LogSite::Named("Process"), GENERAL, WARN,
             "Failed to check root privileges. Rmdir requires root privileges");
      SetResult(LormErr_PermissionDenied, "Failed to rmdir, root privileges required.");
      return;
    }
    opsremovedir::DirSettings settings;
    if (!InitDirSettings(settings)) {
      LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Failed to init dir settings. path={}, use_absolute_path={}",
             current_path_, use_absolute_path_);
      SetResult(LormErr_InvalidArgument, fmt::format("Failed to init dir settings, path={}", current_path_));
      return;
    }
    if (!ops.RemoveDir(settings)) {
      LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "{}", ops.err_text);
      // err and err_text still describe this path, since no further call on ops is made.
      SetResult(ops.err, ops.err_text);
      return;
    }
  }
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Rmdir operation successfully");
  SetResult(LormErr_OK, "RmDir successfully.");
}

bool RmDirWork::InitDirSettings(opsremovedir::DirSettings& settings) {
  settings.use_absolute_path = use_absolute_path_;
  settings.remove_recursively = remove_recursively_;
  settings.path = Path(current_path_);
  if (!settings.path.pathStr().empty()) return true;
  LOG(GENERAL, WARN, "Invalid path specified. path={}", current_path_);
  return false;
}
