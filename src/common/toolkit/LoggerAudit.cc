// The audit-log operations of the Logger, kept apart from the log lines.
#include <cstdio>
#include <mutex>

#include "common/threading/Mutex.h"
#include "common/toolkit/FileEventType.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Logger.h"

void Logger::UpdateLogAuditVec(std::string filter, const std::string& path,
                               const LogAuditInfo::ClientMountTest& on_client_mount) {
  // Only this function changes the stream and its callers serialise it, so
  // the stream may be looked at before the lock is taken.
  if (audit_info_.stream == stdout) {
    UniqueLock lock(audit_lock_, std::defer_lock);
    audit_info_.Init(filter, path, on_client_mount, lock);
    return;
  }
  ScopedLock lock(audit_lock_);
  if (!filter.empty()) {
    audit_info_.filter = std::move(filter);
    return;
  }
  audit_info_.Uninit();
}

void Logger::GetLogAuditInfo(LogAuditInfo* out) const {
  SharedLock lock(audit_lock_);
  out->filter = audit_info_.filter;
  out->path = audit_info_.path;
}

void Logger::SetLogAuditNodeID(unsigned short id) { audit_info_.node_id.store(id, std::memory_order_relaxed); }

void Logger::WriteAuditLine(const AuditEvent& event, const char* text) {
  SharedLock lock(audit_lock_);
  std::string type = FileEventTypeToStr(static_cast<FileEventType>(event.word & 0xffff));
  if (audit_info_.filter.find(type) == std::string::npos) return;

  timespec now = clock_();
  char time_text[32];
  local_time_(static_cast<unsigned long>(now.tv_sec), time_text, sizeof(time_text));
  unsigned node_id = audit_info_.node_id.load(std::memory_order_relaxed);
  // Names and commands come from the callers of the file system: escaped,
  // a newline in them cannot start a record of its own.
  std::string shown = logdetail::EscapeControl(text ? text : "");
  if (event.word & AuditEvent::kCallerFields) {
    fprintf(audit_info_.stream, "[mds_id:%u] [%s.%09ld] event=%s, %s, uid=%s, gid=%s, comm=%s, pid=%d\n", node_id,
            time_text, static_cast<long>(now.tv_nsec), type.c_str(), shown.c_str(),
            logdetail::EscapeControl(event.uid).c_str(), logdetail::EscapeControl(event.gid).c_str(),
            logdetail::EscapeControl(event.comm).c_str(), static_cast<int>(event.pid));
  } else {
    fprintf(audit_info_.stream, "[mds_id:%u] [%s.%09ld] event=%s, %s\n", node_id, time_text,
            static_cast<long>(now.tv_nsec), type.c_str(), shown.c_str());
  }
  // Standard output keeps the buffering the process gave it; a record must
  // not wait in it.
  if (audit_info_.stream == stdout) fflush(stdout);
}
