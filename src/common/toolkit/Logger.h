// Logger: the one process-wide logger. Every line belongs to a topic and is
// written only when the topic's level admits the line's level.
//
// Threading: any thread may log at any time. Each line is formatted whole and
// handed to the stream's descriptor in one write under the logger's lock held
// shared, so lines of different threads never interleave. Topic levels are
// atomics read and written without a lock; a reader may see the old or new
// level during a change. The audit log (LogAuditInfo.h) shares the object but
// has a lock of its own, so audit lines and log lines never wait for each
// other.
//
// A line that cannot be written (a full disk) is lost, but not silently: the
// first failure is reported on standard error, and so is the first line that
// gets through again, with the number of lines lost in between. A line torn
// by a failed write is ended before the next line is written.
//
// Use the LOG macros of common/toolkit/Log.h rather than calling Log directly:
// they skip formatting when the level is not admitted.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "common/threading/Mutex.h"
#include "common/toolkit/LogAuditInfo.h"
#include "common/toolkit/LogTopic.h"

class Logger {
 public:
  using WallClockFn = timespec (*)();
  using LocalTimeFn = size_t (*)(unsigned long seconds, char* buffer, unsigned long size);
  // write(2): the bytes written, or -1 with errno set.
  using WriteFn = ssize_t (*)(int fd, const void* buf, size_t len);

  // Sets every topic to `level`. An empty `path` writes to standard output;
  // otherwise the file is opened for appending (created when missing). Throws
  // InvalidConfigException "Failed to open <path>" when it cannot be opened.
  // `clock` and `local_time` replace the wall clock and its local-time text,
  // `write` the write to the log's descriptor, in tests.
  Logger(int level, const std::string& path, WallClockFn clock = nullptr, LocalTimeFn local_time = nullptr,
         WriteFn write = nullptr);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // The process-wide logger; empty before the application creates it and
  // after the application is destroyed.
  static std::unique_ptr<Logger> logger_;

  // Installs `logger` as the process-wide one. Throws std::runtime_error
  // "attempted to create a second system-wide logger" when one exists.
  static void Install(std::unique_ptr<Logger> logger);

  // The topic's level; -1 for a topic without one (nothing is written).
  int GetLogLevel(LogTopic topic) const {
    auto index = static_cast<unsigned>(topic);
    return index < log_levels.size() ? log_levels[index].load(std::memory_order_relaxed) : -1;
  }
  void SetLogLevel(LogTopic topic, int level) {
    auto index = static_cast<unsigned>(topic);
    if (index < log_levels.size()) log_levels[index].store(level, std::memory_order_relaxed);
  }
  void SetAllLogLevels(int level);

  // Writes one line when the topic admits `level` (0..5).
  void Log(LogTopic topic, int level, const char* function, int line, const char* text);
  // Writes one line with the given thread name and no level test.
  void WriteLine(int level, const char* thread_name, const char* function, int line, const char* text);
  void WriteLineUnlocked(int level, const char* thread_name, const char* function, int line, const char* text);
  // Writes a "Backtrace:" header line and one line per symbol text, demangled
  // where the text has the "module(symbol+offset)" shape.
  void WriteBacktrace(int count, char** symbols);
  // WriteBacktrace when `symbols` is set, otherwise an ERR note.
  void LogBacktrace(int count, char** symbols);

  // Formats `seconds` since the epoch as local time "%b%d %X".
  static size_t TimeToBuf(unsigned long seconds, char* buffer, unsigned long size);

  // The descriptor of the log stream, for writers that must not use stdio
  // (signal handlers).
  int Fd() const { return fd_; }

  // One level per topic 0..22.
  std::array<std::atomic<int>, kLogTopicCount> log_levels;

  // The names of the named topics, in topic order; 19, 20 and 22 have none.
  // Nothing of the logger reads it.
  static constexpr std::array<std::pair<const char*, LogTopic>, 21> LogTopics = {{
      {"general", LogTopic_GENERAL},
      {"states", LogTopic_STATES},
      {"mirroring", LogTopic_MIRRORING},
      {"workqueues", LogTopic_WORKQUEUES},
      {"pool", LogTopic_POOL},
      {"capacity", LogTopic_CAPACITY},
      {"communication", LogTopic_COMMUNICATION},
      {"sessions", LogTopic_SESSIONS},
      {"event-logger", LogTopic_EVENTLOGGER},
      {"kv", LogTopic_KV},
      {"standby", LogTopic_STANDBY},
      {"s3", LogTopic_S3},
      {"quota", LogTopic_QUOTA},
      {"database", LogTopic_DATABASE},
      {"qos", LogTopic_QOS},
      {"etcd", LogTopic_ETCD},
      {"migrate", LogTopic_MIGRATE},
      {"disk", LogTopic_DISK},
      {"recycle", LogTopic_RECYCLE},
      {"ec", LogTopic_EC},
      {"unknown", LogTopic_UNKNOWN},
  }};

  // Audit log. Switches it on (a path that LogAuditInfo::CheckLogPath
  // accepts with `on_client_mount`, or "" for standard output), changes the
  // filter of an open one (the path is then not looked at) or, with an
  // empty filter, closes it. Throws InvalidConfigException "Failed to open
  // <path>" when the file cannot be opened. Callers serialise their calls.
  void UpdateLogAuditVec(std::string filter, const std::string& path,
                         const LogAuditInfo::ClientMountTest& on_client_mount);
  // Copies the filter and the path into `out`.
  void GetLogAuditInfo(LogAuditInfo* out) const;
  void SetLogAuditNodeID(unsigned short id);
  // Writes one line for `event` when its type's name occurs in the filter:
  // "[mds_id:N] [time] event=TYPE, text" and, when the event carries the
  // caller's identity, ", uid=.., gid=.., comm=.., pid=..". Control
  // characters of the texts are escaped, so no text can forge a line.
  void WriteAuditLine(const AuditEvent& event, const char* text);

 private:
  // Writes `len` bytes to the stream's descriptor, reporting a failure and
  // the return to working writes on standard error.
  void WriteWhole(const char* data, size_t len);
  void ReportFailure(int err, bool torn);
  void ReportRecovery();

  // Constant after construction.
  FILE* stream_ = nullptr;
  int fd_ = -1;
  std::string target_;
  WallClockFn clock_;
  LocalTimeFn local_time_;
  WriteFn write_;

  // Held shared around every write; never taken exclusively by the logger.
  mutable SharedMutex lock_;

  // Taken only after a write failed or while writes are failing.
  Mutex failure_mutex_;
  uint64_t lost_lines_ GUARDED_BY(failure_mutex_) = 0;

  // Thread-safe by themselves; changed under failure_mutex_.
  std::atomic<bool> failing_{false};
  // The last failed write left part of a line.
  std::atomic<bool> torn_{false};

  // Guards audit_info_: shared for lines and reads, exclusive for changes.
  mutable SharedMutex audit_lock_;
  LogAuditInfo audit_info_;
};
