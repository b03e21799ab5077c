// LogAuditInfo: the state of the audit log, which records file events one
// line each in a file of its own: the filter text naming the event types to
// record, the audit file's path and stream, and the node id printed in every
// line. The Logger holds one as a member, beside the audit lock that guards
// it; the lines are written by Logger::WriteAuditLine.
//
// The audit file must not lie on a client mount of the file system: the
// file system's own events would then feed the log they are recorded in.
// Whether a directory lies on a client mount is known only above this
// library, so whoever opens the audit log hands the test in.
//
// Threading: filter, path and stream are read under the audit lock held
// shared and changed under it held exclusively (Init takes it; Uninit
// expects it taken). The node id is an atomic of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "common/threading/Mutex.h"

// What an audit line shows of a file event. The caller fills it from its own
// record (AuditEventOf of a FileEvent); the texts are borrowed for the call.
struct AuditEvent {
  // Bit of `word` saying that the caller's identity below is present.
  static constexpr uint32_t kCallerFields = 0x10000;

  // Low 16 bits: the event's FileEventType.
  uint32_t word = 0;
  std::string_view uid;
  std::string_view gid;
  std::string_view comm;
  int32_t pid = 0;
};

class LogAuditInfo {
 public:
  // True when the directory `dir` lies on a client mount.
  using ClientMountTest = std::function<bool(const std::string& dir)>;

  // Off: empty filter and path, standard output as stream, node id 0.
  LogAuditInfo() = default;
  // Closes the stream unless it is standard output.
  ~LogAuditInfo();
  LogAuditInfo(const LogAuditInfo&) = delete;
  LogAuditInfo& operator=(const LogAuditInfo&) = delete;

  // Flushes and closes an open audit file; then the stream is standard
  // output and filter and path are empty. The caller holds the audit lock
  // exclusively.
  void Uninit();

  // Whether `path` may hold the audit file: its directory must open, and
  // `on_client_mount` must not find it on a client mount. A refusal is
  // logged at ERR ("Failed to create audit log file as <dir> does not
  // exist" or "... is in lorm cluster") and answered false.
  static bool CheckLogPath(const std::string& path, const ClientMountTest& on_client_mount);

  // Opens the audit log with `filter`, writing to `path` (standard output
  // when empty). `lock` is bound to the audit lock and not held; it is held
  // exclusively on return when the state changed. A path refused by
  // CheckLogPath (with `on_client_mount`) changes nothing and leaves `lock`
  // free. Throws InvalidConfigException "Failed to open <path>" when the
  // file cannot be opened; nothing changes then either. Unchecked by the
  // thread-safety analysis, which cannot follow a lock that a reference
  // brings in and only one path takes.
  void Init(const std::string& filter, const std::string& path, const ClientMountTest& on_client_mount,
            UniqueLock<SharedMutex>& lock) NO_THREAD_SAFETY_ANALYSIS;

  // Guarded by the audit lock, which is the owner's (Logger's) and so out of
  // the annotations' reach.
  // Event types whose name occurs in it are recorded; empty when off.
  std::string filter;
  // The audit file; empty when off or writing to standard output.
  std::string path;
  // The audit file opened for appending, or standard output.
  FILE* stream = stdout;

  // Thread-safe by itself: writers read it while it may be set.
  // Printed after "mds_id:" in every line; 0 until set.
  std::atomic<uint16_t> node_id{0};
};
