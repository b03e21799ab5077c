#include "etcd/GrpcLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "common/toolkit/Log.h"

namespace etcd {
namespace {

std::mutex path_mutex;
std::string& GrpcLogPath() {
  static std::string path = kDefaultGrpcLogPath;
  return path;
}

}  // namespace

GrpcLogFile::GrpcLogFile(std::string path) : path_(std::move(path)) {}

void GrpcLogFile::Write(const gpr_log_func_args* args) {
  std::call_once(open_once_, [this] { out_.open(path_, std::ios::out | std::ios::app); });
  std::lock_guard lock(mutex_);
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

void SetGrpcLogPath(std::string path) {
  std::lock_guard lock(path_mutex);
  GrpcLogPath() = std::move(path);
}

void SetGrpcLog() {
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_DEBUG);
  gpr_set_log_function(CustomLogFunction);
}

void CustomLogFunction(gpr_log_func_args* args) {
  static GrpcLogFile file([] {
    std::lock_guard lock(path_mutex);
    return GrpcLogPath();
  }());
  file.Write(args);
}

}  // namespace etcd
