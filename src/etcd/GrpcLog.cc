/*
 * Routes gRPC's messages through a process-wide function to the file that routed_file points at,
 * which is opened only when the first message arrives.
 */
#include "etcd/GrpcLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "common/toolkit/Log.h"

namespace etcd {
namespace {

// The file gRPC's messages go to, once SetGrpcLog chose it.
std::atomic<GrpcLogFile*> routed_file{nullptr};

void CustomLogFunction(gpr_log_func_args* args) {
  if (GrpcLogFile* file = routed_file.load()) file->Write(args);
}

}  // namespace

GrpcLogFile::GrpcLogFile(std::string path) : path_(std::move(path)) {}

void GrpcLogFile::Write(const gpr_log_func_args* args) {
  ScopedLock lock(mutex_);
  if (!open_tried_) {
    open_tried_ = true;
    out_.open(path_, std::ios::out | std::ios::app);
  }
  if (!out_.is_open()) {
    if (!warned_) {
      warned_ = true;
      LOG(GENERAL, WARN, "Unable to open log file: {}", path_);
    }
    return;
  }
  out_ << args->file << ":" << args->line << " " << static_cast<int>(args->severity) << ": "
       << static_cast<long>(syscall(SYS_gettid)) << ": " << args->message << "\n";
  out_.flush();
}

void SetGrpcLog(std::string path) {
  static GrpcLogFile file(std::move(path));
  // Stored before the function is installed, so the first message that reaches CustomLogFunction
  // already finds its file.
  routed_file.store(&file);
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_DEBUG);
  gpr_set_log_function(CustomLogFunction);
}

}  // namespace etcd
