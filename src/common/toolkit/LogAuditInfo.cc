/*
 * Switches the audit log's state between off and recording. Turning on goes through a check of the
 * target directory, then the opening of the file, and only then the audit lock and the change of
 * state. Turning off closes the file and puts standard output back, which is also the mark for
 * "nothing here to close".
 */
#include "common/toolkit/LogAuditInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/StorageTk.h"

LogAuditInfo::~LogAuditInfo() {
  if (stream && stream != stdout) fclose(stream);
}

void LogAuditInfo::Uninit() {
  if (stream && stream != stdout) {
    fflush(stream);
    fclose(stream);
  }
  // Resetting to standard output keeps the destructor, or a second Uninit, from closing the same
  // stream again.
  stream = stdout;
  filter.clear();
  path.clear();
}

bool LogAuditInfo::CheckLogPath(const std::string& path, const ClientMountTest& on_client_mount) {
  std::string dir = StorageTk::GetPathDirname(path);
  // Non-blocking, so that a FIFO in place of the directory cannot hold the
  // caller; a directory opens the same either way.
  int fd = ::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (logdetail::Admits(LogTopic_GENERAL, Log_ERR))
      logdetail::Write(LogTopic_GENERAL, Log_ERR, "", -1, "Failed to create audit log file as {} does not exist", dir);
    return false;
  }
  bool on_mount = on_client_mount(dir);
  ::close(fd);
  if (on_mount) {
    if (logdetail::Admits(LogTopic_GENERAL, Log_ERR))
      logdetail::Write(LogTopic_GENERAL, Log_ERR, "", -1, "Failed to create audit log file as {} is in lorm cluster", dir);
    return false;
  }
  return true;
}

void LogAuditInfo::Init(const std::string& new_filter, const std::string& new_path,
                        const ClientMountTest& on_client_mount, UniqueLock<SharedMutex>& lock) {
  FILE* new_stream = stdout;
  if (!new_path.empty()) {
    if (!CheckLogPath(new_path, on_client_mount)) return;
    new_stream = fopen(new_path.c_str(), "a+");
    if (!new_stream) throw InvalidConfigException("Failed to open " + new_path);
    setvbuf(new_stream, nullptr, _IOLBF, BUFSIZ);
  }
  // Taken only after all that can refuse or throw is done, so writers of audit lines never wait
  // for the mount test or the open.
  lock.Lock();
  stream = new_stream;
  path = new_path;
  filter = new_filter;
}
