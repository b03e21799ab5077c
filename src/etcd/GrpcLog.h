// GrpcLog: sends the gRPC library's own diagnostic messages to a file of
// their own instead of standard error. The routing is process-wide: it
// covers every gRPC user of the process, the management API server
// included. Nothing in the agent installs it.
//
// Threading: gRPC calls CustomLogFunction from any of its threads, several
// at a time; each message is written as one whole line under a lock.
#pragma once

#include <grpc/support/log.h>

#include <fstream>
#include <string>

#include "common/threading/Mutex.h"

namespace etcd {

inline constexpr const char* kDefaultGrpcLogPath = "/var/log/grpc_default.log";

// One log file: opened for appending at the first message and kept open.
// When it cannot be opened nothing is written to it, it is not tried again,
// and the first message that finds it unopened logs one WARN (one per
// message would flood the agent's log at gRPC's lowest severity).
class GrpcLogFile {
 public:
  explicit GrpcLogFile(std::string path);
  // "file:line severity: tid: text" and a newline, flushed.
  void Write(const gpr_log_func_args* args);

 private:
  const std::string path_;
  Mutex mutex_;
  bool open_tried_ GUARDED_BY(mutex_) = false;
  std::ofstream out_ GUARDED_BY(mutex_);
  bool warned_ GUARDED_BY(mutex_) = false;
};

// Lowest verbosity (severity 0 and up are passed on) and a log function that
// writes every gRPC message to the file at `path` (kDefaultGrpcLogPath where
// the caller has no other). gRPC keeps one log function for the process, so
// the file of the first call stays for the process; a later call's path is
// not used.
void SetGrpcLog(std::string path);

}  // namespace etcd
