#include "common/toolkit/LogAuditInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/StorageTk.h"

namespace {

bool NoClientMount(const std::string& /*dir*/) { return false; }

std::atomic<LogAuditInfo::ClientMountTest> client_mount_test{&NoClientMount};

}  // namespace

LogAuditInfo::~LogAuditInfo() {
  if (stream && stream != stdout) fclose(stream);
}

void LogAuditInfo::Uninit() {
  if (stream && stream != stdout) {
    fflush(stream);
    fclose(stream);
  }
  stream = stdout;
  filter.clear();
  path.clear();
}

void LogAuditInfo::SetClientMountTest(ClientMountTest test) {
  client_mount_test.store(test ? test : &NoClientMount);
}

bool LogAuditInfo::CheckLogPath(const std::string& path) {
  std::string dir = StorageTk::GetPathDirname(path);
  // Non-blocking, so that a FIFO in place of the directory cannot hold the
  // caller; a directory opens the same either way.
  int fd = ::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (logdetail::Admits(LogTopic_GENERAL, Log_ERR))
      logdetail::Write(LogTopic_GENERAL, Log_ERR, "", -1, "Failed to create audit log file as {} does not exist", dir);
    return false;
  }
  bool on_mount = client_mount_test.load()(dir);
  ::close(fd);
  if (on_mount) {
    if (logdetail::Admits(LogTopic_GENERAL, Log_ERR))
      logdetail::Write(LogTopic_GENERAL, Log_ERR, "", -1, "Failed to create audit log file as {} is in lorm cluster", dir);
    return false;
  }
  return true;
}

void LogAuditInfo::Init(const std::string& new_filter, const std::string& new_path,
                        std::unique_lock<std::shared_mutex>& lock) {
  FILE* new_stream = stdout;
  if (!new_path.empty()) {
    if (!CheckLogPath(new_path)) return;
    new_stream = fopen(new_path.c_str(), "a+");
    if (!new_stream) throw InvalidConfigException("Failed to open " + new_path);
    setvbuf(new_stream, nullptr, _IOLBF, BUFSIZ);
  }
  lock.lock();
  stream = new_stream;
  path = new_path;
  filter = new_filter;
}
